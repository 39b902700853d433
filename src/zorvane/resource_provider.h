// ResourceProvider: the provider interface of the flat records, implemented
// by the helper layer's provider definition and held by the legacy provider
// service and the plugin entry.
//
// Records travel as shared pointers; a null pointer is a null record (no
// state, no diff). An operation that returns a record and an error returns
// both: on failure the record holds what was produced before it (a partial
// state after a failed apply must still reach the host).
#ifndef ZV_ZORVANE_RESOURCE_PROVIDER_H_
#define ZV_ZORVANE_RESOURCE_PROVIDER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_info.h"
#include "zorvane/instance_state.h"
#include "zorvane/provider_schema.h"
#include "zorvane/resource_config.h"

namespace zv::zorvane {

struct StateResult {
  std::shared_ptr<InstanceState> state;
  Status status;
  std::vector<std::string> warnings;  // for the user, whatever the status
};

struct DiffResult {
  std::shared_ptr<InstanceDiff> diff;
  Status status;
};

struct ConfigResult {
  std::shared_ptr<ResourceConfig> config;
  Status status;
};

struct ImportResult {
  std::vector<std::shared_ptr<InstanceState>> states;
  Status status;
};

struct SchemaResult {
  std::shared_ptr<ProviderSchema> schema;
  Status status;
};

// Validation returns warnings as texts and errors as error values.
struct ValidateResult {
  std::vector<std::string> warnings;
  std::vector<Status> errors;
};

// The fifteen operations, in slot order. Calls may arrive concurrently,
// each with its own records; serialisation, where needed, is the
// implementation's.
class ResourceProvider {
 public:
  virtual ~ResourceProvider() = default;

  virtual StateResult Apply(const InstanceInfo& info, std::shared_ptr<InstanceState> state,
                            std::shared_ptr<InstanceDiff> diff) = 0;
  virtual Status Configure(std::shared_ptr<ResourceConfig> config) = 0;
  virtual std::vector<DataSource> DataSources() = 0;
  virtual DiffResult Diff(const InstanceInfo& info, std::shared_ptr<InstanceState> state,
                          std::shared_ptr<ResourceConfig> config) = 0;
  virtual SchemaResult GetSchema(const ProviderSchemaRequest& request) = 0;
  virtual ImportResult ImportState(const InstanceInfo& info, const std::string& id) = 0;
  virtual ConfigResult Input(UIInput* input, std::shared_ptr<ResourceConfig> config) = 0;
  virtual StateResult ReadDataApply(const InstanceInfo& info, std::shared_ptr<InstanceDiff> diff) = 0;
  virtual DiffResult ReadDataDiff(const InstanceInfo& info, std::shared_ptr<ResourceConfig> config) = 0;
  virtual StateResult Refresh(const InstanceInfo& info, std::shared_ptr<InstanceState> state) = 0;
  virtual std::vector<ResourceType> Resources() = 0;
  virtual Status Stop() = 0;
  virtual ValidateResult Validate(std::shared_ptr<ResourceConfig> config) = 0;
  virtual ValidateResult ValidateDataSource(const std::string& type_name,
                                            std::shared_ptr<ResourceConfig> config) = 0;
  virtual ValidateResult ValidateResource(const std::string& type_name,
                                          std::shared_ptr<ResourceConfig> config) = 0;
};

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_RESOURCE_PROVIDER_H_
