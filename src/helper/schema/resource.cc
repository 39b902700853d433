// The operations of Resource: published schema, validation, diff, apply,
// refresh, data source reads, state versions and upgrades, and the
// internal consistency check.
#include "helper/schema/resource.h"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/valueshim/decimal.h"
#include "config/valueshim/flatmap.h"
#include "configschema/coerce_value.h"
#include "configschema/implied_type.h"
#include "dyn/json_value.h"
#include "helper/schema/diff.h"
#include "helper/schema/item_bounds.h"
#include "helper/schema/reserved_names.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/schema_map.h"
#include "helper/schema/set.h"
#include "helper/schema/validate.h"
#include "logging/plain.h"

namespace zv::schema {
namespace {

using zorvane::DiffResult;
using zorvane::InstanceDiff;
using zorvane::InstanceState;
using zorvane::StateResult;

constexpr const char* kSchemaVersionKey = "schema_version";

// Takes a status that may be OK and logs only a failure. Stored timeouts that can't be decoded
// don't stop the operation; it goes on with what the ResourceTimeout then holds.
void LogTimeoutDecodeError(const Status& s) {
  if (!s.ok()) logging::PlainLog("[ERR] Error decoding ResourceTimeout: " + s.message());
}

// The timeouts stored in a state's meta; empty when none are stored.
ResourceTimeout StateTimeouts(const InstanceState* state) {
  ResourceTimeout t;
  if (state != nullptr && state->meta.count(kTimeoutKey) != 0) {
    LogTimeoutDecodeError(t.StateDecode(state));
  }
  return t;
}

// The timeouts a configuration sets; decoding errors are the caller's.
Result<ResourceTimeout> ConfigTimeouts(const Resource& r, const zorvane::ResourceConfig* config) {
  ResourceTimeout t;
  const zorvane::ResourceConfig empty;
  Status s = t.ConfigDecode(r, config != nullptr ? *config : empty);
  if (!s.ok()) return Status::Error("[ERR] Error decoding timeout: " + s.message());
  return t;
}

// Formats attribute names for a message of InternalValidate: the names a and b become
// []string{"a", "b"}, and an empty list gives []string{}.
std::string DebugNames(const std::vector<std::string>& names) {
  std::string out = "[]string{";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "}";
}

// JSON text to a FlatValue: numbers become floats, null becomes absent.
FlatValue FromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return FlatValue::Bool(j.get<bool>());
    // Integers go through double as well: 7 reaches an upgrader as the float 7, and if left alone
    // ToJSON writes it out again as 7.0, which DecodeJSON then reads against the schema's type.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return FlatValue::Float(j.get<double>());
    case nlohmann::json::value_t::string: return FlatValue::String(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      FlatValue::List list;
      for (const auto& e : j) list.push_back(FromJSON(e));
      return FlatValue::MakeList(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      FlatValue::Map map;
      for (const auto& [k, v] : j.items()) map[k] = FromJSON(v);
      return FlatValue::MakeMap(std::move(map));
    }
    default: return FlatValue();
  }
}

// The way back from FromJSON, with two kinds that function doesn't produce: an integer is written
// as a JSON integer, and a set becomes an array, so its element codes are lost and have to be
// worked out again from the schema.
nlohmann::json ToJSON(const FlatValue& v) {
  switch (v.kind()) {
    case FlatValue::Kind::kAbsent: return nullptr;
    case FlatValue::Kind::kBool: return v.AsBool();
    case FlatValue::Kind::kInt: return v.AsInt();
    case FlatValue::Kind::kFloat: return v.AsFloat();
    case FlatValue::Kind::kString: return v.AsString();
    case FlatValue::Kind::kList: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : v.AsList()) a.push_back(ToJSON(e));
      return a;
    }
    case FlatValue::Kind::kMap: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : v.AsMap()) o[k] = ToJSON(e);
      return o;
    }
    case FlatValue::Kind::kSet: {
      nlohmann::json a = nlohmann::json::array();
      // A set value may hold a null pointer; it is written as an empty array, not as null.
      if (v.AsSet()) {
        for (const auto& e : SetOf(v)->List()) a.push_back(ToJSON(e));
      }
      return a;
    }
  }
  return nullptr;
}

