// The operations of Provider: validation, configuration, dispatch of the
// resource and data source operations, import, listings, the published
// schema and the stop signal.
#include "helper/schema/provider.h"

#include <utility>

#include "helper/schema/diff.h"
#include "helper/schema/reserved_names.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/schema_map.h"
#include "helper/schema/validate.h"

namespace zv::schema {
namespace {

using zorvane::DiffResult;
using zorvane::StateResult;

// Null table entries are reported here, before anything dereferences them. No enclosing schema is
// passed, because a table entry is the root of its own tree; Resource::InternalValidate puts in
// the entry's own schema when it has a Create or Read hook.
Status ValidateResourceRecord(const std::shared_ptr<const Resource>& r, bool writable) {
  if (!r) return Status::Error("resource is nil");
  return r->InternalValidate(nullptr, writable);
}

// The entry of `map` for `name`, or null.
const Resource* Lookup(const ResourceMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

Status UnknownResource(const std::string& name) {
  return Status::Error("unknown resource type: " + name);
}

// Calls `op` with the resource `name` of `map`, or fails with `unknown`.
template <typename R, typename Op>
R WithResource(const ResourceMap& map, const std::string& name, const Status& unknown, Op op) {
  const Resource* r = Lookup(map, name);
  // Builds R from a null first member and a status, which fits StateResult and DiffResult.
  // ImportState does its own lookup, because its result starts with a list of states.
  if (r == nullptr) return R{nullptr, unknown};
  return op(*r);
}

zorvane::ValidateResult ToValidateResult(WarningsAndErrors w) {
  return {std::move(w.warnings), std::move(w.errors)};
}

// A missing configuration validates as an empty one.
const zorvane::ResourceConfig& OrEmpty(const std::shared_ptr<zorvane::ResourceConfig>& config) {
  // Static, because the function returns a reference: a local empty configuration would be gone by
  // the time the caller reads it. In the other case the reference is good only while the caller's
  // pointer keeps its object.
  static const zorvane::ResourceConfig kEmpty;
  return config ? *config : kEmpty;
}

zorvane::ValidateResult SingleError(std::string text) {
  return {{}, {Status::Error(std::move(text))}};
}

// Runs `op` with a cancellation of its own that only Stop cancels: the
// flat-interface operations know nothing else about their call.
template <typename Op>
auto WithStopWatched(Provider& p, Op&& op) {
  // The Cancellation lives on this stack frame, so the pointer handed to `op` is good only until
  // `op` returns; work that a hook leaves running in the background must not use it afterwards.
  Cancellation call;
  p.WatchStop(&call);
  return op(&call);
}

}  // namespace

// --- StopContext.

void StopContext::Cancel() {
  {
    // Set under the lock that Wait and WaitFor hold while testing the flag, so a cancel can't fall
    // between a waiter's test and its sleep and be missed.
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

bool StopContext::IsCancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

void StopContext::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is tested before the first sleep and after each wake-up: a context already
  // cancelled returns at once, and a spurious wake-up goes back to waiting.
  cv_.wait(lock, [this] { return cancelled_; });
}

bool StopContext::WaitFor(Duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Gives the value of the flag when the wait ends, so a cancel that lands right at the timeout
  // still counts as true. A zero timeout amounts to a poll.
  return cv_.wait_for(lock, timeout, [this] { return cancelled_; });
}

// --- Validation.

Status Provider::InternalValidate() const {
  // Errors are gathered over the provider schema and both tables, so one run can report several; a
  // reserved field name instead returns at once with only its own message.
  std::vector<Status> errors;
  if (Status s = schema::InternalValidate(Schema, nullptr); !s.ok()) errors.push_back(s);
  for (const auto& [name, s] : Schema) {
    if (IsReservedProviderFieldName(name)) {
      return Status::Error(name + " is a reserved field name for a provider");
    }
  }
  for (const auto& [name, r] : ResourcesMap) {
    if (Status s = ValidateResourceRecord(r, /*writable=*/true); !s.ok()) {
      errors.push_back(Status::Error("resource " + name + ": " + s.message()));
    }
  }
  for (const auto& [name, r] : DataSourcesMap) {
    if (Status s = ValidateResourceRecord(r, /*writable=*/false); !s.ok()) {
      errors.push_back(Status::Error("data source " + name + ": " + s.message()));
    }
  }
  return ErrorList(errors);
}

zorvane::ValidateResult Provider::Validate(std::shared_ptr<zorvane::ResourceConfig> config) {
  if (Status s = InternalValidate(); !s.ok()) {
    return SingleError(
        "Internal validation of the provider failed! This is always a bug\n"
        "with the provider itself, and not a user issue. Please report\n"
        "this bug:\n\n" +
        s.message());
  }
  return ToValidateResult(schema::Validate(Schema, OrEmpty(config), Options));
}

zorvane::ValidateResult Provider::ValidateResource(const std::string& type_name,
                                                   std::shared_ptr<zorvane::ResourceConfig> config) {
  const Resource* r = Lookup(ResourcesMap, type_name);
  if (r == nullptr) return SingleError("Provider doesn't support resource: " + type_name);
  return ToValidateResult(r->Validate(OrEmpty(config), Options));
}

zorvane::ValidateResult Provider::ValidateDataSource(
    const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig> config) {
  const Resource* r = Lookup(DataSourcesMap, type_name);
  if (r == nullptr) return SingleError("Provider doesn't support data source: " + type_name);
  return ToValidateResult(r->Validate(OrEmpty(config), Options));
}

zorvane::ConfigResult Provider::Input(zorvane::UIInput* input,
                                      std::shared_ptr<zorvane::ResourceConfig> config) {
  if (!config) config = std::make_shared<zorvane::ResourceConfig>();
  Result<std::shared_ptr<zorvane::ResourceConfig>> r = schema::Input(Schema, input, config);
  if (!r.ok()) return {nullptr, r.status()};
  return {*r, Status::Ok()};
}

// --- Configuration and meta.

Status Provider::Configure(std::shared_ptr<zorvane::ResourceConfig> config) {
  return WithStopWatched(*this, [&](const Cancellation* call) {
    return Configure(std::move(config), call);
  });
}

Status Provider::Configure(std::shared_ptr<zorvane::ResourceConfig> config,
                           const Cancellation* cancel) {
  // Without a hook the configuration is neither diffed nor read, and the stored meta value stays
  // as it was.
  if (!ConfigureFunc) return Status::Ok();
  // The configuration is compared with no prior state, so the diff carries what it sets; the
  // accessor built from that diff below is how the hook reads the configuration.
  DiffResult diff = schema::Diff(Schema, nullptr, std::move(config), {}, nullptr,
                                 /*handle_requires_new=*/true, Options);
  if (!diff.status.ok()) return diff.status;
  std::shared_ptr<ResourceData> d =
      ResourceData::FromStateAndDiff(Schema, nullptr, diff.diff, Options);
  d->SetCallCancellation(cancel);
  Result<::zv::schema::Meta> meta = ConfigureFunc(d.get());
  // A failed hook and a failed read through the accessor both end here, before SetMeta, so Meta()
  // goes on giving the earlier value.
  ZV_RETURN_IF_ERROR(WithReadError(meta.status(), *d));
  SetMeta(*std::move(meta));
  return Status::Ok();
}

::zv::schema::Meta Provider::Meta() const {
  // Returns a copy, made while the lock is still held, so a concurrent SetMeta cannot replace it
  // halfway through.
  std::lock_guard<std::mutex> lock(meta_mu_);
  return meta_;
}

void Provider::SetMeta(::zv::schema::Meta meta) {
  std::lock_guard<std::mutex> lock(meta_mu_);
  meta_ = std::move(meta);
}

std::string Provider::ZorvaneVersion() const {
  std::lock_guard<std::mutex> lock(meta_mu_);
  return zorvane_version_;
}

void Provider::SetZorvaneVersion(std::string version) {
  std::lock_guard<std::mutex> lock(meta_mu_);
  zorvane_version_ = std::move(version);
}

// --- Resource operations.

StateResult Provider::Apply(const zorvane::InstanceInfo& info,
                            std::shared_ptr<zorvane::InstanceState> state,
                            std::shared_ptr<zorvane::InstanceDiff> diff) {
  return WithStopWatched(*this, [&](const Cancellation* call) {
    return Apply(info, std::move(state), std::move(diff), call);
  });
}

StateResult Provider::Apply(const zorvane::InstanceInfo& info,
                            std::shared_ptr<zorvane::InstanceState> state,
                            std::shared_ptr<zorvane::InstanceDiff> diff,
                            const Cancellation* cancel) {
  // WithResource runs the lambda before it returns, so capturing by reference holds good. The
  // value from Meta() is taken once here and lasts for the whole call, even when a Configure
  // replaces the stored one meanwhile.
  return WithResource<StateResult>(
      ResourcesMap, info.type, UnknownResource(info.type),
      [&](const Resource& r) { return r.Apply(state, diff, Meta(), cancel, Options); });
}

DiffResult Provider::Diff(const zorvane::InstanceInfo& info,
                          std::shared_ptr<zorvane::InstanceState> state,
                          std::shared_ptr<zorvane::ResourceConfig> config) {
  return WithResource<DiffResult>(ResourcesMap, info.type, UnknownResource(info.type),
                                  [&](const Resource& r) { return r.Diff(state, config, Meta(), Options); });
}

DiffResult Provider::SimpleDiff(const zorvane::InstanceInfo& info,
                                std::shared_ptr<zorvane::InstanceState> state,
                                std::shared_ptr<zorvane::ResourceConfig> config) {
  return WithResource<DiffResult>(
      ResourcesMap, info.type, UnknownResource(info.type),
      [&](const Resource& r) { return r.SimpleDiff(state, config, Meta(), Options); });
}

StateResult Provider::Refresh(const zorvane::InstanceInfo& info,
                              std::shared_ptr<zorvane::InstanceState> state) {
  return WithStopWatched(*this, [&](const Cancellation* call) {
    return Refresh(info, std::move(state), call);
  });
}

StateResult Provider::Refresh(const zorvane::InstanceInfo& info,
                              std::shared_ptr<zorvane::InstanceState> state,
                              const Cancellation* cancel) {
  return WithResource<StateResult>(
      ResourcesMap, info.type, UnknownResource(info.type),
      [&](const Resource& r) { return r.Refresh(state, Meta(), cancel, Options); });
}

DiffResult Provider::ReadDataDiff(const zorvane::InstanceInfo& info,
                                  std::shared_ptr<zorvane::ResourceConfig> config) {
  // A data source has no prior state, so its diff starts from null. The lookup consults only
  // DataSourcesMap, so a managed resource of the same name doesn't get in the way.
  return WithResource<DiffResult>(
      DataSourcesMap, info.type, Status::Error("unknown data source: " + info.type),
      [&](const Resource& r) { return r.Diff(nullptr, config, Meta(), Options); });
}

StateResult Provider::ReadDataApply(const zorvane::InstanceInfo& info,
                                    std::shared_ptr<zorvane::InstanceDiff> diff) {
  return WithStopWatched(*this, [&](const Cancellation* call) {
    return ReadDataApply(info, std::move(diff), call);
  });
}

StateResult Provider::ReadDataApply(const zorvane::InstanceInfo& info,
                                    std::shared_ptr<zorvane::InstanceDiff> diff,
                                    const Cancellation* cancel) {
  return WithResource<StateResult>(
      DataSourcesMap, info.type, Status::Error("unknown data source: " + info.type),
      [&](const Resource& r) { return r.ReadDataApply(diff, Meta(), cancel, Options); });
}

zorvane::ImportResult Provider::ImportState(const zorvane::InstanceInfo& info,
                                            const std::string& id) {
  return WithStopWatched(*this, [&](const Cancellation* call) {
    return ImportState(info, id, call);
  });
}

zorvane::ImportResult Provider::ImportState(const zorvane::InstanceInfo& info,
                                            const std::string& id, const Cancellation* cancel) {
  const Resource* r = Lookup(ResourcesMap, info.type);
  if (r == nullptr) return {{}, UnknownResource(info.type)};
  if (!r->Importer) return {{}, Status::Error("resource " + info.type + " doesn't support import")};
  // The accessor has no prior state and holds just the ID the caller gave and the type. It is what
  // the State hook starts from; without that hook it is itself the single result.
  std::shared_ptr<ResourceData> data = r->Data(nullptr, Options);
  data->SetCallCancellation(cancel);
  data->SetId(id);
  data->SetType(info.type);
  std::vector<std::shared_ptr<ResourceData>> results;
  if (r->Importer->State) {
    Result<std::vector<std::shared_ptr<ResourceData>>> imported = r->Importer->State(data, Meta());
    if (!imported.ok()) return {{}, imported.status()};
    results = *std::move(imported);
  } else {
    results.push_back(data);
  }
  std::vector<std::shared_ptr<zorvane::InstanceState>> states;
  // One import may give several objects. A single bad entry fails the whole import and the states
  // collected so far are dropped: with three results of which the second is null, the caller gets
  // no states.
  for (const auto& result : results) {
    // State() runs before ReadError() is asked, so that errors met while building the state are
    // included. A null accessor and a null state take the same error path below.
    std::shared_ptr<zorvane::InstanceState> s = result ? result->State() : nullptr;
    if (s && !result->ReadError().ok()) return {{}, result->ReadError()};
    if (!s) {
      return {{}, Status::Error(
                      "nil entry in ImportState results. This is always a bug with\n"
                      "the resource that is being imported. Please report this as\n"
                      "a bug to Zorvane.")};
    }
    states.push_back(std::move(s));
  }
  return {std::move(states), Status::Ok()};
}

// --- Listings and schema.

std::vector<zorvane::ResourceType> Provider::Resources() {
  std::vector<zorvane::ResourceType> out;
  for (const auto& [name, r] : ResourcesMap) {  // std::map: ascending names
    // A null entry is still listed, as not importable.
    out.push_back({.name = name,
                   .importable = r && r->Importer.has_value(),
                   .schema_available = true});
  }
  return out;
}

std::vector<zorvane::DataSource> Provider::DataSources() {
  std::vector<zorvane::DataSource> out;
  for (const auto& [name, r] : DataSourcesMap) {
    out.push_back({.name = name, .schema_available = true});
  }
  return out;
}

zorvane::SchemaResult Provider::GetSchema(const zorvane::ProviderSchemaRequest& request) {
  auto out = std::make_shared<zorvane::ProviderSchema>();
  out->provider = schema::CoreConfigSchema(Schema);
  // Requested names with no entry are left out of the answer without an error, here and for data
  // sources, so the caller has to check which names came back.
  for (const std::string& name : request.resource_types) {
    if (const Resource* r = Lookup(ResourcesMap, name)) {
      out->resource_types[name] = r->CoreConfigSchema();
    }
  }
  for (const std::string& name : request.data_sources) {
    if (const Resource* r = Lookup(DataSourcesMap, name)) {
      out->data_sources[name] = r->CoreConfigSchema();
    }
  }
  return {out, Status::Ok()};
}

// --- The stop signal.

std::shared_ptr<::zv::schema::StopContext> Provider::StopContext() {
  // call_once makes this creation happen a single time under concurrent callers; the lock is
  // needed as well, because TestReset writes the pointer outside the once.
  std::call_once(stop_once_, [this] {
    std::lock_guard<std::mutex> lock(stop_mu_);
    // TestReset may have installed one already.
    if (!stop_ctx_) stop_ctx_ = std::make_shared<::zv::schema::StopContext>();
  });
  // The lock taken inside the lambda is released by now, so locking again can't deadlock. The
  // returned pointer is the caller's own share: it keeps the old context alive when TestReset
  // installs another.
  std::lock_guard<std::mutex> lock(stop_mu_);
  return stop_ctx_;
}

bool Provider::Stopped() { return StopContext()->IsCancelled(); }

void Provider::WatchStop(Cancellation* call) {
  // The context in force now: a later TestReset does not revive the call.
  std::shared_ptr<::zv::schema::StopContext> stop = StopContext();
  // The lambda holds a share of the context, so the check stays usable however long `call` lives.
  call->AddCheck([stop] { return stop->IsCancelled(); }, "the provider was stopped");
}

Status Provider::Stop() {
  StopContext();  // creates the context on first use
  // Taken only after StopContext() has returned: that method locks the same non-recursive mutex,
  // and calling it from under this lock would deadlock.
  std::lock_guard<std::mutex> lock(stop_mu_);
  stop_ctx_->Cancel();
  return Status::Ok();
}

Status Provider::TestReset() {
  {
    // The old context is replaced, not cancelled: a thread blocked in its Wait goes on waiting
    // there.
    std::lock_guard<std::mutex> lock(stop_mu_);
    stop_ctx_ = std::make_shared<::zv::schema::StopContext>();
  }
  // Called after the lock is dropped, so the hook may itself ask for the stop context.
  if (MetaReset) return MetaReset();
  return Status::Ok();
}

}  // namespace zv::schema
