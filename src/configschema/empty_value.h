// Empty values: what a block, or a nested block type, holds when nothing of
// it was given.
#ifndef ZV_CONFIGSCHEMA_EMPTY_VALUE_H_
#define ZV_CONFIGSCHEMA_EMPTY_VALUE_H_

#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::configschema {

// An object of the block's implied type with every attribute null (of its
// type) and every nested block type set to its empty value. A null block
// gives the empty object.
DynValue EmptyValue(const Block& block);
DynValue EmptyValue(const BlockPtr& block);

// Single nesting: null of the nested implied type. Group: the nested
// block's empty value. List: an empty list of the nested implied type (an
// empty tuple when that type has dynamic types). Set: an empty set. Map: an
// empty map (an empty object when the type has dynamic types). An invalid
// nesting mode gives the null value of the dynamic type.
DynValue EmptyValue(const NestedBlock& nested);

}  // namespace zv::configschema

#endif  // ZV_CONFIGSCHEMA_EMPTY_VALUE_H_
