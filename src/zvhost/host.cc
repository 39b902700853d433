/*
 * Plays the host side of the plugin protocol: launches the plugin, reads its schemas, and turns a
 * configuration and a StateFile into planned and applied changes over gRPC. Start loads the
 * schemas that later calls look up. Refresh comes before Plan, because Refresh upgrades stored
 * objects while Plan decodes them with the current schema; Apply then carries out the plan. Values
 * cross the wire as msgpack and rest in the state as JSON, both encoded with the schema's implied
 * type. ForEach spreads the work over threads, so Apply changes the state under state_mu_ and
 * printing takes out_mu_.
 */
#include "zvhost/host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "configschema/coerce_value.h"
#include "configschema/implied_type.h"
#include "dyn/json_value.h"
#include "dyn/msgpack.h"
#include "plugin/convert/path.h"
#include "plugin/convert/schema.h"
#include "zvhost/render.h"

namespace zv::zvhost {

namespace {

std::string Address(const std::string& type, const std::string& name) {
  return type + "." + name;
}

Status RpcFailure(const char* method, const grpc::Status& s) {
  return Status::Error(std::string(method) + ": " + s.error_message());
}

// One unary call with a context of its own; `call` invokes the stub.
template <typename Call>
Status Rpc(const char* method, Call&& call) {
  // A gRPC ClientContext serves one call and cannot be reused. The returned status covers the call
  // itself; errors of the provider arrive as diagnostics in a successful response, and callers
  // have to look at those separately.
  grpc::ClientContext ctx;
  grpc::Status s = call(&ctx);
  return s.ok() ? Status::Ok() : RpcFailure(method, s);
}

// Nulls are written out too: the prior state of a creation and the planned state of a destroy
// reach the plugin as an encoded null, not as an unset field.
Status FillDynamicValue(const DynValue& v, const DynType& type, zvplugin5::DynamicValue* out) {
  ZV_ASSIGN_OR_RETURN(std::string bytes, EncodeMsgpack(v, type));
  out->set_msgpack(std::move(bytes));
  return Status::Ok();
}

// A path error of the value model, rendered the way diagnostics are.
Status WithRenderedPath(const Status& s) {
  if (s.ok() || !s.has_path()) return s;
  return Status::Error(s.message() + " (at " +
                       RenderAttributePath(convert::PathToAttributePath(s.path())) + ")");
}

const configschema::Block& BlockOf(const configschema::NestedBlock& nested) {
  static const configschema::Block kEmpty;
  return nested.block ? *nested.block : kEmpty;
}

// The object the host proposes to the provider: the configuration, with
// computed attributes left unset there taken from the prior object. A
// stand-in for what a full host derives from its configuration language.
DynValue ProposedNew(const configschema::Block& block, const DynValue& prior,
                     const DynValue& config) {
  if (config.IsNull() || !config.IsKnown() || !config.type().IsObject()) return config;
  const bool has_prior = !prior.IsNull() && prior.IsKnown() && prior.type().IsObject();
  std::map<std::string, DynValue> attrs = config.Entries();
  for (const auto& [name, attr] : block.attributes) {
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    // Null in the configuration means unset. With a prior value of 7 and nothing configured, a
    // computed attribute is proposed as 7; a configured value wins, and an attribute that is not
    // computed stays null, which is how its removal reaches the provider.
    if (attr.computed && it->second.IsNull() && has_prior) it->second = prior.GetAttr(name);
  }
  for (const auto& [name, nested] : block.block_types) {
    auto it = attrs.find(name);
    if (it == attrs.end() || !has_prior || !it->second.IsKnown() || it->second.IsNull()) continue;
    const DynValue p = prior.GetAttr(name);
    if (p.IsNull() || !p.IsKnown()) continue;
    const configschema::Block& inner = BlockOf(nested);
    switch (nested.nesting) {
      case configschema::NestingMode::kSingle:
      case configschema::NestingMode::kGroup:
        it->second = ProposedNew(inner, p, it->second);
        break;
      case configschema::NestingMode::kList: {
        if (!it->second.type().IsList()) break;
        std::vector<DynValue> elements;
        const size_t prior_n = p.Length();
        // Elements are paired by position. With one prior element and two configured ones, index 0
        // is completed from the prior, while index 1 gets a null prior and so stays as configured.
        for (size_t i = 0; i < it->second.Length(); ++i) {
          DynValue prior_element = i < prior_n ? p.Index(i) : DynValue::Null(DynType::Dynamic());
          elements.push_back(ProposedNew(inner, prior_element, it->second.Index(i)));
        }
        if (!elements.empty()) {
          // If the completed elements cannot form one list, the configured list stays in place.
          Result<DynValue> list = DynValue::ListChecked(std::move(elements));
          if (list.ok()) it->second = *list;
        }
        break;
      }
      default:
        break;  // sets and maps: the configuration as written
    }
  }
  return DynValue::Object(std::move(attrs));
}

// The value at `path` inside `v`; nullopt when the path leads nowhere.
std::optional<DynValue> ValueAt(const DynValue& v, const zvplugin5::AttributePath& path) {
  DynValue cur = v;
  for (const auto& step : path.steps()) {
    // A null or unknown value on the way ends the walk and stands for whatever lies below it. A
    // path into something that was null before thus compares null with the new value; nullopt is
    // left for a missing attribute, index or key.
    if (cur.IsNull() || !cur.IsKnown()) return cur;
    if (step.has_attribute_name()) {
      if (!cur.type().IsObject() || !cur.type().HasAttribute(step.attribute_name())) {
        return std::nullopt;
      }
      cur = cur.GetAttr(step.attribute_name());
    } else if (step.has_element_key_int()) {
      if (step.element_key_int() < 0 ||
          static_cast<size_t>(step.element_key_int()) >= cur.Length()) {
        return std::nullopt;
      }
      cur = cur.Index(static_cast<size_t>(step.element_key_int()));
    } else if (step.has_element_key_string()) {
      const DynValue* e = cur.Lookup(step.element_key_string());
      if (!e) return std::nullopt;
      cur = *e;
    }
  }
  return cur;
}

// A path listed in requires_replace is not enough by itself: its value must also differ between
// prior and planned. A name going from "a" to "b" gives true, from "a" to "a" false. An unknown
// planned value counts as different, since it may turn out so; a path that leads nowhere on both
// sides does not.
bool ForcesReplacement(const PlannedChange& c) {
  for (const auto& path : c.requires_replace) {
    std::optional<DynValue> before = ValueAt(c.prior, path);
    std::optional<DynValue> after = ValueAt(c.planned, path);
    if (before.has_value() != after.has_value()) return true;
    if (before && (!after->IsKnown() || !before->Equals(*after))) return true;
  }
  return false;
}

// Looks at the first step alone, so a path to an element deep inside an attribute still matches
// that attribute.
bool PathStartsWith(const zvplugin5::AttributePath& path, const std::string& name) {
  return path.steps_size() > 0 && path.steps(0).attribute_name() == name;
}

const char* ActionVerb(Action a) {
  switch (a) {
    case Action::kCreate: return "will be created";
    case Action::kUpdate: return "will be updated in place";
    case Action::kReplace: return "must be replaced";
    case Action::kDestroy: return "will be destroyed";
    default: return "has no changes";
  }
}

const char* ActionMark(Action a) {
  switch (a) {
    case Action::kCreate: return "+";
    case Action::kUpdate: return "~";
    case Action::kReplace: return "-/+";
    case Action::kDestroy: return "-";
    default: return " ";
  }
}

}  // namespace

// The host object exists before the launch, so a failure in LoadSchema destroys it and its
// destructor stops the plugin that is already running. The caller gets either a host with its
// schemas loaded or an error.
Result<std::unique_ptr<Host>> Host::Start(HostOptions options) {
  std::unique_ptr<Host> host(new Host(std::move(options)));
  LaunchOptions launch;
  launch.executable = host->options_.plugin;
  launch.versions = "5";
  launch.auto_mtls = true;
  launch.extra_env = host->options_.env;
  ZV_ASSIGN_OR_RETURN(host->plugin_, PluginProcess::Start(std::move(launch)));
  host->stub_ = zvplugin5::Provider::NewStub(host->plugin_->channel());
  ZV_RETURN_IF_ERROR(host->LoadSchema());
  return host;
}

Host::~Host() { Stop(); }

// The stub goes before the process it talks to. Clearing plugin_ makes a second call, such as the
// destructor's after an explicit Stop, return nullopt and do nothing. Calls that use stub_ must
// have ended by now, and none can follow.
std::optional<ExitStatus> Host::Stop() {
  if (!plugin_) return std::nullopt;
  stub_.reset();
  ExitStatus end = plugin_->Stop();
  plugin_.reset();
  return end;
}

// One lock covers the whole line, so lines from ForEach workers do not mix. The callback runs with
// out_mu_ held and must not call back into Print, since the mutex is not recursive.
void Host::Print(const std::string& line) const {
  std::lock_guard<std::mutex> lock(out_mu_);
  if (options_.out) {
    options_.out(line);
  } else {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
}

// Prints the whole list before returning, so a caller that stops on the error has still shown the
// later ones and the warnings. A severity other than WARNING counts as an error, an unset one
// included; an empty list gives Ok.
Status Host::Check(const google::protobuf::RepeatedPtrField<zvplugin5::Diagnostic>& diags,
                   const std::string& context) const {
  Status first;
  for (const zvplugin5::Diagnostic& d : diags) {
    std::string text = RenderDiagnostic(d);
    Print(context + ": " + text);
    if (d.severity() != zvplugin5::Diagnostic::WARNING && first.ok()) {
      first = Status::Error(context + ": " + text);
    }
  }
  return first;
}

Status Host::LoadSchema() {
  zvplugin5::GetProviderSchema::Response resp;
  ZV_RETURN_IF_ERROR(Rpc("GetSchema", [&](grpc::ClientContext* ctx) {
    return stub_->GetSchema(ctx, {}, &resp);
  }));
  ZV_RETURN_IF_ERROR(Check(resp.diagnostics(), "provider schema"));
  ZV_ASSIGN_OR_RETURN(provider_block_, convert::ProtoToConfigSchema(resp.provider().block()));
  for (const auto& [name, schema] : resp.resource_schemas()) {
    ZV_ASSIGN_OR_RETURN(configschema::BlockPtr block,
                        convert::ProtoToConfigSchema(schema.block()));
    // The type is taken before the next statement moves block away. Workers later read resources_
    // without a lock, which relies on it being filled here, before Start returns.
    DynType type = configschema::ImpliedType(block);
    resources_[name] = ResourceSchema{schema.version(), std::move(block), std::move(type)};
  }
  return Status::Ok();
}

// Null means the provider does not offer the type. Otherwise the pointer leads into resources_ and
// must not outlive the host.
const ResourceSchema* Host::Schema(const std::string& type) const {
  auto it = resources_.find(type);
  return it == resources_.end() ? nullptr : &it->second;
}

std::string Host::SchemaText() const {
  std::string out = "provider:\n" + RenderBlock(*provider_block_, 4);
  for (const auto& [name, r] : resources_) {
    out += "\nresource " + name + " (schema version " + std::to_string(r.version) + "):\n";
    out += RenderBlock(*r.block, 4);
  }
  return out;
}

// Shapes the plain JSON to the provider's schema, lets the plugin prepare it, then configures with
// the prepared value instead of the one sent, so what the plugin filled in takes effect. An error
// in the preparation ends the call before Configure.
Status Host::Configure(const nlohmann::json& settings) {
  ZV_ASSIGN_OR_RETURN(DynValue plain, DynValueFromPlainJSON(settings));
  Result<DynValue> shaped = configschema::CoerceValue(provider_block_, plain);
  if (!shaped.ok()) return WithRenderedPath(shaped.status()).Annotate("provider");
  const DynType type = configschema::ImpliedType(provider_block_);

  zvplugin5::PrepareProviderConfig::Request prepare;
  ZV_RETURN_IF_ERROR(FillDynamicValue(*shaped, type, prepare.mutable_config()));
  zvplugin5::PrepareProviderConfig::Response prepared;
  ZV_RETURN_IF_ERROR(Rpc("PrepareProviderConfig", [&](grpc::ClientContext* ctx) {

    return stub_->PrepareProviderConfig(ctx, prepare, &prepared);

  }));
  ZV_RETURN_IF_ERROR(Check(prepared.diagnostics(), "provider"));

  zvplugin5::Configure::Request configure;
  configure.set_zorvane_version("zvhost");
  *configure.mutable_config() = prepared.prepared_config();
  zvplugin5::Configure::Response configured;
  ZV_RETURN_IF_ERROR(Rpc("Configure", [&](grpc::ClientContext* ctx) {
    return stub_->Configure(ctx, configure, &configured);
  }));
  return Check(configured.diagnostics(), "provider");
}

// Calls fn for the indices 0 to n - 1 and returns the first failure in time, not in index order.
// After a failure workers stop taking indices, but calls already running finish, so some items may
// be done and others untouched. fn can run on several threads at once: it must keep to data of its
// own index or take a lock.
Status Host::ForEach(size_t n, const std::function<Status(size_t)>& fn) const {
  // A parallelism of 0 or less counts as 1, and threads never outnumber items: 3 items with a
  // parallelism of 10 get three workers. One worker, or none for an empty range, means the loop
  // runs on the calling thread.
  const size_t workers = std::min(n, static_cast<size_t>(std::max(1, options_.parallelism)));
  std::atomic<size_t> next{0};
  std::mutex mu;  // guards first_failure
  Status first_failure;
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i = next++; i < n && !failed; i = next++) {
      Status s = fn(i);
      if (!s.ok()) {
        std::lock_guard<std::mutex> lock(mu);
        if (first_failure.ok()) first_failure = s;
        failed = true;
      }
    }
  };
  if (workers <= 1) {
    work();
    return first_failure;
  }
  // Every worker is joined here, before the function returns.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return first_failure;
}

