// Host: the project's small host for trying the plugin, as a library.
//
// Starts the plugin executable as the host does (launch cookie, automatic
// mutual TLS, gRPC over its socket), reads its schema, and drives whole
// runs from a run description (host_files.h): configure the provider,
// refresh what the state file holds, plan what would change, apply it.
// Every diagnostic the plugin returns is printed with its attribute path;
// a run stops at the first resource that fails to plan, and apply stops
// taking new resources after the first failure.
//
//   auto host = Host::Start({.plugin = "build/zorvane-provider-influxdb"});
//   (*host)->Configure(run.provider);
//   (*host)->Refresh(&state);
//   auto plan = (*host)->Plan(run, state, /*destroy_all=*/false);
//   (*host)->Apply(*plan, &state, "run.state");
//
// Resources are applied in the order of the run description (destroys in
// reverse order, before everything else). With parallelism above one,
// that many resources are worked on at once: only for resources that do
// not depend on each other. Methods may be called from one thread at a
// time; the work they fan out is theirs.
#ifndef ZV_ZVHOST_HOST_H_
#define ZV_ZVHOST_HOST_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "configschema/block.h"
#include "dyn/value.h"
#include "zvhost/host_files.h"
#include "zvhost/plugin_launcher.h"
#include "zvplugin5/zvplugin5.grpc.pb.h"

namespace zv::zvhost {

struct HostOptions {
  std::string plugin;  // the plugin executable
  EnvList env;         // added to the plugin's environment
  int parallelism = 1;
  // Receives every line the host prints (plan, progress, diagnostics);
  // absent: standard output.
  std::function<void(const std::string& line)> out;
};

enum class Action { kNoOp, kCreate, kUpdate, kReplace, kDestroy };

struct PlannedChange {
  std::string type;
  std::string name;
  Action action = Action::kNoOp;
  DynValue prior;    // null: no object yet
  DynValue config;   // shaped to the schema; null: to be destroyed
  DynValue planned;  // null: to be destroyed
  std::string prior_private;
  std::string planned_private;
  std::vector<zvplugin5::AttributePath> requires_replace;
};

struct RunPlan {
  std::vector<PlannedChange> changes;  // in the order they will be applied
};

struct ResourceSchema {
  int64_t version = 0;
  configschema::BlockPtr block;
  DynType type;
};

class Host {
 public:
  static Result<std::unique_ptr<Host>> Start(HostOptions options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The provider and resource schemas, readably.
  std::string SchemaText() const;
  const ResourceSchema* Schema(const std::string& type) const;

  // PrepareProviderConfig, then Configure with the prepared settings.
  Status Configure(const nlohmann::json& settings);

  // Upgrades and reads every stored resource; those gone from the server
  // are dropped from `state`. Changes `state` in memory only.
  Status Refresh(StateFile* state);

  // What applying `config` to `state` would change; stored resources that
  // `config` no longer names are destroyed, and with `destroy_all` all are.
  Result<RunPlan> Plan(const RunConfig& config, const StateFile& state, bool destroy_all);
  std::string RenderPlan(const RunPlan& plan) const;

  // Adopts the existing object `id` as the declared resource `address`
  // (ImportTarget): ImportResourceState, then a read, then `state` written
  // to `state_path` (when not empty) as apply writes it. Nothing is
  // recorded when the import or the read fails or finds no object.
  Status Import(const RunConfig& run, const std::string& address, const std::string& id,
                StateFile* state, const std::string& state_path);

  // Carries out `plan`, writing `state` to `state_path` (when not empty)
  // after every resource.
  Status Apply(const RunPlan& plan, StateFile* state, const std::string& state_path);

  // Ends the plugin as the host does (also done by the destructor); how it
  // ended, or nullopt when it was stopped already.
  std::optional<ExitStatus> Stop();

  zvplugin5::Provider::Stub& stub() { return *stub_; }
  // The running plugin; null after Stop.
  const PluginProcess* plugin() const { return plugin_.get(); }

 private:
  explicit Host(HostOptions options) : options_(std::move(options)) {}
  Status LoadSchema();
  void Print(const std::string& line) const;
  // Prints every diagnostic under `context`; fails when one is an error.
  Status Check(const google::protobuf::RepeatedPtrField<zvplugin5::Diagnostic>& diags,
               const std::string& context) const;
  // PlanResourceChange for c's prior and configuration; fills the plan.
  Status CallPlan(PlannedChange* c);
  Result<PlannedChange> PlanOne(const ResourceSpec* declared, const StoredResource* stored);
  Result<StoredResource> RefreshOne(const StoredResource& stored);
  // `saver` (null: the state is kept in memory only) saves `state` after
  // every resource.
  Status ApplyOne(const PlannedChange& change, StateFile* state, StateFileSaver* saver);
  Result<zvplugin5::ApplyResourceChange::Response> CallApply(const PlannedChange& change,
                                                             const DynValue& prior,
                                                             const DynValue& planned,
                                                             const std::string& planned_private);
  // Records the outcome of an apply call in `state` and waits until it is
  // saved.
  Status Record(const PlannedChange& change, const zvplugin5::ApplyResourceChange::Response& resp,
                StateFile* state, StateFileSaver* saver);
  // The change to `state` itself, under state_mu_; the saver's number for it.
  Result<uint64_t> Change(const PlannedChange& change, const ResourceSchema* schema,
                          const DynValue& value, bool succeeded, const std::string& private_data,
                          StateFile* state, StateFileSaver* saver);
  // Runs fn(i) for i in [0, n), options_.parallelism at a time; the first
  // failure stops new work and is returned.
  Status ForEach(size_t n, const std::function<Status(size_t)>& fn) const;

  HostOptions options_;
  std::unique_ptr<PluginProcess> plugin_;
  std::unique_ptr<zvplugin5::Provider::Stub> stub_;
  configschema::BlockPtr provider_block_;
  std::map<std::string, ResourceSchema> resources_;  // filled once, at start

  mutable std::mutex out_mu_;  // guards the output sink: one line at a time
  std::mutex state_mu_;        // guards the StateFile under Apply
};

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_HOST_H_