// UpgradeState walks the list once, front to back, and raises its version by one after each match,
// so the upgraders have to stand in ascending order for a state to reach SchemaVersion.
Status ValidateStateUpgraders(const Resource& r) {
  int previous = -1;
  for (const StateUpgrader& u : r.StateUpgraders) {
    if (u.Version - previous > 1) {
      return Status::Error("missing schema version between " + std::to_string(previous) +
                           " and " + std::to_string(u.Version));
    }
    if (u.Version >= r.SchemaVersion) {
      return Status::Error("StateUpgrader version " + std::to_string(u.Version) +
                           " is >= current version " + std::to_string(r.SchemaVersion));
    }
    if (!u.Type.IsObject()) {
      return Status::Error("StateUpgrader " + std::to_string(u.Version) +
                           " type is not an object type");
    }
    if (!u.Upgrade) {
      return Status::Error("StateUpgrader " + std::to_string(u.Version) +
                           " missing StateUpgradeFunc");
    }
    previous = u.Version;
  }
  // The last upgrader has to produce the current version: with SchemaVersion 3 and a last upgrader
  // at 1, nothing leads from 2 to 3, and the message names 1 and 3. A resource without upgraders
  // passes.
  if (!r.StateUpgraders.empty() && previous != r.SchemaVersion - 1) {
    return Status::Error("missing StateUpgrader between " + std::to_string(previous) + " and " +
                         std::to_string(r.SchemaVersion));
  }
  return Status::Ok();
}

Status CheckReservedNames(const SchemaMap& m, bool (*reserved)(const std::string&, const Schema&)) {
  for (const auto& [name, s] : m) {
    if (s && reserved(name, *s)) return Status::Error(name + " is a reserved field name");
  }
  return Status::Ok();
}

// The Read hook over `state`; a state whose ID the hook cleared is gone.
StateResult ReadState(const Resource& r, std::shared_ptr<InstanceState> state,
                      const ResourceTimeout& timeouts, const Meta& meta,
                      const Cancellation* cancel, const Options& options) {
  std::shared_ptr<ResourceData> d =
      ResourceData::FromStateAndDiff(r.Schema, state, nullptr, options);
  d->SetTimeouts(timeouts);
  d->SetCallCancellation(cancel);
  Status s = r.Read ? r.Read(d.get(), meta) : Status::Ok();
  std::shared_ptr<InstanceState> result = d->State();
  if (result && result->id.empty()) result = nullptr;
  return {r.RecordCurrentSchemaVersion(result), WithReadError(s, *d), d->Warnings()};
}

StateResult RefreshState(const Resource& r, std::shared_ptr<InstanceState> state,
                         const Meta& meta, bool upgrade, const Cancellation* cancel,
                         const Options& options) {
  // A state with no ID names no object, so there is nothing to read: no hook is run and the caller
  // gets a null state.
  if (!state || state->id.empty()) return {nullptr, Status::Ok()};
  const ResourceTimeout timeouts = StateTimeouts(state.get());
  if (r.Exists) {
    std::shared_ptr<ResourceData> d =
        ResourceData::FromStateAndDiff(r.Schema, state, nullptr, options);
    d->SetTimeouts(timeouts);
    d->SetCallCancellation(cancel);
    Result<bool> exists = r.Exists(d.get(), meta);
    // On an error it isn't known whether the object exists, so the given state is returned and not
    // treated as gone. This return also guards the next line, which reads the result's value.
    if (Status s = WithReadError(exists.status(), *d); !s.ok()) return {state, s};
    if (!*exists) return {nullptr, Status::Ok()};
  }
  if (upgrade) {
    StateResult upgraded = r.UpgradeState(state, meta);
    if (!upgraded.status.ok()) return upgraded;
    if (!upgraded.state) return {nullptr, Status::Ok()};
    // The upgraded state carries no meta: the timeouts stay those decoded
    // from the state as stored.
    state = upgraded.state;
  }
  return ReadState(r, state, timeouts, meta, cancel, options);
}

}  // namespace