// Upgrades the stored JSON to the current schema, has the provider read the object, and returns a
// copy of stored with the answer in it. Refresh and Import test the result for an empty
// state_json. Name, type and private data carry over unchanged.
Result<StoredResource> Host::RefreshOne(const StoredResource& stored) {
  const std::string addr = Address(stored.type, stored.name);
  const ResourceSchema* schema = Schema(stored.type);
  if (!schema) return Status::Error(addr + ": the provider has no resource type " + stored.type);

  zvplugin5::UpgradeResourceState::Request up;
  up.set_type_name(stored.type);
  up.set_version(stored.schema_version);
  up.mutable_raw_state()->set_json(stored.state_json);
  zvplugin5::UpgradeResourceState::Response upgraded;
  ZV_RETURN_IF_ERROR(Rpc("UpgradeResourceState", [&](grpc::ClientContext* ctx) {

    return stub_->UpgradeResourceState(ctx, up, &upgraded);

  }));
  ZV_RETURN_IF_ERROR(Check(upgraded.diagnostics(), addr));

  zvplugin5::ReadResource::Request read;
  read.set_type_name(stored.type);
  *read.mutable_current_state() = upgraded.upgraded_state();
  zvplugin5::ReadResource::Response refreshed;
  ZV_RETURN_IF_ERROR(Rpc("ReadResource", [&](grpc::ClientContext* ctx) {

    return stub_->ReadResource(ctx, read, &refreshed);

  }));
  ZV_RETURN_IF_ERROR(Check(refreshed.diagnostics(), addr));
  ZV_ASSIGN_OR_RETURN(DynValue value,
                      DecodeMsgpack(refreshed.new_state().msgpack(), schema->type));
  StoredResource result = stored;
  // The JSON is encoded below with the current type, so the version has to move with it; under the
  // old number the next upgrade would start from the wrong schema.
  result.schema_version = schema->version;
  result.state_json.clear();  // empty: the object is gone
  if (!value.IsNull()) {
    ZV_ASSIGN_OR_RETURN(result.state_json, EncodeJSON(value, schema->type));
  }
  return result;
}

