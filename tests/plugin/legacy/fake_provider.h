// FakeProvider: a ResourceProvider with canned, recognisable answers, to
// see every legacy call arrive with its records intact and leave with its
// results and errors.
//
//   GetSchema      provider block {address}; resource "fake_thing" {name,
//                  tags, rule blocks}; data source "fake_data"; version 2
//   Configure      fails with `address "bad" is unreachable` for "bad"
//   Validate       warnings "first warning", "second warning"; error
//                  "address is required" when no address is given
//   ValidateResource / ValidateDataSource
//                  "unknown resource type: <type>" for other types
//   Diff           "name" from the configuration; "id" computed when there
//                  is no state; meta {"schema_version": "2"}; NewExtra
//                  holds the configured name
//   Apply          id "thing-<name>"; a destroy diff gives no state; meta
//                  gains {"timeouts": {"create": 600000000000}} (an int64);
//                  writes "applied <id>\n" to standard output
//   Refresh        state "gone" reads as no state; others gain
//                  "refreshed" = "true"
//   ImportState    <id> and <id>-2
//   Input          asks for "address" and puts the answer in the config
#ifndef ZV_TESTS_PLUGIN_LEGACY_FAKE_PROVIDER_H_
#define ZV_TESTS_PLUGIN_LEGACY_FAKE_PROVIDER_H_

#include <atomic>
#include <memory>

#include "zorvane/resource_provider.h"

namespace zv::testing {

class FakeProvider : public zorvane::ResourceProvider {
 public:
  zorvane::StateResult Apply(const zorvane::InstanceInfo& info,
                             std::shared_ptr<zorvane::InstanceState> state,
                             std::shared_ptr<zorvane::InstanceDiff> diff) override;
  Status Configure(std::shared_ptr<zorvane::ResourceConfig> config) override;
  std::vector<zorvane::DataSource> DataSources() override;
  zorvane::DiffResult Diff(const zorvane::InstanceInfo& info,
                           std::shared_ptr<zorvane::InstanceState> state,
                           std::shared_ptr<zorvane::ResourceConfig> config) override;
  zorvane::SchemaResult GetSchema(const zorvane::ProviderSchemaRequest& request) override;
  zorvane::ImportResult ImportState(const zorvane::InstanceInfo& info,
                                    const std::string& id) override;
  zorvane::ConfigResult Input(zorvane::UIInput* input,
                              std::shared_ptr<zorvane::ResourceConfig> config) override;
  zorvane::StateResult ReadDataApply(const zorvane::InstanceInfo& info,
                                     std::shared_ptr<zorvane::InstanceDiff> diff) override;
  zorvane::DiffResult ReadDataDiff(const zorvane::InstanceInfo& info,
                                   std::shared_ptr<zorvane::ResourceConfig> config) override;
  zorvane::StateResult Refresh(const zorvane::InstanceInfo& info,
                               std::shared_ptr<zorvane::InstanceState> state) override;
  std::vector<zorvane::ResourceType> Resources() override;
  Status Stop() override;
  zorvane::ValidateResult Validate(std::shared_ptr<zorvane::ResourceConfig> config) override;
  zorvane::ValidateResult ValidateDataSource(
      const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig> config) override;
  zorvane::ValidateResult ValidateResource(
      const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig> config) override;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_PLUGIN_LEGACY_FAKE_PROVIDER_H_