configschema::BlockPtr Resource::CoreConfigSchema() const {
  configschema::Block block = *schema::CoreConfigSchema(Schema);
  // The published schema has an ID even when the resource doesn't declare one. It is optional and
  // computed, so a configuration may leave it out. A declared "id" is kept as it is.
  if (block.attributes.count("id") == 0) {
    block.attributes["id"] = configschema::Attribute{
        .type = DynType::String(), .optional = true, .computed = true};
  }
  // The block is added only when the resource declares Timeouts and its schema hasn't taken the
  // name for an attribute or block. It lists just the operations given a duration: with Create and
  // Delete set, it has two optional strings.
  if (Timeouts && block.attributes.count(kTimeoutsConfigKey) == 0 &&
      block.block_types.count(kTimeoutsConfigKey) == 0) {
    configschema::Block timeouts;
    const std::pair<const char*, const std::optional<Duration>*> declared[] = {
        {kTimeoutCreate, &Timeouts->Create}, {kTimeoutRead, &Timeouts->Read},
        {kTimeoutUpdate, &Timeouts->Update}, {kTimeoutDelete, &Timeouts->Delete},
        {kTimeoutDefault, &Timeouts->Default}};
    for (const auto& [name, value] : declared) {
      if (value->has_value()) {
        timeouts.attributes[name] =
            configschema::Attribute{.type = DynType::String(), .optional = true};
      }
    }
    block.block_types[kTimeoutsConfigKey] = configschema::NestedBlock{
        .block = configschema::MakeBlock(std::move(timeouts)),
        .nesting = configschema::NestingMode::kSingle};
  }
  return configschema::MakeBlock(std::move(block));
}

WarningsAndErrors Resource::Validate(const zorvane::ResourceConfig& config,
                                     const Options& options) const {
  WarningsAndErrors out = schema::Validate(Schema, config, options);
  if (!DeprecationMessage.empty()) out.warnings.push_back(DeprecationMessage);
  return out;
}

std::shared_ptr<ResourceData> Resource::Data(std::shared_ptr<const InstanceState> state,
                                             const Options& options) const {
  std::shared_ptr<ResourceData> d =
      ResourceData::FromStateAndDiff(Schema, std::move(state), nullptr, options);
  // This accessor gets the resource's own timeouts, unlike those of Apply and Refresh, which use
  // what is stored in the diff or state.
  d->SetTimeouts(Timeouts ? *Timeouts : ResourceTimeout{});
  d->SetMeta({{kSchemaVersionKey, FlatValue::String(std::to_string(SchemaVersion))}});
  return d;
}

DiffResult Resource::Diff(std::shared_ptr<InstanceState> state,
                          std::shared_ptr<zorvane::ResourceConfig> config, const Meta& meta,
                          const Options& options) const {
  // Timeouts are decoded first: `config` is moved into schema::Diff below and can't be read
  // afterwards, and a bad timeout fails the plan before a diff is computed.
  Result<ResourceTimeout> timeouts = ConfigTimeouts(*this, config.get());
  if (!timeouts.ok()) return {nullptr, timeouts.status()};
  DiffResult r = schema::Diff(Schema, std::move(state), std::move(config), CustomizeDiff, meta,
                              /*handle_requires_new=*/true, options);
  if (!r.status.ok()) return r;
  if (!r.diff) {
    logging::PlainLog("[DEBUG] Instance Diff is nil in Diff()");
    return r;
  }
  // The timeouts travel in the diff's meta, where Apply looks for them under kTimeoutKey. A
  // failure to encode them is only logged, and the plan still goes out.
  if (Status s = timeouts->DiffEncode(r.diff.get()); !s.ok()) {
    logging::PlainLog("[ERR] Error encoding timeout to instance diff: " + s.message());
  }
  return r;
}

DiffResult Resource::SimpleDiff(std::shared_ptr<InstanceState> state,
                                std::shared_ptr<zorvane::ResourceConfig> config,
                                const Meta& meta, const Options& options) const {
  Result<ResourceTimeout> timeouts = ConfigTimeouts(*this, config.get());
  if (!timeouts.ok()) return {nullptr, timeouts.status()};
  DiffResult r = schema::Diff(Schema, state, std::move(config), CustomizeDiff, meta,
                              /*handle_requires_new=*/false, options);
  if (!r.status.ok()) return r;
  if (!r.diff) {
    logging::PlainLog("[DEBUG] Instance Diff is nil in SimpleDiff()");
    return r;
  }
  if (state) {
    // The plan states what it expects to find: the prior values.
    for (auto& [key, e] : r.diff->attributes) {
      auto prior = state->attributes.find(key);
      // Overwrites whatever the diff had put there. With a prior "a" and a planned "b", old_value
      // becomes "a"; a key the state doesn't have gets "".
      e.old_value = prior == state->attributes.end() ? "" : prior->second;
    }
  }
  if (Status s = timeouts->DiffEncode(r.diff.get()); !s.ok()) {
    logging::PlainLog("[ERR] Error encoding timeout to instance diff: " + s.message());
  }
  return r;
}