// Collects one result per resource, then builds a new StateFile in the old order and puts it in
// place at the end, so a failure leaves *state as it was. The file on disk is not written here.
Status Host::Refresh(StateFile* state) {
  std::vector<Result<StoredResource>> results(state->resources.size(),
                                              Status::Error("not refreshed"));
  Status status = ForEach(state->resources.size(), [&](size_t i) {
    results[i] = RefreshOne(state->resources[i]);
    return results[i].status();
  });
  ZV_RETURN_IF_ERROR(status);
  StateFile refreshed;
  for (Result<StoredResource>& r : results) {
    // Reading through r relies on ForEach having returned Ok: then each slot has been filled with
    // a value and none still holds its initial error.
    if (r->state_json.empty()) {
      Print(Address(r->type, r->name) + ": no longer exists on the server; dropped from the state");
      continue;
    }
    refreshed.resources.push_back(std::move(*r));
  }
  *state = std::move(refreshed);
  return Status::Ok();
}

// The target is worked out first, so an address that is rejected costs no call to the plugin. The
// state changes only after both the import and the read have succeeded. With an empty state_path
// the result stays in memory.
Status Host::Import(const RunConfig& run, const std::string& address, const std::string& id,
                    StateFile* state, const std::string& state_path) {
  ZV_ASSIGN_OR_RETURN(ResourceSpec target, ImportTarget(run, *state, address));
  const std::string addr = Address(target.type, target.name);
  const ResourceSchema* schema = Schema(target.type);
  if (!schema) return Status::Error(addr + ": the provider has no resource type " + target.type);

  zvplugin5::ImportResourceState::Request req;
  req.set_type_name(target.type);
  req.set_id(id);
  zvplugin5::ImportResourceState::Response resp;
  ZV_RETURN_IF_ERROR(Rpc("ImportResourceState", [&](grpc::ClientContext* ctx) {
    return stub_->ImportResourceState(ctx, req, &resp);
  }));
  ZV_RETURN_IF_ERROR(Check(resp.diagnostics(), addr));
  // This provider imports one object per identifier, of the type asked for.
  if (resp.imported_resources_size() != 1 ||
      resp.imported_resources(0).type_name() != target.type) {
    return Status::Error(addr + ": the import returned " +
                         std::to_string(resp.imported_resources_size()) +
                         " objects, want one " + target.type);
  }
  const auto& imported = resp.imported_resources(0);
  Result<DynValue> value = DecodeMsgpack(imported.state().msgpack(), schema->type);
  if (!value.ok()) return WithRenderedPath(value.status()).Annotate(addr + ": imported state");
  // The private data from the import travels in this record and comes back through RefreshOne,
  // which copies it.
  StoredResource stored{target.type, target.name, schema->version, "", imported.private_()};
  ZV_ASSIGN_OR_RETURN(stored.state_json, EncodeJSON(*value, schema->type));
  // The read a host makes after every import, which also proves the object
  // is there.
  ZV_ASSIGN_OR_RETURN(StoredResource read, RefreshOne(stored));
  if (read.state_json.empty()) {
    return Status::Error(addr + ": the object " + id + " does not exist; nothing was imported");
  }
  state->Put(std::move(read));
  if (!state_path.empty()) ZV_RETURN_IF_ERROR(SaveStateFileAtomically(*state, state_path));
  Print(addr + ": import complete");
  return Status::Ok();
}

