/*
 * Drives one run of the host tool against a plugin: RunLegacyVerb loads the run description,
 * starts the plugin, loads the state file, configures the provider, refreshes what the state
 * holds, and then plans or applies. The steps share one in-memory StateFile, which passes through
 * StateOf on the way to the provider and through Store on the way back. Start must come first,
 * since it fills the schema table that both conversions and the configuration shaping look types
 * up in. Planning collects a list of changes before the first one is applied, and the state is
 * saved after each applied change.
 */
#include "zvhost/legacy_host.h"

#include <cstdio>
#include <map>

#include "configschema/coerce_value.h"
#include "configschema/implied_type.h"
#include "config/valueshim/flatmap.h"
#include "dyn/json_type.h"
#include "dyn/json_value.h"
#include "pellix/tls.h"
#include "zorvane/meta_json.h"
#include "zvhost/legacy/legacy_connection.h"

namespace zv::zvhost {
namespace {

using zorvane::InstanceDiff;
using zorvane::InstanceState;

// What a run keeps of one resource type. The block shapes configuration, the implied type decodes
// and encodes stored states, and the version is written beside each stored state. It stays 0 when
// the provider reports no version for the type.
struct TypeSchema {
  configschema::BlockPtr block;
  DynType type;
  int64_t version = 0;
};

// One run: the plugin process, the connection and the dispensed provider.
class LegacyRun {
 public:
  explicit LegacyRun(const LegacyRunOptions& options) : options_(options) {}
  // Early error returns in RunLegacyVerb leave the shutdown of the plugin, and the printing of its
  // logged warnings, to this destructor.
  ~LegacyRun() { Stop(); }

  // Has to succeed before any of the calls below, which use the provider and the type table it
  // fills.
  Status Start();
  // Needs no configured provider, as it prints from the type table alone.
  Status Schema();
  Status Configure(const nlohmann::json& settings);
  // Changes the state in memory only; saving it is left to the caller.
  Status Refresh(StateFile* state);
  Status PlanAndApply(const RunConfig& run, StateFile* state, bool destroy_all, bool apply);
  // ImportState, then a refresh, then the state file saved.
  Status Import(const RunConfig& run, StateFile* state);

 private:
  // One planned step. `declared` points into the RunConfig's resource list, so that list must
  // outlive the plan and stay unmodified. A null `prior` means there is no existing object, and a
  // destroy carries no `diff`.
  struct Change {
    const ResourceSpec* declared = nullptr;  // null: destroy
    std::string type, name;
    std::shared_ptr<InstanceState> prior;
    std::shared_ptr<InstanceDiff> diff;
    // A replacement is held as '!', which Render prints as "-/+". A blank means nothing to do, and
    // PlanAndApply drops such an entry.
    char mark = ' ';  // + create, ~ update, -/+ replace, - destroy
  };

  // The callback gets the line without a newline; standard output gets one added.
  void Print(const std::string& line) const {
    if (options_.out) {
      options_.out(line);
    } else {
      std::fputs((line + "\n").c_str(), stdout);
    }
  }
  void Stop();
  Result<const TypeSchema*> SchemaOf(const std::string& type) const;
  Result<std::shared_ptr<zorvane::ResourceConfig>> ConfigOf(const configschema::BlockPtr& block,
                                                            const nlohmann::json& attributes);
  Result<std::shared_ptr<InstanceState>> StateOf(const StoredResource& stored) const;
  Status Store(const std::string& type, const std::string& name,
               const std::shared_ptr<InstanceState>& state, StateFile* state_file) const;
  Status Validate(const std::string& what, const zorvane::ValidateResult& result) const;
  Result<Change> PlanOne(const ResourceSpec& declared, const StateFile& state);
  Status ApplyOne(const Change& change, StateFile* state);
  void Render(const Change& change) const;