StateResult Resource::Apply(std::shared_ptr<InstanceState> state,
                            std::shared_ptr<InstanceDiff> diff, const Meta& meta,
                            const Cancellation* cancel, const Options& options) const {
  std::shared_ptr<ResourceData> d = ResourceData::FromStateAndDiff(Schema, state, diff, options);
  d->SetCallCancellation(cancel);
  ResourceTimeout timeouts;
  // The diff wins over the state, since Diff and SimpleDiff encode the timeouts of the planned
  // configuration into it; the state's are used when the diff has none.
  if (diff && diff->meta.count(kTimeoutKey) != 0) {
    LogTimeoutDecodeError(timeouts.DiffDecode(diff.get()));
  } else if (state && state->meta.count(kTimeoutKey) != 0) {
    LogTimeoutDecodeError(timeouts.StateDecode(state.get()));
  } else if (!state) {
    logging::PlainLog("[DEBUG] No meta timeoutkey found in Apply()");
  }
  d->SetTimeouts(timeouts);

  // Kept apart from `state`, which is replaced by an empty object when null, so that the error
  // returns below hand back just what the caller gave, null included.
  const std::shared_ptr<InstanceState> given = state;
  if (!state) state = std::make_shared<InstanceState>();

  const bool requires_new = zorvane::DiffRequiresNew(diff.get());
  // Both a destroy and a replacement pass through Delete; requires_new alone decides whether a
  // create follows. If a diff says both, the replacement path is taken.
  if ((diff && diff->GetDestroy()) || requires_new) {
    if (!state->id.empty()) {
      Status s = Delete ? Delete(d.get(), meta) : Status::Error("doesn't support delete");
      // The state is taken from the accessor, so what the hook had already changed before failing
      // is kept.
      if (!s.ok()) return {RecordCurrentSchemaVersion(d->State()), s};
      // A delete that acted on unreadable values may not have happened:
      // the prior state stays.
      if (s = d->ReadError(); !s.ok()) return {given, s};
      d->SetId("");
    }
    // A destroy ends here: the object is gone.
    if (!requires_new) return {nullptr, Status::Ok()};
    // A replacement creates the object anew, from nothing but the diff.
    d = ResourceData::FromStateAndDiff(Schema, nullptr, diff, options);
    d->SetTimeouts(timeouts);
    d->SetCallCancellation(cancel);
  }

  Status s;
  // The accessor's ID decides: empty means create, which covers a new object as well as a
  // replacement, whose accessor was just built without a state. MarkNewResource comes before the
  // hook so that the hook can see the mark.
  if (d->Id().empty()) {
    d->MarkNewResource();
    s = Create ? Create(d.get(), meta) : Status::Error("doesn't support create");
  } else {
    if (!Update) return {given, Status::Error("doesn't support update")};
    s = Update(d.get(), meta);
  }
  // The state goes back even when the hook failed, so that what it did
  // create is not lost.
  std::shared_ptr<InstanceState> result = RecordCurrentSchemaVersion(d->State());
  return {std::move(result), WithReadError(s, *d), d->Warnings()};
}

StateResult Resource::Refresh(std::shared_ptr<InstanceState> state, const Meta& meta,
                              const Cancellation* cancel, const Options& options) const {
  return RefreshState(*this, std::move(state), meta, /*upgrade=*/true, cancel, options);
}

StateResult Resource::RefreshWithoutUpgrade(std::shared_ptr<InstanceState> state,
                                            const Meta& meta, const Cancellation* cancel,
                                            const Options& options) const {
  return RefreshState(*this, std::move(state), meta, /*upgrade=*/false, cancel, options);
}

StateResult Resource::ReadDataApply(std::shared_ptr<InstanceDiff> diff, const Meta& meta,
                                    const Cancellation* cancel, const Options& options) const {
  std::shared_ptr<ResourceData> d = ResourceData::FromStateAndDiff(Schema, nullptr, diff, options);
  d->SetCallCancellation(cancel);
  Status s = Read ? Read(d.get(), meta) : Status::Ok();
  std::shared_ptr<InstanceState> result = RecordCurrentSchemaVersion(d->State());
  return {std::move(result), WithReadError(s, *d)};
}