// Needs type, name, prior, prior_private and config set, and a type the provider offers: the
// lookup is not tested here, but PlanOne and ApplyOne test it first. Fills planned,
// planned_private and requires_replace, and leaves action to the caller.
Status Host::CallPlan(PlannedChange* c) {
  const std::string addr = Address(c->type, c->name);
  const ResourceSchema* schema = Schema(c->type);
  zvplugin5::PlanResourceChange::Request req;
  req.set_type_name(c->type);
  ZV_RETURN_IF_ERROR(FillDynamicValue(c->prior, schema->type, req.mutable_prior_state()));
  // The provider gets the proposal and the bare configuration, so it can tell a value carried over
  // from the prior object from one that was configured.
  ZV_RETURN_IF_ERROR(FillDynamicValue(ProposedNew(*schema->block, c->prior, c->config),
                                      schema->type, req.mutable_proposed_new_state()));
  ZV_RETURN_IF_ERROR(FillDynamicValue(c->config, schema->type, req.mutable_config()));
  req.set_prior_private(c->prior_private);
  zvplugin5::PlanResourceChange::Response resp;
  ZV_RETURN_IF_ERROR(Rpc("PlanResourceChange", [&](grpc::ClientContext* ctx) {
    return stub_->PlanResourceChange(ctx, req, &resp);
  }));
  ZV_RETURN_IF_ERROR(Check(resp.diagnostics(), addr));
  Result<DynValue> planned = DecodeMsgpack(resp.planned_state().msgpack(), schema->type);
  if (!planned.ok()) return WithRenderedPath(planned.status()).Annotate(addr + ": planned state");
  c->planned = *planned;
  c->planned_private = resp.planned_private();
  c->requires_replace.assign(resp.requires_replace().begin(), resp.requires_replace().end());
  return Status::Ok();
}