  // Names the object towards the provider as "type.name" in the root module, so type "disk" and
  // name "a" give "disk.a".
  static zorvane::InstanceInfo Info(const std::string& type, const std::string& name) {
    return zorvane::InstanceInfo{type + "." + name, {"root"}, type};
  }

  // Held by reference, so the options must outlive the run, including its destructor, which may
  // still print through `out`.
  const LegacyRunOptions& options_;
  // The provider is reached through the connection and the connection through the process, so Stop
  // releases these three in the opposite order.
  std::unique_ptr<PluginProcess> process_;
  std::unique_ptr<LegacyConnection> conn_;
  std::shared_ptr<zorvane::ResourceProvider> provider_;
  // Non-null once Start has succeeded, so Configure can hand it to ConfigOf, which dereferences
  // it.
  configschema::BlockPtr provider_block_;
  // SchemaOf hands out pointers into this map. They stay valid because entries are added in Start
  // and not erased afterwards.
  std::map<std::string, TypeSchema> types_;
};

Status LegacyRun::Start() {
  // The launcher's own connection is a gRPC channel, so `connect` is off and the handshake's
  // address is dialled below by LegacyConnection instead.
  ZV_ASSIGN_OR_RETURN(process_, PluginProcess::Start({.executable = options_.plugin,
                                                      .versions = "4",
                                                      .auto_mtls = true,
                                                      .extra_env = options_.env,
                                                      .allowed_protocols = {"netrpc"},
                                                      .connect = false}));
  const HandshakeFields& hs = process_->handshake();
  LegacyConnectOptions connect{.address = hs.address,
                               .client_cert = process_->client_certificate()};
  // The handshake carries the server certificate as unpadded base64 of its DER form, while the
  // connection wants PEM. The field is decoded without a length test, since the launch asked for
  // mutual TLS.
  ZV_ASSIGN_OR_RETURN(std::string der, pellix::DecodeBase64NoPad(hs.server_cert));
  ZV_ASSIGN_OR_RETURN(connect.server_cert_pem, pellix::CertificateDERToPEM(der));
  ZV_ASSIGN_OR_RETURN(conn_, LegacyConnection::Connect(connect));
  ZV_ASSIGN_OR_RETURN(provider_, conn_->DispenseProvider());

  // The schema request has to name what it wants, so the provider is first asked which resource
  // types and data sources it has.
  zorvane::ProviderSchemaRequest request;
  for (const zorvane::ResourceType& r : provider_->Resources()) request.resource_types.push_back(r.name);
  for (const zorvane::DataSource& d : provider_->DataSources()) request.data_sources.push_back(d.name);
  zorvane::SchemaResult schema = provider_->GetSchema(request);
  ZV_RETURN_IF_ERROR(schema.status);
  if (!schema.schema) return Status::Error("the provider returned no schema");
  // A provider without settings gets an empty block, so that Configure follows the same path for
  // it.
  provider_block_ = schema.schema->provider ? schema.schema->provider
                                            : configschema::MakeBlock(configschema::Block{});
  for (const auto& [name, block] : schema.schema->resource_types) {
    TypeSchema& t = types_[name];
    t.block = block;
    // Derived once here, as each decode and encode of a state of this type needs it.
    t.type = configschema::ImpliedType(block);
    auto v = schema.schema->resource_type_schema_versions.find(name);
    if (v != schema.schema->resource_type_schema_versions.end()) t.version = static_cast<int64_t>(v->second);
  }
  return Status::Ok();
}

// Ends the run from the provider handle down to the process. Each part is tested or reset on its
// own, so this also works after a Start that failed halfway, and a second call does nothing.
void LegacyRun::Stop() {
  provider_.reset();
  if (conn_) (void)conn_->Quit();  // the answer may not arrive as the plugin ends
  conn_.reset();
  if (process_) {
    // Returns after the log reader thread has been joined, which is what makes the list read next
    // complete.
    process_->Stop();
    // Protocol 4 has no road for warnings beside a state: the plugin logs
    // them, and they are shown once its log has been read to the end.
    for (const LogLine& line : process_->StderrLines()) {
      if (line.level == logging::Level::kWarn) Print("Warning: " + line.message);
    }
  }
  process_.reset();
}

Status LegacyRun::Schema() {
  for (const auto& [name, t] : types_)
    Print(name + " (schema version " + std::to_string(t.version) + "): " + TypeToJSON(t.type));
  return Status::Ok();
}

// The returned pointer belongs to the type table and lives as long as this run. A type found in
// the state file but unknown to the plugin fails here too.
Result<const TypeSchema*> LegacyRun::SchemaOf(const std::string& type) const {
  auto it = types_.find(type);
  if (it == types_.end()) return Status::Error("unknown resource type " + type);
  return &it->second;
}

// Turns plain JSON settings into the legacy configuration form in three steps: JSON to an untyped
// value, that value coerced to the shape of the block, and the result converted to the flat-record
// style. An error in either of the first two ends the conversion before the provider sees
// anything.
Result<std::shared_ptr<zorvane::ResourceConfig>> LegacyRun::ConfigOf(
    const configschema::BlockPtr& block, const nlohmann::json& attributes) {
  ZV_ASSIGN_OR_RETURN(DynValue plain, DynValueFromPlainJSON(attributes));
  ZV_ASSIGN_OR_RETURN(DynValue shaped, configschema::CoerceValue(block, plain));
  return zorvane::NewResourceConfigShimmed(shaped, *block);
}

// Prints each warning and error before deciding, so the user sees all problems at once. The
// returned status is only a summary, and warnings alone do not fail the step.
Status LegacyRun::Validate(const std::string& what, const zorvane::ValidateResult& result) const {
  for (const std::string& w : result.warnings) Print("Warning: " + what + ": " + w);
  for (const Status& e : result.errors) Print("Error: " + what + ": " + e.message());
  if (!result.errors.empty()) return Status::Error(what + ": invalid configuration");
  return Status::Ok();
}

// Validation runs first, so the provider is not configured with settings it has rejected.
Status LegacyRun::Configure(const nlohmann::json& settings) {
  ZV_ASSIGN_OR_RETURN(auto config, ConfigOf(provider_block_, settings));
  ZV_RETURN_IF_ERROR(Validate("provider", provider_->Validate(config)));
  return provider_->Configure(config);
}

// The way from the state file to the provider: JSON is decoded with the type's schema and then
// flattened to string attributes. Store is the way back.
Result<std::shared_ptr<InstanceState>> LegacyRun::StateOf(const StoredResource& stored) const {
  ZV_ASSIGN_OR_RETURN(const TypeSchema* schema, SchemaOf(stored.type));
  ZV_ASSIGN_OR_RETURN(DynValue value, DecodeJSON(stored.state_json, schema->type));
  std::optional<FlatMap> flat = valueshim::FlatmapValueFromDyn(value);
  // A value with no flat form yields a null state and no error. Refresh skips such an entry, and
  // PlanOne treats it as not existing, so a declared resource is then planned as a create.
  if (!flat) return std::shared_ptr<InstanceState>();
  auto state = std::make_shared<InstanceState>();
  state->attributes = std::move(*flat);
  auto id = state->attributes.find("id");
  // The legacy state keeps the identifier both as an attribute and as a field of its own; the
  // stored JSON has just the attribute, so the field is filled from it.
  if (id != state->attributes.end()) state->id = id->second;
  if (!stored.private_data.empty()) {
    Result<zorvane::MetaMap> meta = zorvane::MetaFromJson(stored.private_data);
    if (meta.ok()) state->meta = std::move(*meta);
  }
  return state;
}

// Records what a provider call left behind. A null state or an empty id means the object is gone,
// and its entry is removed; this is how refreshes notice vanished objects and how destroys reach
// the state file.
Status LegacyRun::Store(const std::string& type, const std::string& name,
                        const std::shared_ptr<InstanceState>& state,
                        StateFile* state_file) const {
  if (!state || state->id.empty()) {
    state_file->Remove(type, name);
    return Status::Ok();
  }
  ZV_ASSIGN_OR_RETURN(const TypeSchema* schema, SchemaOf(type));
  ZV_ASSIGN_OR_RETURN(DynValue value, state->AttrsAsObjectValue(schema->type));
  // The JSON text is left empty here and filled by the encoding below, before the record is put
  // into the file.
  StoredResource stored{type, name, schema->version, "", zorvane::MetaToJson(state->meta)};
  ZV_ASSIGN_OR_RETURN(stored.state_json, EncodeJSON(value, schema->type));
  state_file->Put(std::move(stored));
  return Status::Ok();
}

Status LegacyRun::Refresh(StateFile* state) {
  // A copy, because Store adds and removes entries of the list while the loop runs.
  std::vector<StoredResource> stored = state->resources;
  for (const StoredResource& r : stored) {
    ZV_ASSIGN_OR_RETURN(std::shared_ptr<InstanceState> prior, StateOf(r));
    if (!prior) continue;
    zorvane::StateResult read = provider_->Refresh(Info(r.type, r.name), prior);
    // The first failure ends the refresh. Entries already read are updated in memory, but
    // RunLegacyVerb then returns without saving them.
    if (!read.status.ok()) return Status::Error(r.type + "." + r.name + ": " + read.status.message());
    ZV_RETURN_IF_ERROR(Store(r.type, r.name, read.state, state));
  }
  return Status::Ok();
}

// Brings one existing object under a declared resource. Nothing reaches the state until the
// import, the type check and the read have all succeeded.
Status LegacyRun::Import(const RunConfig& run, StateFile* state) {
  ZV_ASSIGN_OR_RETURN(ResourceSpec target, ImportTarget(run, *state, options_.import_address));
  const std::string address = target.type + "." + target.name;
  zorvane::InstanceInfo info = Info(target.type, target.name);
  zorvane::ImportResult imported = provider_->ImportState(info, options_.import_id);
  if (!imported.status.ok()) return Status::Error(address + ": " + imported.status.message());
  // This provider imports one object per identifier, of the type asked for.
  if (imported.states.size() != 1 || !imported.states[0] ||
      (!imported.states[0]->ephemeral.type.empty() &&
       imported.states[0]->ephemeral.type != target.type)) {
    return Status::Error(address + ": the import returned " +
                         std::to_string(imported.states.size()) + " objects, want one " +
                         target.type);
  }
  // The state stored is the one read back by this refresh, not the one ImportState returned, which
  // may hold little more than the id.
  zorvane::StateResult read = provider_->Refresh(info, imported.states[0]);
  if (!read.status.ok()) return Status::Error(address + ": " + read.status.message());
  // Without this test Store would take the missing object for a removal, and the import would
  // still be reported as complete.
  if (!read.state || read.state->id.empty()) {
    return Status::Error(address + ": the object " + options_.import_id +
                         " does not exist; nothing was imported");
  }
  ZV_RETURN_IF_ERROR(Store(target.type, target.name, read.state, state));
  ZV_RETURN_IF_ERROR(SaveStateFileAtomically(*state, options_.state_path));
  Print(address + ": import complete");
  return Status::Ok();
}

// Plans one declared resource without changing anything: validate its configuration, find its
// stored state, and let the provider compare the two. A blank mark in the result means the
// provider found no difference.
Result<LegacyRun::Change> LegacyRun::PlanOne(const ResourceSpec& declared, const StateFile& state) {
  Change c{&declared, declared.type, declared.name};
  ZV_ASSIGN_OR_RETURN(const TypeSchema* schema, SchemaOf(declared.type));
  ZV_ASSIGN_OR_RETURN(auto config, ConfigOf(schema->block, declared.attributes));
  std::string address = declared.type + "." + declared.name;
  ZV_RETURN_IF_ERROR(Validate(address, provider_->ValidateResource(declared.type, config)));
  for (const StoredResource& r : state.resources) {
    if (r.type == declared.type && r.name == declared.name) {
      ZV_ASSIGN_OR_RETURN(c.prior, StateOf(r));
    }
  }
  // With no stored entry `prior` is still null, which asks the provider for a create.
  zorvane::DiffResult diff = provider_->Diff(Info(declared.type, declared.name), c.prior, config);
  if (!diff.status.ok()) return Status::Error(address + ": " + diff.status.message());
  c.diff = diff.diff;
  if (zorvane::DiffEmpty(c.diff.get())) return c;
  // The missing prior is tested first, so a new object counts as a create even if its diff has
  // attributes that would force replacement.
  c.mark = !c.prior ? '+' : c.diff->RequiresNew() ? '!' : '~';
  return c;
}

void LegacyRun::Render(const Change& c) const {
  // Each choice is a format with exactly one %s, filled with the address below.
  const char* what = c.mark == '+'   ? "+ %s (create)"
                     : c.mark == '~' ? "~ %s (update in place)"
                     : c.mark == '!' ? "-/+ %s (replace)"
                                     : "- %s (destroy)";
  char line[512];
  // An address too long for the buffer is cut short in the printout.
  std::snprintf(line, sizeof line, what, (c.type + "." + c.name).c_str());
  Print(std::string("  ") + line);
  if (!c.diff) return;
  for (const auto& [key, a] : c.diff->attributes) {
    // A value not known yet is shown as such even when it is sensitive, since there is nothing to
    // hide; a known sensitive value is masked on both sides.
    std::string after = a.new_computed ? "(known after apply)"
                        : a.sensitive  ? "(sensitive)"
                                       : "\"" + a.new_value + "\"";
    std::string before = a.sensitive ? "(sensitive)" : "\"" + a.old_value + "\"";
    Print("      " + key + ": " + before + " => " + after +
          (a.requires_new ? " (forces replacement)" : ""));
  }
}

// Carries out one change and records its outcome in the in-memory state. A '-' ends after the
// first half, a '!' runs both halves, and '+' and '~' go straight to the final Apply with the
// planned diff.
Status LegacyRun::ApplyOne(const Change& c, StateFile* state) {
  zorvane::InstanceInfo info = Info(c.type, c.name);
  std::shared_ptr<InstanceDiff> diff = c.diff;
  std::shared_ptr<InstanceState> prior = c.prior;
  if (c.mark == '!' || c.mark == '-') {
    auto destroy = std::make_shared<InstanceDiff>();
    // A destroy is asked for with an otherwise empty diff that has just this flag set.
    destroy->destroy = true;
    zorvane::StateResult gone = provider_->Apply(info, prior, destroy);
    // Stored before the status is looked at, so that whatever a failed destroy reports as left
    // stays recorded.
    ZV_RETURN_IF_ERROR(Store(c.type, c.name, gone.state, state));
    if (!gone.status.ok()) return gone.status;
    if (c.mark == '-') return Status::Ok();
    // The replacement is planned afresh, as a create.
    ZV_ASSIGN_OR_RETURN(const TypeSchema* schema, SchemaOf(c.type));
    ZV_ASSIGN_OR_RETURN(auto config, ConfigOf(schema->block, c.declared->attributes));
    // The planned diff was computed against the old object, so it cannot describe a create from
    // nothing. A null prior makes the provider work out the full set of attributes.
    zorvane::DiffResult fresh = provider_->Diff(info, nullptr, config);
    ZV_RETURN_IF_ERROR(fresh.status);
    diff = fresh.diff;
    prior = nullptr;
  }
  zorvane::StateResult applied = provider_->Apply(info, prior, diff);
  // A partial state after a failure is kept, as the host must.
  ZV_RETURN_IF_ERROR(Store(c.type, c.name, applied.state, state));
  return applied.status;
}

// Builds the whole plan, prints it, and applies it if asked. An error while planning returns
// before any object is changed.
Status LegacyRun::PlanAndApply(const RunConfig& run, StateFile* state, bool destroy_all,
                               bool apply) {
  std::vector<Change> changes;
  // Destroys first, in reverse order of the state.
  for (auto it = state->resources.rbegin(); it != state->resources.rend(); ++it) {
    // With a, b and c in the state and a and c declared, only b is destroyed; with destroy_all the
    // order is c, b, a.
    bool wanted = false;
    for (const ResourceSpec& declared : run.resources)
      wanted |= declared.type == it->type && declared.name == it->name;
    if (wanted && !destroy_all) continue;
    Change c{nullptr, it->type, it->name};
    ZV_ASSIGN_OR_RETURN(c.prior, StateOf(*it));
    c.mark = '-';
    changes.push_back(std::move(c));
  }
  if (!destroy_all) {
    for (const ResourceSpec& declared : run.resources) {
      ZV_ASSIGN_OR_RETURN(Change c, PlanOne(declared, *state));
      if (c.mark != ' ') changes.push_back(std::move(c));
    }
  }
  // Each comparison adds 0 or 1. A replacement counts under "to replace" alone, not also as an add
  // and a destroy.
  int add = 0, change = 0, replace = 0, destroy = 0;
  for (const Change& c : changes) {
    Render(c);
    add += c.mark == '+';
    change += c.mark == '~';
    replace += c.mark == '!';
    destroy += c.mark == '-';
  }
  // The summary reads as the protocol-5 host's does.
  if (changes.empty()) {
    Print("No changes.");
  } else {
    Print("Plan: " + std::to_string(add) + " to add, " + std::to_string(change) +
          " to change, " + std::to_string(replace) + " to replace, " + std::to_string(destroy) +
          " to destroy.");
  }
  // For a plan the refreshed state stays in memory and the file on disk is left as it was.
  if (!apply) return Status::Ok();
  // Writes the refreshed state before the first change, so the file is brought up to date even
  // when the list of changes is empty.
  ZV_RETURN_IF_ERROR(SaveStateFileAtomically(*state, options_.state_path));
  for (const Change& c : changes) {
    Status applied = ApplyOne(c, state);
    // Saved after each change and before its status is tested, so a later failure does not lose
    // the record of objects already created or destroyed.
    ZV_RETURN_IF_ERROR(SaveStateFileAtomically(*state, options_.state_path));
    // The first failure stops the run; the changes after it are not attempted.
    if (!applied.ok()) return Status::Error(c.type + "." + c.name + ": " + applied.message());
  }
  Print("Apply complete: " + std::to_string(state->resources.size()) +
        " resources in the state.");
  return Status::Ok();
}

}  // namespace

// Chooses how far down the fixed sequence a verb goes. "schema" returns before the state file is
// read, and "import" needs a configured provider but no refresh of the other resources.
Status RunLegacyVerb(const LegacyRunOptions& options) {
  ZV_ASSIGN_OR_RETURN(RunConfig run, LoadRunConfig(options.run_path));
  LegacyRun legacy(options);
  ZV_RETURN_IF_ERROR(legacy.Start());
  if (options.verb == "schema") return legacy.Schema();
  ZV_ASSIGN_OR_RETURN(StateFile state, LoadStateFile(options.state_path));
  ZV_RETURN_IF_ERROR(legacy.Configure(run.provider));
  if (options.verb == "import") return legacy.Import(run, &state);
  ZV_RETURN_IF_ERROR(legacy.Refresh(&state));
  if (options.verb == "refresh") return SaveStateFileAtomically(state, options.state_path);
  // The two flags come out as false, false for "plan", false, true for "apply" and true, true for
  // "destroy".
  return legacy.PlanAndApply(run, &state, options.verb == "destroy", options.verb != "plan");
}

}  // namespace zv::zvhost
