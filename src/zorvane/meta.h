// MetaMap: the Meta maps of the flat records (InstanceState, InstanceDiff):
// the helper layer's per-instance data by key ("schema_version", the
// timeouts, the configured forms behind NewExtra). A Meta value holds no set
// reference: what goes into one has its sets dropped (WithoutSets).
#ifndef ZV_ZORVANE_META_H_
#define ZV_ZORVANE_META_H_

#include <map>
#include <string>

#include "base/flat_value.h"

namespace zv::zorvane {

using MetaMap = std::map<std::string, FlatValue>;

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_META_H_
