// The element bounds of a resource value, checked on the value as decoded.
//
// CheckItemBounds refuses a value in which a list or set of nested blocks
// holds more elements than the block type's max_items allows (a MaxItems
// of the helper schema). It is meant for every value a call decodes, before
// the value is shimmed into the flat form and diffed, whose cost grows with
// the number of elements: a request that the bound refuses costs no more
// than its decoding. Its cost is one look at each nested collection.
//
// Stateless; safe to call from any thread.
#ifndef ZV_HELPER_SCHEMA_ITEM_BOUNDS_H_
#define ZV_HELPER_SCHEMA_ITEM_BOUNDS_H_

#include "base/flat_value.h"
#include "base/status.h"
#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::schema {

// Ok, or a path error at the first collection over its bound: "attribute
// supports <max> item maximum, config has <n> declared". Nulls, unknowns
// and values that are not objects pass (other checks refuse those).
Status CheckItemBounds(const configschema::Block& block, const DynValue& value);

// The same for a state read as a tree of field values (the JSON form of a
// stored state), before it is converted: lists stand for the sets there.
// Entries of another kind than the block expects pass.
Status CheckItemBounds(const configschema::Block& block, const FlatValue::Map& object);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_ITEM_BOUNDS_H_
