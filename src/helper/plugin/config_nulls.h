// Null checks of configuration values, and value paths in the form the
// protocol's replacement paths take.
#ifndef ZV_HELPER_PLUGIN_CONFIG_NULLS_H_
#define ZV_HELPER_PLUGIN_CONFIG_NULLS_H_

#include "base/value_path.h"
#include "dyn/value.h"
#include "plugin/convert/diagnostics.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zv::helper_plugin {

// One "Null value found in list" error for every null element of a list,
// set or tuple anywhere inside `value` (below `path`), in iteration order.
// Null map entries and null attributes are allowed. The path of a null set
// element ends at the set: a protocol path cannot name a set element.
convert::Diagnostics ValidateConfigNulls(const DynValue& value, const DynPath& path = {});

// One protocol step per path step; an index step whose key is neither a
// number nor a string is skipped and the steps after it are still converted.
zvplugin5::AttributePath LenientAttributePath(const DynPath& path);

}  // namespace zv::helper_plugin

#endif  // ZV_HELPER_PLUGIN_CONFIG_NULLS_H_