// At least one of the pointers must be set. As a rule declared alone gives a creation, stored
// alone a destroy, and both together an update, a replacement or no change.
Result<PlannedChange> Host::PlanOne(const ResourceSpec* declared, const StoredResource* stored) {
  PlannedChange c;
  c.type = declared ? declared->type : stored->type;
  c.name = declared ? declared->name : stored->name;
  const std::string addr = Address(c.type, c.name);
  const ResourceSchema* schema = Schema(c.type);
  if (!schema) return Status::Error(addr + ": the provider has no resource type " + c.type);

  c.prior = DynValue::Null(schema->type);
  if (stored) {
    Result<DynValue> prior = DecodeJSON(stored->state_json, schema->type);
    if (!prior.ok()) return WithRenderedPath(prior.status()).Annotate(addr + ": stored state");
    c.prior = *prior;
    c.prior_private = stored->private_data;
  }
  c.config = DynValue::Null(schema->type);
  if (declared) {
    ZV_ASSIGN_OR_RETURN(DynValue plain, DynValueFromPlainJSON(declared->attributes));
    Result<DynValue> shaped = configschema::CoerceValue(schema->block, plain);
    if (!shaped.ok()) return WithRenderedPath(shaped.status()).Annotate(addr);
    c.config = *shaped;

    zvplugin5::ValidateResourceTypeConfig::Request validate;
    validate.set_type_name(c.type);
    ZV_RETURN_IF_ERROR(FillDynamicValue(c.config, schema->type, validate.mutable_config()));
    zvplugin5::ValidateResourceTypeConfig::Response validated;
    ZV_RETURN_IF_ERROR(Rpc("ValidateResourceTypeConfig", [&](grpc::ClientContext* ctx) {
      return stub_->ValidateResourceTypeConfig(ctx, validate, &validated);
    }));
    ZV_RETURN_IF_ERROR(Check(validated.diagnostics(), addr));
  }
  // Nothing is wanted here, so the plugin is not asked: the null planned value is the whole plan.
  if (c.config.IsNull()) {
    c.planned = c.config;
    c.action = c.prior.IsNull() ? Action::kNoOp : Action::kDestroy;
    return c;
  }

  ZV_RETURN_IF_ERROR(CallPlan(&c));
  // A null prior is tested first, since a creation has nothing to replace. Equality comes next, so
  // requires_replace matters only where something changed.
  if (c.prior.IsNull()) {
    c.action = Action::kCreate;
  } else if (c.planned.Equals(c.prior)) {
    c.action = Action::kNoOp;
  } else {
    c.action = ForcesReplacement(c) ? Action::kReplace : Action::kUpdate;
  }
  return c;
}

