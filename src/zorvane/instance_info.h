// InstanceInfo: which resource instance a legacy call is about.
#ifndef ZV_ZORVANE_INSTANCE_INFO_H_
#define ZV_ZORVANE_INSTANCE_INFO_H_

#include <string>
#include <vector>

namespace zv::zorvane {

struct InstanceInfo {
  std::string id;
  std::vector<std::string> module_path;
  std::string type;  // the resource type name, e.g. "influxdb_database"
  // Internal uniqueness text; never carried on a wire.
  std::string unique_id;
};

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_INSTANCE_INFO_H_
