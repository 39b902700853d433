// Coercion of an arbitrary object value into the shape of a block.
#ifndef ZV_CONFIGSCHEMA_COERCE_VALUE_H_
#define ZV_CONFIGSCHEMA_COERCE_VALUE_H_

#include "base/status.h"
#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::configschema {

// Returns `in` as a value of ImpliedType(block): attributes converted to
// their types, absent optional or computed attributes added as nulls, and
// nested blocks coerced recursively, with absent ones replaced by their
// empty values (or null, for single nesting). A null or unknown `in` gives a
// null or unknown of the implied type and never fails.
//
// Failures are path errors naming the place in `in` they concern: "an
// object is required", "unexpected attribute %q", "attribute %q is
// required", the conversion's own message for an attribute value of the
// wrong type, "must be a list", "must be a set", "must be a map",
// "insufficient items for attribute %q; must have at least %d" and "too many
// items for attribute %q; cannot have more than %d". The first failure ends
// the coercion; when a value has several problems, which one is reported is
// not defined. A caller that needs a value after a failure takes an unknown
// of the implied type.
Result<DynValue> CoerceValue(const Block& block, const DynValue& in);
Result<DynValue> CoerceValue(const BlockPtr& block, const DynValue& in);

}  // namespace zv::configschema

#endif  // ZV_CONFIGSCHEMA_COERCE_VALUE_H_
