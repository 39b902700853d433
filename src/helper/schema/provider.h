// Provider: a provider's configuration schema, its resource and data
// source tables and its configure hook; the implementation of the flat
// provider interface zorvane::ResourceProvider.
//
// Provider code fills the public fields once, at start, and shares the
// object (std::shared_ptr<Provider>); afterwards they are only read.
// Provider calls may run concurrently: the meta value (written by
// Configure), the host's version text and the stop signal are the only
// state written after start, each under its own lock.
#ifndef ZV_HELPER_SCHEMA_PROVIDER_H_
#define ZV_HELPER_SCHEMA_PROVIDER_H_

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "helper/schema/duration.h"
#include "helper/schema/options.h"
#include "helper/schema/resource.h"
#include "helper/schema/schema.h"
#include "zorvane/resource_provider.h"

namespace zv::schema {

// The provider's stop signal: a cancellable context. Cancellation is final.
// Safe for concurrent use.
class StopContext {
 public:
  void Cancel();
  bool IsCancelled() const;
  // Blocks until cancelled.
  void Wait() const;
  // Blocks until cancelled or `timeout` has passed; true when cancelled.
  bool WaitFor(Duration timeout) const;

 private:
  mutable std::mutex mu_;  // guards cancelled_
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
};

// Takes an accessor over the provider configuration; returns the meta value
// handed to every resource hook.
using ConfigureFunc = std::function<Result<Meta>(ResourceData* d)>;

using ResourceMap = std::map<std::string, std::shared_ptr<const Resource>>;

class Provider : public zorvane::ResourceProvider {
 public:
  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  SchemaMap Schema;            // the provider configuration
  ResourceMap ResourcesMap;    // managed resource types
  ResourceMap DataSourcesMap;  // data source types
  ::zv::schema::ConfigureFunc ConfigureFunc;  // may be empty: Configure does nothing
  std::function<Status()> MetaReset;  // called by TestReset; may be empty
  // Chosen by the entry point before the provider serves its first call
  // (the protocol-5 server sets Proto5 when it is built over the provider);
  // handed to every operation, accessor and validation the provider runs.
  ::zv::schema::Options Options;

  // --- The flat provider interface.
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

  // --- The operations that run hooks, with the call's cancellation (null:
  // nothing cancels the call). The flat-interface forms above pass one that
  // only Stop cancels; a protocol adapter that knows more about the call
  // (its deadline, the host hanging up) passes its own, with WatchStop.
  Status Configure(std::shared_ptr<zorvane::ResourceConfig> config, const Cancellation* cancel);
  zorvane::StateResult Apply(const zorvane::InstanceInfo& info,
                             std::shared_ptr<zorvane::InstanceState> state,
                             std::shared_ptr<zorvane::InstanceDiff> diff,
                             const Cancellation* cancel);
  zorvane::ImportResult ImportState(const zorvane::InstanceInfo& info, const std::string& id,
                                    const Cancellation* cancel);
  zorvane::StateResult ReadDataApply(const zorvane::InstanceInfo& info,
                                     std::shared_ptr<zorvane::InstanceDiff> diff,
                                     const Cancellation* cancel);
  zorvane::StateResult Refresh(const zorvane::InstanceInfo& info,
                               std::shared_ptr<zorvane::InstanceState> state,
                               const Cancellation* cancel);
  // Makes `call` cancelled once the provider is stopped (now or later).
  void WatchStop(Cancellation* call);

  // --- Further operations.
  Status InternalValidate() const;
  // Protocol-5 planning through the resource's SimpleDiff.
  zorvane::DiffResult SimpleDiff(const zorvane::InstanceInfo& info,
                                 std::shared_ptr<zorvane::InstanceState> state,
                                 std::shared_ptr<zorvane::ResourceConfig> config);
  ::zv::schema::Meta Meta() const;
  void SetMeta(::zv::schema::Meta meta);
  // Created on first use; cancelled by Stop.
  std::shared_ptr<::zv::schema::StopContext> StopContext();
  bool Stopped();
  // A fresh stop context, then MetaReset.
  Status TestReset();

  // The host's version text, stored by the protocol adapter on configure.
  std::string ZorvaneVersion() const;
  void SetZorvaneVersion(std::string version);

 private:
  mutable std::mutex meta_mu_;  // guards meta_ and zorvane_version_
  ::zv::schema::Meta meta_;
  std::string zorvane_version_;

  std::mutex stop_mu_;  // guards stop_ctx_
  std::shared_ptr<::zv::schema::StopContext> stop_ctx_;
  std::once_flag stop_once_;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_PROVIDER_H_