std::pair<bool, int> Resource::CheckSchemaVersion(const InstanceState* state) const {
  std::string text = "0";
  if (state != nullptr) {
    auto it = state->meta.find(kSchemaVersionKey);
    // Only the string form counts: anything else was not written here.
    if (it != state->meta.end() && it->second.IsString()) text = it->second.AsString();
  }
  // Text that isn't a number, or lies outside the 32-bit range, counts as version 0. A state with
  // "2" under SchemaVersion 3 and no upgraders gives {true, 2}.
  Result<int64_t> parsed = ParseDecimalInt(text);
  const int version = parsed.ok() && *parsed >= INT32_MIN && *parsed <= INT32_MAX
                          ? static_cast<int>(*parsed)
                          : 0;
  // With upgraders present, MigrateState answers only for versions below the first of them; the
  // rest belongs to the upgraders.
  const int limit = StateUpgraders.empty() ? SchemaVersion : StateUpgraders.front().Version;
  return {version < limit, version};
}

std::shared_ptr<InstanceState> Resource::RecordCurrentSchemaVersion(
    std::shared_ptr<InstanceState> state) const {
  // Version 0 isn't written, which reads back the same, as CheckSchemaVersion takes a missing
  // entry for 0. The state is changed in place, so other holders of the pointer see the new entry.
  if (state && SchemaVersion > 0) {
    state->meta[kSchemaVersionKey] = FlatValue::String(std::to_string(SchemaVersion));
  }
  return state;
}

StateResult Resource::UpgradeState(std::shared_ptr<InstanceState> state, const Meta& meta) const {
  auto [needs_migration, version] = CheckSchemaVersion(state.get());
  const bool migrate = needs_migration && MigrateState;
  if (migrate) {
    StateResult migrated = MigrateState(version, state, meta);
    state = migrated.state;
    if (!migrated.status.ok()) return migrated;
  }
  // Without upgraders the state keeps its flat form; the conversion through JSON below is done for
  // the upgraders alone.
  if (StateUpgraders.empty()) return {state, Status::Ok()};
  // A migrated state stands where the upgraders begin.
  if (migrate) version = StateUpgraders.front().Version;

  const configschema::BlockPtr block = CoreConfigSchema();
  DynType type = configschema::ImpliedType(block);
  // The flat attributes have to be decoded with the type they were written under, which is the
  // Type of the upgrader for that version. When none matches, for instance because the state is
  // already current, the type of the present schema is used.
  for (const StateUpgrader& u : StateUpgraders) {
    if (u.Version == version) type = u.Type;
  }
  Result<DynValue> value = zorvane::AttrsAsObjectValue(state.get(), type);
  if (!value.ok()) return {nullptr, value.status()};
  Result<FlatValue::Map> raw = StateValueToJSONMap(*value, type);
  if (!raw.ok()) return {nullptr, raw.status()};
  FlatValue::Map m = *std::move(raw);
  for (const StateUpgrader& u : StateUpgraders) {
    // One pass is enough for an ascending list: a state at version 1 with upgraders 0, 1 and 2
    // skips 0, runs 1, becomes 2, runs 2 and ends at 3.
    if (u.Version != version) continue;
    // The map is moved into the hook and refilled from its result. After an error there is no map
    // left to return, so the caller gets a null state.
    Result<FlatValue::Map> upgraded = u.Upgrade(std::move(m), meta);
    if (!upgraded.ok()) return {nullptr, upgraded.status()};
    m = *std::move(upgraded);
    ++version;
  }
  Result<DynValue> result = JSONMapToStateValue(m, *block);
  if (!result.ok()) return {nullptr, result.status()};
  Result<std::shared_ptr<InstanceState>> shimmed = ShimInstanceStateFromValue(*result);
  if (!shimmed.ok()) return {nullptr, shimmed.status()};
  return {*shimmed, Status::Ok()};
}