// Matches resources by type and name. A state of a, b, c and a configuration of c, d give the work
// list destroy b, destroy a, plan c, plan d, the last without a stored record; with destroy_all it
// is c, b, a, destroys throughout. Results sit at their index in the list, so the threads cannot
// reorder the plan.
Result<RunPlan> Host::Plan(const RunConfig& config, const StateFile& state, bool destroy_all) {
  // Destroys first, in reverse order of the state; then the configuration
  // in its own order.
  std::vector<std::pair<const ResourceSpec*, const StoredResource*>> work;
  for (auto it = state.resources.rbegin(); it != state.resources.rend(); ++it) {
    bool configured = false;
    for (const ResourceSpec& declared : config.resources) {
      configured = configured || (declared.type == it->type && declared.name == it->name);
    }
    if (destroy_all || !configured) work.emplace_back(nullptr, &*it);
  }
  if (!destroy_all) {
    for (const ResourceSpec& declared : config.resources) {
      work.emplace_back(&declared, state.Find(declared.type, declared.name));
    }
  }
  std::vector<Result<PlannedChange>> results(work.size(), Status::Error("not planned"));
  ZV_RETURN_IF_ERROR(ForEach(work.size(), [&](size_t i) {
    results[i] = PlanOne(work[i].first, work[i].second);
    return results[i].status();
  }));
  RunPlan plan;
  for (Result<PlannedChange>& r : results) plan.changes.push_back(std::move(*r));
  return plan;
}

