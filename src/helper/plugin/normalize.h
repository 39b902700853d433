// Normalisations of the values the server hands back to the host.
//
// The flat state of the helper layer cannot tell a null collection from an
// empty one, nor keep unknowns in every position, and it leaves the
// "timeouts" block out of resource values. These repair a rebuilt value
// against the value the host sent, so that the host sees no change that is
// not real.
#ifndef ZV_HELPER_PLUGIN_NORMALIZE_H_
#define ZV_HELPER_PLUGIN_NORMALIZE_H_

#include "dyn/value.h"

namespace zv::helper_plugin {

// `dst` is the value rebuilt by the helper layer, `src` the one the host
// sent (the prior state on read, the proposed or planned state on plan and
// apply); `apply` is true only during apply. Prefers `src` wherever the
// flat form lost the difference between null and empty, or an unknown.
DynValue NormalizeNullValues(const DynValue& dst, const DynValue& src, bool apply);

// `to` with its "timeouts" attribute (when it has one) replaced by the
// wholly known, non-null "timeouts" of `from`, else by a null. A null `to`
// comes back unchanged.
DynValue CopyTimeoutValues(const DynValue& to, const DynValue& from);

}  // namespace zv::helper_plugin

#endif  // ZV_HELPER_PLUGIN_NORMALIZE_H_