Result<std::shared_ptr<InstanceState>> Resource::ShimInstanceStateFromValue(
    const DynValue& value) const {
  std::optional<FlatMap> flat = valueshim::FlatmapValueFromDyn(value);
  auto state = std::make_shared<InstanceState>();
  if (flat) {
    auto id = flat->find("id");
    // The ID is copied out before the map is moved away on the next line; it also stays among the
    // attributes.
    if (id != flat->end()) state->id = id->second;
    state->attributes = *std::move(flat);
  }
  state->meta[kSchemaVersionKey] = FlatValue::Int(SchemaVersion);
  // Read back through an accessor, so that set elements are keyed by this
  // layer's own codes rather than by their positions in the value.
  std::shared_ptr<ResourceData> d = ResourceData::FromStateAndDiff(Schema, state, nullptr);
  std::shared_ptr<InstanceState> rebuilt = d->State();
  // A value that does not read as its attribute's type would be dropped.
  ZV_RETURN_IF_ERROR(d->ReadError());
  if (!rebuilt) return std::make_shared<InstanceState>();
  return rebuilt;
}

Status Resource::InternalValidate(const SchemaMap* top, bool writable) const {
  if (!writable) {
    if (Create || Update || Delete) {
      return Status::Error("must not implement Create, Update or Delete");
    }
    if (CustomizeDiff) return Status::Error("cannot implement CustomizeDiff");
  }
  // A record with a Create or Read hook counts as top-level and replaces `top` with its own
  // schema. One with neither keeps the caller's `top` and skips the checks on required hooks and
  // reserved names.
  const bool top_level = Create || Read;
  if (top_level && writable) {
    // Without Update, an attribute the user can set must force a replacement, or a change to it
    // could not be carried out. A Computed attribute is exempt here even when it is also Optional.
    if (!Update) {
      std::vector<std::string> updatable;
      for (const auto& [name, s] : Schema) {
        if (s && !s->ForceNew && !s->Computed) updatable.push_back(name);
      }
      if (!updatable.empty()) {
        return Status::Error("No Update defined, must set ForceNew on: " + DebugNames(updatable));
      }
    } else {
      // The opposite case: with Update there must be an attribute that can change in place. One
      // that is both Optional and Computed counts, though the check above exempts it. An empty
      // schema fails too.
      bool any_updatable = false;
      for (const auto& [name, s] : Schema) {
        if (s && !s->ForceNew && !s->ComputedOnly()) any_updatable = true;
      }
      if (!any_updatable) {
        return Status::Error("All fields are ForceNew or Computed w/out Optional, Update is superfluous");
      }
    }
    top = &Schema;
    if (!Read) return Status::Error("Read must be implemented");
    if (!Delete) return Status::Error("Delete must be implemented");
    ZV_RETURN_IF_ERROR(CheckReservedNames(Schema, &IsReservedResourceFieldName));
  }
  ZV_RETURN_IF_ERROR(ValidateStateUpgraders(*this));
  if (top_level && !writable) {
    top = &Schema;
    ZV_RETURN_IF_ERROR(CheckReservedNames(Schema, &IsReservedDataSourceFieldName));
  }
  return schema::InternalValidate(Schema, top);
}

Result<FlatValue::Map> StateValueToJSONMap(const DynValue& value, const DynType& type) {
  // Going through JSON text leaves the upgraders with plain kinds only: bools, floats, strings,
  // lists and maps, with null as absent. A null object gives an empty map, so they need not handle
  // it separately.
  Result<std::string> json = EncodeJSON(value, type);
  if (!json.ok()) return json.status();
  try {
    FlatValue decoded = FromJSON(nlohmann::json::parse(*json));
    if (decoded.IsMap()) return decoded.AsMap();
    if (decoded.IsAbsent()) return FlatValue::Map();
    return Status::Error("state value is not an object");
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(std::string("decoding state JSON: ") + e.what());
  }
}

Result<DynValue> JSONMapToStateValue(const FlatValue::Map& m, const configschema::Block& block) {
  // Refused before the round trip below, whose cost grows with every
  // element.
  ZV_RETURN_IF_ERROR(CheckItemBounds(block, m));
  std::string json;
  try {
    // dump() throws on a string that is not valid UTF-8, which an upgrader could have put in the
    // map; the handler turns that into a Status.
    json = ToJSON(FlatValue::MakeMap(m)).dump();
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(std::string("encoding state JSON: ") + e.what());
  }
  // Decoding against the schema's implied type settles what JSON leaves open, such as whether an
  // array is a list or a set. CoerceValue then fits the value to the block.
  Result<DynValue> value = DecodeJSON(json, configschema::ImpliedType(block));
  if (!value.ok()) return value.status();
  return configschema::CoerceValue(block, *value);
}

}  // namespace zv::schema