namespace {

// The lines under one resource's header: every attribute of a create or
// destroy, and what changed, element by element, for an update or replace.
std::string RenderChangeLines(const PlannedChange& c, const ResourceSchema& schema) {
  const configschema::Block& block = *schema.block;
  const bool whole = c.action == Action::kCreate || c.action == Action::kDestroy;
  const DynValue& shown = c.action == Action::kDestroy ? c.prior : c.planned;
  struct Line {
    ValueChange change;
    bool forces_replacement = false;
  };
  std::vector<Line> lines;
  for (const auto& [name, t] : schema.type.AttributeTypes()) {
    const DynValue after = shown.IsNull() ? DynValue::Null(t) : shown.GetAttr(name);
    if (whole) {
      // Unset attributes are left out of a create or destroy, but a value that is still unknown is
      // kept, so the reader sees that it will be set.
      if (after.IsKnown() && after.IsNull()) continue;
      const std::string text = RenderMember(after, block, name);
      lines.push_back({c.action == Action::kCreate ? ValueChange{'+', name, "", text}
                                                   : ValueChange{'-', name, text, ""}});
      continue;
    }
    bool forces = false;
    if (c.action == Action::kReplace && name != "id") {
      // The mark goes on each changed line of the attribute a path starts in, even when the path
      // names a single element of it.
      for (const auto& path : c.requires_replace) forces |= PathStartsWith(path, name);
    }
    for (ValueChange& v : DiffAttribute(name, c.prior.GetAttr(name), after, block)) {
      lines.push_back({std::move(v), forces});
    }
  }
  size_t width = 0;
  // The longest path has to be known before the first line is rendered, hence the two passes over
  // lines.
  for (const Line& l : lines) width = std::max(width, l.change.path.size());
  std::string out;
  for (const Line& l : lines) {
    out += "      " + RenderChange(l.change, width) +
           (l.forces_replacement ? "   # forces replacement\n" : "\n");
  }
  return out;
}

}  // namespace

// No-ops are left out, and a plan of nothing else gives a single line. A replacement is counted by
// itself, not as an add and a destroy: one creation and one replacement give 1 to add, 0 to
// change, 1 to replace, 0 to destroy.
std::string Host::RenderPlan(const RunPlan& plan) const {
  std::string out;
  int add = 0, change = 0, replace = 0, destroy = 0;
  for (const PlannedChange& c : plan.changes) {
    if (c.action == Action::kNoOp) continue;
    add += c.action == Action::kCreate;
    change += c.action == Action::kUpdate;
    replace += c.action == Action::kReplace;
    destroy += c.action == Action::kDestroy;
    out += "  " + std::string(ActionMark(c.action)) + " " + Address(c.type, c.name) + " " +
           ActionVerb(c.action) + "\n";
    const ResourceSchema* schema = Schema(c.type);
    if (!schema) continue;
    out += RenderChangeLines(c, *schema);
  }
  if (add + change + replace + destroy == 0) return "No changes.\n";
  out += "Plan: " + std::to_string(add) + " to add, " + std::to_string(change) + " to change, " +
         std::to_string(replace) + " to replace, " + std::to_string(destroy) + " to destroy.\n";
  return out;
}

// prior and planned are passed apart from c because a replacement applies twice: the old object
// against null, then null against the new plan. The diagnostics are left to Record, since a
// response with errors may still carry a state that has to be kept.
Result<zvplugin5::ApplyResourceChange::Response> Host::CallApply(
    const PlannedChange& c, const DynValue& prior, const DynValue& planned,
    const std::string& planned_private) {
  const ResourceSchema* schema = Schema(c.type);
  zvplugin5::ApplyResourceChange::Request req;
  req.set_type_name(c.type);
  ZV_RETURN_IF_ERROR(FillDynamicValue(prior, schema->type, req.mutable_prior_state()));
  ZV_RETURN_IF_ERROR(FillDynamicValue(planned, schema->type, req.mutable_planned_state()));
  ZV_RETURN_IF_ERROR(FillDynamicValue(c.config, schema->type, req.mutable_config()));
  req.set_planned_private(planned_private);
  zvplugin5::ApplyResourceChange::Response resp;
  ZV_RETURN_IF_ERROR(Rpc("ApplyResourceChange", [&](grpc::ClientContext* ctx) {
    return stub_->ApplyResourceChange(ctx, req, &resp);
  }));
  return resp;
}

// Stores the outcome before reporting it: errors go into diags, the new state is still recorded
// and, with a saver, saved, and diags is returned last. An apply that fails halfway thus keeps its
// partial state.
Status Host::Record(const PlannedChange& c, const zvplugin5::ApplyResourceChange::Response& resp,
                    StateFile* state, StateFileSaver* saver) {
  const ResourceSchema* schema = Schema(c.type);
  const std::string addr = Address(c.type, c.name);
  Status diags = Check(resp.diagnostics(), addr);
  Result<DynValue> value = DecodeMsgpack(resp.new_state().msgpack(), schema->type);
  if (!value.ok()) return WithRenderedPath(value.status()).Annotate(addr + ": new state");
  uint64_t change = 0;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    ZV_ASSIGN_OR_RETURN(change, Change(c, schema, *value, diags.ok(), resp.private_(), state, saver));
  }
  // Waits with state_mu_ released: holding it would keep other workers from recording their
  // changes, and so from sharing a save.
  if (saver) ZV_RETURN_IF_ERROR(saver->WaitSaved(change));
  return diags;
}

// The caller must hold state_mu_. A null value after success removes the record, as after a
// destroy; another value replaces the record, even after an error. The result is the number
// WaitSaved takes, or 0 without a saver.
Result<uint64_t> Host::Change(const PlannedChange& c, const ResourceSchema* schema,
                              const DynValue& value, bool succeeded, const std::string& private_data,
                              StateFile* state, StateFileSaver* saver) {
  if (value.IsNull()) {
    // A failed change that leaves no state says nothing about the object:
    // keep what was known of it.
    if (succeeded) state->Remove(c.type, c.name);
  } else {
    StoredResource stored;
    stored.type = c.type;
    stored.name = c.name;
    stored.schema_version = schema->version;
    ZV_ASSIGN_OR_RETURN(stored.state_json, EncodeJSON(value, schema->type));
    stored.private_data = private_data;
    state->Put(std::move(stored));
  }
  return saver ? saver->Changed() : 0;
}

// Carries out a replacement as a destroy and then a creation on the same worker. The destroy is
// recorded before the creation is planned, so if the creation fails the state no longer lists the
// old object.
Status Host::ApplyOne(const PlannedChange& c, StateFile* state, StateFileSaver* saver) {
  const std::string addr = Address(c.type, c.name);
  const ResourceSchema* schema = Schema(c.type);
  if (!schema) return Status::Error(addr + ": the provider has no resource type " + c.type);
  DynValue prior = c.prior;
  DynValue planned = c.planned;
  std::string planned_private = c.planned_private;
  if (c.action == Action::kDestroy || c.action == Action::kReplace) {
    Print(addr + ": destroying...");
    ZV_ASSIGN_OR_RETURN(auto resp, CallApply(c, prior, DynValue::Null(schema->type), ""));
    ZV_RETURN_IF_ERROR(Record(c, resp, state, saver));
    Print(addr + ": destruction complete");
    if (c.action == Action::kDestroy) return Status::Ok();
    // The replacement is planned afresh as a creation.
    PlannedChange create = c;
    // With a null prior, ProposedNew carries over no computed values of the destroyed object; its
    // private data is dropped as well.
    create.prior = DynValue::Null(schema->type);
    create.prior_private.clear();
    ZV_RETURN_IF_ERROR(CallPlan(&create));
    prior = create.prior;
    planned = create.planned;
    planned_private = create.planned_private;
  }
  // prior is null both for a plain creation and for the second half of a replacement, so it picks
  // the right message for either.
  Print(addr + (prior.IsNull() ? ": creating..." : ": updating in place..."));
  ZV_ASSIGN_OR_RETURN(auto resp, CallApply(c, prior, planned, planned_private));
  ZV_RETURN_IF_ERROR(Record(c, resp, state, saver));
  Print(addr + (prior.IsNull() ? ": creation complete" : ": update complete"));
  return Status::Ok();
}

// The destroys finish before the rest begin, and a failed destroy keeps the rest from starting.
// Within a group, work is handed out in plan order, but with more than one worker the calls
// overlap.
Status Host::Apply(const RunPlan& plan, StateFile* state, const std::string& state_path) {
  std::vector<const PlannedChange*> destroys, others;
  for (const PlannedChange& c : plan.changes) {
    if (c.action == Action::kDestroy) destroys.push_back(&c);
    if (c.action != Action::kDestroy && c.action != Action::kNoOp) others.push_back(&c);
  }
  // Resources finishing together share one save of the state file.
  std::optional<StateFileSaver> saver;
  // Without a path there is no saver, and the null pointer passed down makes Record change the
  // state in memory alone.
  if (!state_path.empty()) saver.emplace(state_path, &state_mu_, state);
  StateFileSaver* save = saver ? &*saver : nullptr;
  ZV_RETURN_IF_ERROR(ForEach(destroys.size(), [&](size_t i) {
    return ApplyOne(*destroys[i], state, save);
  }));
  return ForEach(others.size(), [&](size_t i) { return ApplyOne(*others[i], state, save); });
}

}  // namespace zv::zvhost
