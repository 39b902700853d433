/*
 * Serves the host's plugin protocol calls with a provider written against the helper schema. A
 * typical call runs its Impl function inside Guarded or GuardedLarge: the Impl looks up the type,
 * decodes msgpack into a DynValue, turns that into the flat state or raw configuration the helper
 * layer works on, calls the provider and encodes the result. A failure is appended to the
 * response's diagnostics and ends the Impl early, while the gRPC status stays OK. Plan and apply
 * are tied together by private data: the plan stores the diff's meta and NewExtra values there,
 * and the apply merges them into a diff it rebuilds from the prior and planned values. Type
 * schemas are cached for the whole process and shared by concurrent calls.
 */
#include "helper/plugin/grpc_provider.h"

#include <malloc.h>

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/deferred_work.h"
#include "config/valueshim/config_value.h"
#include "config/valueshim/equivalent.h"
#include "config/valueshim/flatmap.h"
#include "config/valueshim/requires_replace.h"
#include "configschema/coerce_value.h"
#include "configschema/implied_type.h"
#include "dyn/msgpack.h"
#include "dyn/text.h"
#include "helper/plugin/config_nulls.h"
#include "helper/plugin/normalize.h"
#include "helper/plugin/set_unknowns.h"
#include "helper/plugin/state_upgrade.h"
#include "helper/plugin/strip.h"
#include "helper/schema/diff.h"
#include "helper/schema/item_bounds.h"
#include "helper/schema/schema_map.h"
#include "logging/plain.h"
#include "plugin/convert/diagnostics.h"
#include "plugin/convert/schema.h"
#include "zorvane/meta_json.h"
#include "zorvane/instance_info.h"
#include "zorvane/resource_config.h"

namespace zv::helper_plugin {

namespace {

using convert::AppendProtoDiag;
using convert::Diagnostics;
using zorvane::InstanceDiff;
using zorvane::InstanceInfo;
using zorvane::InstanceState;
using zorvane::MetaMap;

// The key of the planned private data that carries the diff's NewExtra
// values from plan to apply.
constexpr char kNewExtraKey[] = "_new_extra_shim";

// Ends the enclosing call with the failure appended to `diags`.
#define ZV_DIAG_RETURN_IF_ERROR(diags, expr) \
  do {                                       \
    ::zv::Status zv_s_ = (expr);             \
    if (!zv_s_.ok()) {                       \
      AppendProtoDiag((diags), zv_s_);       \
      return;                                \
    }                                        \
  } while (0)

// Puts the value of a Result into `lhs`, which may be a declaration or an existing variable, or
// appends the failure and returns. It expands to several statements so that a declared `lhs` stays
// in scope, and therefore can't be the sole body of an unbraced `if`. The line number in the
// temporary's name keeps several uses in one function apart. The enclosing function must return
// void.
#define ZV_DIAG_ASSIGN_OR_RETURN(diags, lhs, expr)                 \
  auto ZV_CONCAT_(zv_r_, __LINE__) = (expr);                       \
  if (!ZV_CONCAT_(zv_r_, __LINE__).ok()) {                         \
    AppendProtoDiag((diags), ZV_CONCAT_(zv_r_, __LINE__).status()); \
    return;                                                        \
  }                                                                \
  lhs = std::move(ZV_CONCAT_(zv_r_, __LINE__)).value()

// A resource type or data source with its published block.
struct TypeSchema {
  std::shared_ptr<const schema::Resource> resource;
  configschema::BlockPtr block;
  // Derived from `block`, and the two must stay in step: values are decoded and encoded by `type`
  // but checked and shimmed by `block`.
  DynType type;
};

// The published block of `resource`, built on its first use and kept for
// the life of the process. A Resource is immutable once made, so its block
// and implied type never change; without the cache every call would rebuild
// both from the helper schema. The cache holds a reference to each resource,
// so a key's address is never reused by another.
TypeSchema CachedTypeSchema(const std::shared_ptr<const schema::Resource>& resource) {
  static std::mutex mu;  // guards cache
  // Never deleted, so a call still running while the process exits can't find the map destroyed.
  static auto* cache = new std::map<const schema::Resource*, TypeSchema>();
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache->find(resource.get());
    if (it != cache->end()) return it->second;
  }
  // Built outside the lock: two first calls may both build, and the first to
  // store wins; the results are equal.
  configschema::BlockPtr block = resource->CoreConfigSchema();
  // Must be computed before `block` is moved into the cache entry below.
  DynType type = configschema::ImpliedType(block);
  std::lock_guard<std::mutex> lock(mu);
  // emplace leaves an existing entry alone, so a thread that lost the race returns the winner's
  // entry and drops what it built.
  auto [it, inserted] =
      cache->emplace(resource.get(), TypeSchema{resource, std::move(block), std::move(type)});
  return it->second;
}

// Finds `name` in one of the provider's tables and returns its cached schema. An entry with a null
// pointer counts as unknown, just like a missing one. `what` only words the error.
Result<TypeSchema> LookupType(const schema::ResourceMap& table, const std::string& name,
                              std::string_view what) {
  auto it = table.find(name);
  if (it == table.end() || !it->second) {
    return Status::Error("unknown " + std::string(what) + " " + QuoteText(name));
  }
  return CachedTypeSchema(it->second);
}

// Resources and data sources have separate tables, so the same name may stand in both with
// different schemas; a caller has to pick the lookup that fits its request.
Result<TypeSchema> LookupResource(const schema::Provider& p, const std::string& name) {
  return LookupType(p.ResourcesMap, name, "resource type");
}

Result<TypeSchema> LookupDataSource(const schema::Provider& p, const std::string& name) {
  return LookupType(p.DataSourcesMap, name, "data source");
}

// Decodes without checking element bounds. The provider's own configuration comes straight here
// because it has a block and type but no TypeSchema. `present` is the message's has_ flag, which
// tells a field that was not sent from one sent empty; `field` names it in the error.
Result<DynValue> Decode(bool present, const zvplugin5::DynamicValue& value, const DynType& type,
                        std::string_view field) {
  if (!present) return Status::Error("missing " + std::string(field));
  return DecodeMsgpack(value.msgpack(), type);
}

// A value of a resource type or data source: decoded, then held to the
// element bounds of its block before anything costlier is done with it.
Result<DynValue> Decode(bool present, const zvplugin5::DynamicValue& value, const TypeSchema& ts,
                        std::string_view field) {
  ZV_ASSIGN_OR_RETURN(DynValue decoded, Decode(present, value, ts.type, field));
  ZV_RETURN_IF_ERROR(schema::CheckItemBounds(*ts.block, decoded));
  return decoded;
}

// `out` is written only once the encoding has succeeded, so a value already in the response
// survives a failure here. ApplyResourceChangeImpl relies on this to keep the prior state.
Status Encode(const DynValue& value, const DynType& type, zvplugin5::DynamicValue* out) {
  ZV_ASSIGN_OR_RETURN(std::string bytes, EncodeMsgpack(value, type));
  out->set_msgpack(std::move(bytes));
  return Status::Ok();
}

// The helper layer reads configuration as a raw tree, which needs a known
// object at the top; the host never sends anything else.
Result<std::shared_ptr<zorvane::ResourceConfig>> ShimConfig(const DynValue& value,
                                                            const configschema::Block& block) {
  if (!value.IsKnown()) return Status::Error("the configuration is wholly unknown");
  return zorvane::NewResourceConfigShimmed(value, block);
}

// Private data from the host: empty means none.
Result<MetaMap> ParsePrivate(const std::string& bytes) {
  if (bytes.empty()) return MetaMap();
  return zorvane::MetaFromJson(bytes);
}

// The warnings a hook left, as warning diagnostics.
void AppendWarnings(Diagnostics* diags, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) AppendProtoDiag(diags, std::string_view(warning));
}

// Adds the provider's findings and returns nothing, so validation errors don't stop the caller:
// PrepareProviderConfigImpl still encodes its configuration after them.
void AppendValidation(Diagnostics* diags, const zorvane::ValidateResult& result) {
  AppendProtoDiag(diags, convert::WarnsAndErrsToProto(result.warnings, result.errors));
}

// Runs `fn` so that no exception leaves the call: one escaping from the
// provider's code becomes an error diagnostic.
template <typename Fn>
grpc::Status Guarded(Diagnostics* diags, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    AppendProtoDiag(diags, Status::Error(std::string("internal error: ") + e.what()));
  } catch (...) {
    AppendProtoDiag(diags, Status::Error("internal error"));
  }
  // OK even after an exception: the host learns of the failure from the diagnostics. Whatever `fn`
  // had put into the response before the throw is sent along with them.
  return grpc::Status::OK;
}

// Requests from this size on are followed by a trim of the heap.
constexpr size_t kTrimAfterBytes = 1 << 20;

// Guarded, for calls whose request may carry large values: after a large
// request the heap's free memory goes back to the system. Handling such a
// request frees hundreds of megabytes of small blocks, which the allocator
// would otherwise keep resident for the life of the process.
//
// From the first such request on, blocks of a megabyte or more (the request's
// and the response's values, the element vectors of long collections) are
// mapped on their own and given back as soon as they are freed, even when
// that happens after the trim. Without the fixed threshold the allocator
// raises it after the first large block it frees, and the following ones
// then stay on the heap.
//
// Both the freeing of what a large call built (it releases its values with
// ReleasedAtExit) and the trim wait until the answer is on its way, when the
// server runs the call's DeferredWork. A small call frees before answering,
// as handing that to another thread would cost more than it saves.
template <typename Fn>
grpc::Status GuardedLarge(const google::protobuf::MessageLite& req, Diagnostics* diags,
                          Fn&& fn) {
  // The choice depends on the request alone. A small request with a large answer, such as an
  // import by id, takes the short path.
  if (req.ByteSizeLong() < kTrimAfterBytes) {
    // Gives this block a DeferredWork of its own, so what the call hands over for later release is
    // dealt with when the block ends, before the answer is sent.
    DeferredWork now;
    return Guarded(diags, std::forward<Fn>(fn));
  }
  // A static initializer runs once, even when several large calls arrive together. The setting
  // applies to the whole process, the provider's code included.
  static const bool kFixed = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfterBytes)) != 0;
  (void)kFixed;
  grpc::Status status = Guarded(diags, std::forward<Fn>(fn));
  // Queued after `fn` has returned, and so after its ReleasedAtExit objects have gone out of
  // scope. A trim made while those values were still held would find little to give back.
  DeferredWork::Defer([] { malloc_trim(0); });
  return status;
}

// --- Schema and configuration calls.

void GetSchemaImpl(schema::Provider& p, zvplugin5::GetProviderSchema::Response* resp) {
  zvplugin5::Schema* provider = resp->mutable_provider();
  // The provider's own configuration is published with a fixed version; only the entries of the
  // two tables carry a SchemaVersion.
  provider->set_version(0);
  *provider->mutable_block() = convert::ConfigSchemaToProto(schema::CoreConfigSchema(p.Schema));
  auto fill = [](const schema::ResourceMap& table,
                 google::protobuf::Map<std::string, zvplugin5::Schema>* out) {
    for (const auto& [name, r] : table) {
      // Left out of the published schema, in line with LookupType, which reports a null entry as
      // unknown.
      if (!r) continue;
      zvplugin5::Schema& s = (*out)[name];
      // The block is built directly from the resource here, which doesn't fill the cache; the
      // first later call that names the type builds it once more through CachedTypeSchema.
      s.set_version(r->SchemaVersion);
      *s.mutable_block() = convert::ConfigSchemaToProto(r->CoreConfigSchema());
    }
  };
  fill(p.ResourcesMap, resp->mutable_resource_schemas());
  fill(p.DataSourcesMap, resp->mutable_data_source_schemas());
}

// Fills null top-level attributes from their schema defaults; warnings and
// the failure that stops the pass are appended to `diags`.
Result<DynValue> ApplyDefaults(const schema::SchemaMap& table, const DynValue& config,
                               Diagnostics* diags) {
  return Transform(config, [&](const DynPath& path, const DynValue& v) -> Result<DynValue> {
    // A top-level attribute has a path of exactly one attribute step. A null at `rule[0].port` has
    // three steps and is passed through, as is anything that already has a value.
    if (path.size() != 1 || path[0].kind != PathStep::Kind::kAttribute || !v.IsNull()) return v;
    const std::string& name = path[0].name;
    auto it = table.find(name);
    if (it == table.end() || !it->second) return v;
    const schema::Schema& s = *it->second;
    // A default filled in here would make a deprecated or removed attribute look as if the
    // configuration had set it, since validation runs on the filled value.
    if (!s.Deprecated.empty() || !s.Removed.empty()) return v;
    Result<FlatValue> def = s.DefaultValue();
    if (!def.ok()) {
      Status err = Status::Error("error getting default for " + QuoteText(name) + ": " +
                                 def.status().message());
      AppendProtoDiag(diags, err);
      return err;
    }
    // No default at all: the attribute stays null.
    if (def->IsAbsent()) return v;
    DynValue value = valueshim::DynValueFromConfigValue(*def);
    // `v` has the attribute's type and `value` the default's own. An empty string given as the
    // default of a bool becomes false, with a message that names the attribute; other defaults go
    // to Convert as they are.
    if (v.type() == DynType::Bool() && value.IsKnown() && !value.IsNull() &&
        value.type() == DynType::String() && value.AsString().empty()) {
      AppendProtoDiag(diags, "provider set empty string as default value for bool " + name);
      value = DynValue::Bool(false);
    }
    // The default has whatever type its FlatValue gave it, such as a string for a number
    // attribute. It has to be brought to the attribute's type, or the object would no longer match
    // the type it is encoded with.
    Result<DynValue> converted = Convert(value, v.type());
    if (!converted.ok()) {
      Status err = Status::Error("error setting default for " + QuoteText(name) + ": " +
                                 converted.status().message());
      AppendProtoDiag(diags, err);
      return err;
    }
    return *converted;
  });
}

// Fills defaults, coerces, rejects null list elements, validates and returns the result. The
// defaults have to come first so that the provider validates the same configuration the host gets
// back.
void PrepareProviderConfigImpl(schema::Provider& p,
                               const zvplugin5::PrepareProviderConfig::Request& req,
                               zvplugin5::PrepareProviderConfig::Response* resp) {
  Diagnostics* diags = resp->mutable_diagnostics();
  configschema::BlockPtr block = schema::CoreConfigSchema(p.Schema);
  DynType type = configschema::ImpliedType(block);
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue config,
                           Decode(req.has_config(), req.config(), type, "config"));
  Result<DynValue> defaulted = ApplyDefaults(p.Schema, config, diags);
  if (!defaulted.ok()) return;  // the failure is among the diagnostics already
  // Replaces the decoded value: the null check, the validation and the encoding below all work on
  // the defaulted and coerced configuration.
  ZV_DIAG_ASSIGN_OR_RETURN(diags, config, configschema::CoerceValue(block, *defaulted));
  Diagnostics nulls = ValidateConfigNulls(config);
  if (!nulls.empty()) {
    AppendProtoDiag(diags, nulls);
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto shimmed, ShimConfig(config, *block));
  AppendValidation(diags, p.Validate(shimmed));
  // Reached after validation errors too, so the response can hold both errors and a prepared
  // configuration.
  ZV_DIAG_RETURN_IF_ERROR(diags, Encode(config, type, resp->mutable_prepared_config()));
}

// Answers with diagnostics only. Null list elements are not looked for here;
// PlanResourceChangeImpl does that on the proposed state.
void ValidateResourceTypeConfigImpl(schema::Provider& p,
                                    const zvplugin5::ValidateResourceTypeConfig::Request& req,
                                    zvplugin5::ValidateResourceTypeConfig::Response* resp) {
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupResource(p, req.type_name()));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue config,
                           Decode(req.has_config(), req.config(), ts, "config"));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto shimmed, ShimConfig(config, *ts.block));
  // Both values stay usable until the function returns; only their freeing is handed over.
  // Declared ahead of the provider call so that it also covers an exception thrown there.
  ReleasedAtExit released(config, shimmed);
  AppendValidation(diags, p.ValidateResource(req.type_name(), shimmed));
}

// Unlike the check for resources, this one reports null list elements itself and then stops, so
// the provider's validation never sees a configuration that holds them.
void ValidateDataSourceConfigImpl(schema::Provider& p,
                                  const zvplugin5::ValidateDataSourceConfig::Request& req,
                                  zvplugin5::ValidateDataSourceConfig::Response* resp) {
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupDataSource(p, req.type_name()));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue config,
                           Decode(req.has_config(), req.config(), ts, "config"));
  Diagnostics nulls = ValidateConfigNulls(config);
  if (!nulls.empty()) {
    AppendProtoDiag(diags, nulls);
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto shimmed, ShimConfig(config, *ts.block));
  AppendValidation(diags, p.ValidateDataSource(req.type_name(), shimmed));
}

// Uses the configuration as sent. No defaults are filled in here, as that is the work of
// PrepareProviderConfigImpl.
void ConfigureImpl(schema::Provider& p, const zvplugin5::Configure::Request& req,
                   zvplugin5::Configure::Response* resp, const Cancellation* cancel) {
  Diagnostics* diags = resp->mutable_diagnostics();
  configschema::BlockPtr block = schema::CoreConfigSchema(p.Schema);
  DynType type = configschema::ImpliedType(block);
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue config,
                           Decode(req.has_config(), req.config(), type, "config"));
  // Set before the provider's Configure runs, so that its code can already read the version. It is
  // set even if the null check below ends the call.
  p.SetZorvaneVersion(req.zorvane_version());
  Diagnostics nulls = ValidateConfigNulls(config);
  if (!nulls.empty()) {
    AppendProtoDiag(diags, nulls);
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto shimmed, ShimConfig(config, *block));
  ZV_DIAG_RETURN_IF_ERROR(diags, p.Configure(shimmed, cancel));
}

// --- Upgrade and refresh.

void UpgradeResourceStateImpl(schema::Provider& p,
                              const zvplugin5::UpgradeResourceState::Request& req,
                              zvplugin5::UpgradeResourceState::Response* resp) {
  // Stored state arrives as a flatmap or as JSON. A flatmap is first turned into an object, after
  // which both forms go through the same JSON upgrade, clean-up and conversion to the current
  // type.
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupResource(p, req.type_name()));
  const schema::Resource& resource = *ts.resource;
  const schema::Meta meta = p.Meta();
  // The upgraders take an int. A plain cast would typically wrap, turning 4294967297 into version
  // 1 and starting the upgrade at the wrong step.
  if (req.version() < INT32_MIN || req.version() > INT32_MAX) {
    AppendProtoDiag(diags, Status::Error("state version " + std::to_string(req.version()) +
                                         " is out of range"));
    return;
  }
  int version = static_cast<int>(req.version());
  const zvplugin5::RawState& raw = req.raw_state();
  FlatValue::Map object;
  // The flatmap wins if both forms are filled; the JSON is then not read.
  if (raw.flatmap_size() > 0) {
    FlatMap flat(raw.flatmap().begin(), raw.flatmap().end());
    ZV_DIAG_ASSIGN_OR_RETURN(diags, UpgradedFlatmap upgraded,
                             UpgradeFlatmapState(version, flat, resource, meta));
    object = std::move(upgraded.object);
    // The flatmap upgrade may have moved the state on by some versions. The JSON upgrade has to
    // continue from where it ended, or steps already taken would run again.
    version = upgraded.version;
  } else if (!raw.json().empty()) {
    ZV_DIAG_ASSIGN_OR_RETURN(diags, object, ParseJSONObject(raw.json()));
  } else {
    // With neither form present the call ends without an error and without an upgraded state.
    logging::PlainLog("[DEBUG] no state provided to upgrade");
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, object,
                           UpgradeJsonState(version, std::move(object), resource, meta));
  FlatValue whole = FlatValue::MakeMap(std::move(object));
  // Alters `whole` in place, guided by the current type, so it must run before the map is read for
  // the conversion below.
  RemoveAttributes(whole, ts.type);
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue value,
                           schema::JSONMapToStateValue(whole.AsMap(), *ts.block));
  ZV_DIAG_RETURN_IF_ERROR(diags, Encode(value, ts.type, resp->mutable_upgraded_state()));
}

// Takes the prior value through the flat InstanceState to the provider and back. The result is
// then adjusted against the prior value, so `prior` has to stay alive and unchanged until the end.
void ReadResourceImpl(schema::Provider& p, const zvplugin5::ReadResource::Request& req,
                      zvplugin5::ReadResource::Response* resp, const Cancellation* cancel) {
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupResource(p, req.type_name()));
  ZV_DIAG_ASSIGN_OR_RETURN(
      diags, DynValue prior,
      Decode(req.has_current_state(), req.current_state(), ts, "current_state"));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto state, ts.resource->ShimInstanceStateFromValue(prior));
  // Each of these guards is declared as soon as its values exist, so that the early returns below
  // defer the freeing as well.
  ReleasedAtExit released_prior(prior, state);
  zorvane::StateResult refreshed = ts.resource->RefreshWithoutUpgrade(state, p.Meta(), cancel);
  ReleasedAtExit released_refreshed(refreshed);
  // Appended before the status is checked, so a refresh that fails still delivers its warnings.
  AppendWarnings(diags, refreshed.warnings);
  ZV_DIAG_RETURN_IF_ERROR(diags, refreshed.status);
  std::shared_ptr<InstanceState> new_state = refreshed.state;
  // A missing state or an empty id means the object is gone. The host is told so by a null of the
  // resource's type, not by an empty response.
  if (!new_state || new_state->id.empty()) {
    ZV_DIAG_RETURN_IF_ERROR(
        diags, Encode(DynValue::Null(ts.type), ts.type, resp->mutable_new_state()));
    return;
  }
  // The conversion reads only the attributes, so the id, kept in a field of its own, has to be
  // copied there first.
  new_state->attributes["id"] = new_state->id;
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue value,
                           valueshim::DynValueFromFlatmap(new_state->attributes, ts.type));
  ReleasedAtExit released_value(value, new_state);
  // A value rebuilt from flat attributes is adjusted to the one the host already has. The last
  // argument is false here and in the plan, and true in the apply.
  value = NormalizeNullValues(value, prior, false);
  value = CopyTimeoutValues(value, prior);
  ZV_DIAG_RETURN_IF_ERROR(diags, Encode(value, ts.type, resp->mutable_new_state()));
}

// --- Planning.

// The diff's meta, plus the NewExtra values by flat key.
std::string PlannedPrivate(const InstanceDiff& diff) {
  // Works on a copy, so the diff keeps its own meta. If attribute `a` has the new_extra value x,
  // the result holds the meta's entries plus `_new_extra_shim` with the object {a: x}.
  MetaMap meta = diff.meta;
  FlatValue::Map extra;
  for (const auto& [key, attr] : diff.attributes) {
    if (!attr.new_extra.IsAbsent()) extra.emplace(key, attr.new_extra);
  }
  // Written even when no attribute has such a value. It replaces an entry of the same key that the
  // meta may still carry from an earlier apply, since MergePrivate leaves the key in place.
  meta[kNewExtraKey] = FlatValue::MakeMap(std::move(extra));
  return zorvane::MetaToJson(meta);
}

// Tests from the outside in, because `id` can be asked for only on a known, non-null object that
// has it. A value that fails one of the outer tests counts as having no id.
bool IdNullOrUnknown(const DynValue& planned) {
  if (planned.IsNull() || !planned.IsKnown()) return true;
  if (!planned.type().IsObject() || !planned.type().HasAttribute("id")) return true;
  DynValue id = planned.GetAttr("id");
  return id.IsNull() || !id.IsKnown();
}

// Plans by a detour: the provider diffs the prior state against the proposed one, the diff is
// applied to the prior flat attributes, and the outcome is converted back and adjusted. The order
// of the adjustments matters, since each works on the result of the one before. Two shortcuts send
// bytes back as they came: a destroy returns the proposed state, and an empty diff returns the
// prior state.
void PlanResourceChangeImpl(schema::Provider& p, const zvplugin5::PlanResourceChange::Request& req,
                            zvplugin5::PlanResourceChange::Response* resp) {
  // Set ahead of the first possible return, so that every answer carries it, failures included.
  resp->set_legacy_type_system(true);
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupResource(p, req.type_name()));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue prior,
                           Decode(req.has_prior_state(), req.prior_state(), ts, "prior_state"));
  const bool create = prior.IsNull();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue proposed,
                           Decode(req.has_proposed_new_state(), req.proposed_new_state(), ts,
                                  "proposed_new_state"));
  // A null proposal is a destroy. There is nothing to diff, and the answer has neither private
  // data nor replacement paths.
  if (proposed.IsNull()) {
    *resp->mutable_planned_state() = req.proposed_new_state();
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto prior_state, ts.resource->ShimInstanceStateFromValue(prior));
  ReleasedAtExit released_inputs(prior, proposed, prior_state);
  Result<MetaMap> prior_private = ParsePrivate(req.prior_private());
  if (!prior_private.ok()) {
    AppendProtoDiag(diags, prior_private.status().Annotate("invalid prior_private"));
    return;
  }
  // Has to be in place before SimpleDiff, which receives the state with its meta.
  prior_state->meta = *std::move(prior_private);
  Diagnostics nulls = ValidateConfigNulls(proposed);
  if (!nulls.empty()) {
    AppendProtoDiag(diags, nulls);
    return;
  }
  // The proposed new state serves as the configuration for the diff; the request's own config
  // field is not read.
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto config, ShimConfig(proposed, *ts.block));
  InstanceInfo info;
  info.type = req.type_name();
  zorvane::DiffResult diffed = p.SimpleDiff(info, prior_state, config);
  ZV_DIAG_RETURN_IF_ERROR(diags, diffed.status);
  std::shared_ptr<InstanceDiff> diff = std::move(diffed.diff);
  ReleasedAtExit released_diff(config, diff);
  // A new object's id is not known before the apply, so it is planned as computed, replacing any
  // entry the provider made for it. This also gives the diff at least one attribute, so a create
  // never takes the shortcut for an empty diff below.
  if (create) {
    if (!diff) diff = std::make_shared<InstanceDiff>();
    zorvane::ResourceAttrDiff id;
    id.new_computed = true;
    diff->attributes["id"] = std::move(id);
  }
  if (!diff || diff->attributes.empty()) {
    *resp->mutable_planned_state() = req.prior_state();
    return;
  }
  // The planned value comes from the prior attributes with the diff applied, not from `proposed`,
  // so that changes the provider added to the diff are part of the plan.
  zorvane::ApplyResult applied = diff->Apply(prior_state->attributes, *ts.block);
  ReleasedAtExit released_applied(applied);
  ZV_DIAG_RETURN_IF_ERROR(diags, applied.status);
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue planned,
                           valueshim::DynValueFromFlatmap(applied.attributes, ts.type));
  ReleasedAtExit released_planned(planned);
  ZV_DIAG_ASSIGN_OR_RETURN(diags, planned, configschema::CoerceValue(ts.block, planned));
  // The reference here is the proposed state, where ReadResourceImpl uses the prior one: a plan
  // has to agree with what was asked for.
  planned = NormalizeNullValues(planned, proposed, false);
  planned = CopyTimeoutValues(planned, proposed);
  // Must be compared before SetUnknowns, whose unknowns would make the two differ. If they are
  // equivalent, the exact prior value is returned, so that differences this comparison overlooks
  // don't reach the host as a change.
  const bool unchanged = valueshim::ValuesSDKEquivalent(prior, planned);
  if (unchanged) planned = prior;
  // Only a create gets unknowns filled in by this step; an update keeps the values worked out
  // above.
  if (create) planned = SetUnknowns(planned, *ts.block);
  ZV_DIAG_RETURN_IF_ERROR(diags, Encode(planned, ts.type, resp->mutable_planned_state()));
  resp->set_planned_private(PlannedPrivate(*diff));

  std::vector<std::string> keys;
  // When nothing changed, attributes marked requires_new are ignored, as a plan equal to the prior
  // state must not ask for a replacement on their account.
  if (!unchanged) {
    for (const auto& [key, attr] : diff->attributes) {
      if (attr.requires_new) keys.push_back(key);
    }
  }
  // The id changes with any replacement, and a plan without a known id counts as one too. If
  // `zone` forces a new object, the keys are `zone` and `id`; if nothing does and the id is known,
  // the list stays empty.
  if (!keys.empty() || IdNullOrUnknown(planned)) keys.push_back("id");
  ZV_DIAG_ASSIGN_OR_RETURN(diags, std::vector<DynPath> paths,
                           valueshim::RequiresReplace(keys, ts.type));
  // A set element is identified by its value, which the protocol can't express. A path of `rule`,
  // a set element and `port` is therefore sent as `rule` and `port`.
  for (const DynPath& path : paths) *resp->add_requires_replace() = LenientAttributePath(path);
}

// --- Apply, import and data sources.

// Puts the planned private data back into the rebuilt diff.
Status MergePrivate(const MetaMap& priv, InstanceDiff* diff) {
  // The reverse of PlannedPrivate: an entry {a: x} under this key sets new_extra of attribute `a`
  // to x. A missing key is accepted, as private data may be empty.
  auto extra = priv.find(kNewExtraKey);
  if (extra != priv.end()) {
    if (!extra->second.IsMap()) {
      return Status::Error(std::string("invalid planned_private: ") + kNewExtraKey +
                           " is not an object");
    }
    for (const auto& [key, value] : extra->second.AsMap()) {
      // Creates the attribute's entry if the rebuilt diff has none, so the diff may grow here.
      diff->attributes[key].new_extra = value;
    }
  }
  diff->meta = priv;
  return Status::Ok();
}

// Applies a plan. The host sends back values and not a diff, so the diff is rebuilt from the prior
// and planned ones. The prior state is copied into the response before anything can fail, so an
// early return caused by an error tells the host that the object is as it was. Later steps replace
// it once the outcome is known.
void ApplyResourceChangeImpl(schema::Provider& p,
                             const zvplugin5::ApplyResourceChange::Request& req,
                             zvplugin5::ApplyResourceChange::Response* resp,
                             const Cancellation* cancel) {
  *resp->mutable_new_state() = req.prior_state();
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupResource(p, req.type_name()));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue prior,
                           Decode(req.has_prior_state(), req.prior_state(), ts, "prior_state"));
  ZV_DIAG_ASSIGN_OR_RETURN(
      diags, DynValue planned,
      Decode(req.has_planned_state(), req.planned_state(), ts, "planned_state"));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto prior_state, ts.resource->ShimInstanceStateFromValue(prior));
  ReleasedAtExit released_inputs(prior, planned, prior_state);
  Result<MetaMap> priv = ParsePrivate(req.planned_private());
  if (!priv.ok()) {
    AppendProtoDiag(diags, priv.status().Annotate("invalid planned_private"));
    return;
  }
  // A null planned value asks for a destroy. Its diff needs only the flag, and no attributes are
  // compared.
  const bool destroy = planned.IsNull();
  std::shared_ptr<InstanceDiff> diff;
  if (destroy) {
    diff = std::make_shared<InstanceDiff>();
    diff->destroy = true;
  } else {
    // The planned values are already the outcome of the provider's planning, so they are compared
    // by way of the stripped resource, not the original one.
    std::shared_ptr<const schema::Resource> stripped = StripResourceModifiers(ts.resource);
    zorvane::DiffResult rebuilt = schema::DiffFromValues(prior, planned, *stripped, nullptr);
    ZV_DIAG_RETURN_IF_ERROR(diags, rebuilt.status);
    // Equal values may give no diff object, but MergePrivate and the loop below need one to work
    // on.
    diff = rebuilt.diff ? rebuilt.diff : std::make_shared<InstanceDiff>();
  }
  // Must come before the loop, because entries added here have to pass through it as well.
  ZV_DIAG_RETURN_IF_ERROR(diags, MergePrivate(*priv, diff.get()));
  ReleasedAtExit released_diff(diff);
  for (auto it = diff->attributes.begin(); it != diff->attributes.end();) {
    // Whether to replace the object was settled by the plan, and the host carries out a
    // replacement as separate destroy and create calls. The provider must not decide on one again
    // here.
    it->second.requires_new = false;
    // Removing an attribute that the prior state doesn't have is no change. erase returns the next
    // entry, which is why the iterator is advanced only in the other branch.
    if (it->second.new_removed && !prior_state->attributes.count(it->first)) {
      it = diff->attributes.erase(it);
    } else {
      ++it;
    }
  }
  InstanceInfo info;
  info.type = req.type_name();
  zorvane::StateResult applied = p.Apply(info, prior_state, diff, cancel);
  ReleasedAtExit released_applied(applied);
  AppendWarnings(diags, applied.warnings);
  // Appended without returning: a create or update that failed halfway may still have produced a
  // state, and the host has to record it together with the error.
  AppendProtoDiag(diags, applied.status);
  std::shared_ptr<InstanceState> new_state = applied.state;
  if (destroy && !applied.status.ok()) {
    // The object may still exist: keep the prior state (already in the
    // response) so that the host does not forget it.
    return;
  }
  // Covers a destroy that succeeded as well as an apply that left no object. The prior state
  // placed in the response at the start is overwritten with a typed null.
  if (destroy || !new_state || new_state->id.empty()) {
    ZV_DIAG_RETURN_IF_ERROR(
        diags, Encode(DynValue::Null(ts.type), ts.type, resp->mutable_new_state()));
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue value, new_state->AttrsAsObjectValue(ts.type));
  ReleasedAtExit released_value(value, new_state);
  // The planned value is the reference here, since the new state is measured against what the plan
  // promised.
  value = NormalizeNullValues(value, planned, true);
  value = CopyTimeoutValues(value, planned);
  ZV_DIAG_RETURN_IF_ERROR(diags, Encode(value, ts.type, resp->mutable_new_state()));
  // The meta goes to the host as private data and returns as prior_private in a later plan, where
  // it is put back into the prior state.
  resp->set_private_(zorvane::MetaToJson(new_state->meta));
  resp->set_legacy_type_system(true);
}

// One id may yield several objects, possibly of different types. They are added one at a time, so
// a failure partway leaves the earlier ones in the response beside the error.
void ImportResourceStateImpl(schema::Provider& p,
                             const zvplugin5::ImportResourceState::Request& req,
                             zvplugin5::ImportResourceState::Response* resp,
                             const Cancellation* cancel) {
  Diagnostics* diags = resp->mutable_diagnostics();
  InstanceInfo info;
  info.type = req.type_name();
  zorvane::ImportResult imported = p.ImportState(info, req.id(), cancel);
  ZV_DIAG_RETURN_IF_ERROR(diags, imported.status);
  for (const std::shared_ptr<InstanceState>& state : imported.states) {
    if (!state) {
      AppendProtoDiag(diags, Status::Error("the import returned an empty state"));
      return;
    }
    state->attributes["id"] = state->id;
    // The provider may name a type for each object; without one, the requested type applies. The
    // schema is looked up per object for this reason.
    const std::string& type_name =
        state->ephemeral.type.empty() ? req.type_name() : state->ephemeral.type;
    ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupResource(p, type_name));
    ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue value,
                             valueshim::DynValueFromFlatmap(state->attributes, ts.type));
    // Filled on the side and added only when complete, so a failed encoding leaves no half-made
    // entry in the list.
    zvplugin5::ImportResourceState::ImportedResource entry;
    entry.set_type_name(type_name);
    ZV_DIAG_RETURN_IF_ERROR(diags, Encode(value, ts.type, entry.mutable_state()));
    entry.set_private_(zorvane::MetaToJson(state->meta));
    *resp->add_imported_resources() = std::move(entry);
  }
}

// Reads in two steps: the configuration is turned into a diff, and applying that diff does the
// actual reading. There is no prior state, so timeouts are copied from the configuration.
void ReadDataSourceImpl(schema::Provider& p, const zvplugin5::ReadDataSource::Request& req,
                        zvplugin5::ReadDataSource::Response* resp, const Cancellation* cancel) {
  Diagnostics* diags = resp->mutable_diagnostics();
  ZV_DIAG_ASSIGN_OR_RETURN(diags, TypeSchema ts, LookupDataSource(p, req.type_name()));
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue config,
                           Decode(req.has_config(), req.config(), ts, "config"));
  Diagnostics nulls = ValidateConfigNulls(config);
  if (!nulls.empty()) {
    AppendProtoDiag(diags, nulls);
    return;
  }
  ZV_DIAG_ASSIGN_OR_RETURN(diags, auto shimmed, ShimConfig(config, *ts.block));
  InstanceInfo info;
  info.type = req.type_name();
  zorvane::DiffResult diff = p.ReadDataDiff(info, shimmed);
  ZV_DIAG_RETURN_IF_ERROR(diags, diff.status);
  zorvane::StateResult read = p.ReadDataApply(info, diff.diff, cancel);
  ZV_DIAG_RETURN_IF_ERROR(diags, read.status);
  ZV_DIAG_ASSIGN_OR_RETURN(diags, DynValue value,
                           zorvane::AttrsAsObjectValue(read.state.get(), ts.type));
  value = CopyTimeoutValues(value, config);
  ZV_DIAG_RETURN_IF_ERROR(diags, Encode(value, ts.type, resp->mutable_state()));
}

// Makes `call` the cancellation of one host call: cancelled when the
// provider is stopped, when the call's gRPC deadline passes and when the host
// hangs up on it (gRPC cancels the call). `ctx` may be null.
void WatchCall(grpc::ServerContext* ctx, schema::Provider& p, Cancellation* call) {
  // Registered before the null test, so a call without a context can still be ended by a stop.
  p.WatchStop(call);
  if (ctx == nullptr) return;
  const std::chrono::system_clock::time_point deadline = ctx->deadline();
  // gRPC reports a call without a deadline as the largest time point. Such a value must not enter
  // the arithmetic below, where it could overflow.
  if (deadline != std::chrono::system_clock::time_point::max()) {
    // The deadline is a wall clock time, while Cancellation has its own clock, so only the
    // remaining time is carried over. With 30 seconds left, the deadline becomes 30 seconds from
    // now on that clock; one already past gives a time before now.
    call->SetDeadline(Cancellation::Clock::now() +
                      std::chrono::duration_cast<Cancellation::Clock::duration>(
                          deadline - std::chrono::system_clock::now()));
  }
  // Asked from the handler's own thread, where the synchronous server
  // allows it.
  call->AddCheck([ctx] { return ctx->IsCancelled(); }, "the host cancelled the call");
}

}  // namespace

// The provider is shared, and its options are changed here, before a call is served. The calls
// dereference it without a test, so serving them needs a non-null provider.
GRPCProviderServer::GRPCProviderServer(std::shared_ptr<schema::Provider> provider)
    : provider_(std::move(provider)) {
  if (provider_) provider_->Options.Proto5 = true;
}

grpc::Status GRPCProviderServer::GetSchema(grpc::ServerContext*,
                                           const zvplugin5::GetProviderSchema::Request*,
                                           zvplugin5::GetProviderSchema::Response* resp) {
  // The request carries no values, so the heap handling of GuardedLarge is not needed.
  return Guarded(resp->mutable_diagnostics(), [&] { GetSchemaImpl(*provider_, resp); });
}

grpc::Status GRPCProviderServer::PrepareProviderConfig(
    grpc::ServerContext*, const zvplugin5::PrepareProviderConfig::Request* req,
    zvplugin5::PrepareProviderConfig::Response* resp) {
  return Guarded(resp->mutable_diagnostics(),
                 [&] { PrepareProviderConfigImpl(*provider_, *req, resp); });
}

grpc::Status GRPCProviderServer::ValidateResourceTypeConfig(
    grpc::ServerContext*, const zvplugin5::ValidateResourceTypeConfig::Request* req,
    zvplugin5::ValidateResourceTypeConfig::Response* resp) {
  // An Impl that uses ReleasedAtExit is run through GuardedLarge, which decides whether the
  // release happens before or after the answer. Keep to this when adding a guard to another Impl.
  return GuardedLarge(*req, resp->mutable_diagnostics(),
                      [&] { ValidateResourceTypeConfigImpl(*provider_, *req, resp); });
}

grpc::Status GRPCProviderServer::ValidateDataSourceConfig(
    grpc::ServerContext*, const zvplugin5::ValidateDataSourceConfig::Request* req,
    zvplugin5::ValidateDataSourceConfig::Response* resp) {
  return Guarded(resp->mutable_diagnostics(),
                 [&] { ValidateDataSourceConfigImpl(*provider_, *req, resp); });
}

grpc::Status GRPCProviderServer::UpgradeResourceState(
    grpc::ServerContext*, const zvplugin5::UpgradeResourceState::Request* req,
    zvplugin5::UpgradeResourceState::Response* resp) {
  return GuardedLarge(*req, resp->mutable_diagnostics(),
                      [&] { UpgradeResourceStateImpl(*provider_, *req, resp); });
}

grpc::Status GRPCProviderServer::Configure(grpc::ServerContext* ctx,
                                           const zvplugin5::Configure::Request* req,
                                           zvplugin5::Configure::Response* resp) {
  // Declared outside the lambda because the provider gets its address. It ends with the handler,
  // as does the context that its check asks.
  Cancellation call;
  WatchCall(ctx, *provider_, &call);
  return Guarded(resp->mutable_diagnostics(),
                 [&] { ConfigureImpl(*provider_, *req, resp, &call); });
}

grpc::Status GRPCProviderServer::ReadResource(grpc::ServerContext* ctx,
                                              const zvplugin5::ReadResource::Request* req,
                                              zvplugin5::ReadResource::Response* resp) {
  Cancellation call;
  WatchCall(ctx, *provider_, &call);
  return GuardedLarge(*req, resp->mutable_diagnostics(),
                      [&] { ReadResourceImpl(*provider_, *req, resp, &call); });
}

grpc::Status GRPCProviderServer::PlanResourceChange(
    grpc::ServerContext*, const zvplugin5::PlanResourceChange::Request* req,
    zvplugin5::PlanResourceChange::Response* resp) {
  // Planning takes no Cancellation, so neither a stop nor the call's deadline is passed on to the
  // provider's diff.
  return GuardedLarge(*req, resp->mutable_diagnostics(),
                      [&] { PlanResourceChangeImpl(*provider_, *req, resp); });
}

grpc::Status GRPCProviderServer::ApplyResourceChange(
    grpc::ServerContext* ctx, const zvplugin5::ApplyResourceChange::Request* req,
    zvplugin5::ApplyResourceChange::Response* resp) {
  Cancellation call;
  WatchCall(ctx, *provider_, &call);
  // The deadline and the stop reach the provider only through `call`; nothing here breaks off an
  // apply that doesn't look at it.
  return GuardedLarge(*req, resp->mutable_diagnostics(),
                      [&] { ApplyResourceChangeImpl(*provider_, *req, resp, &call); });
}

grpc::Status GRPCProviderServer::ImportResourceState(
    grpc::ServerContext* ctx, const zvplugin5::ImportResourceState::Request* req,
    zvplugin5::ImportResourceState::Response* resp) {
  Cancellation call;
  WatchCall(ctx, *provider_, &call);
  return GuardedLarge(*req, resp->mutable_diagnostics(),
                      [&] { ImportResourceStateImpl(*provider_, *req, resp, &call); });
}

grpc::Status GRPCProviderServer::ReadDataSource(grpc::ServerContext* ctx,
                                                const zvplugin5::ReadDataSource::Request* req,
                                                zvplugin5::ReadDataSource::Response* resp) {
  Cancellation call;
  WatchCall(ctx, *provider_, &call);
  return Guarded(resp->mutable_diagnostics(),
                 [&] { ReadDataSourceImpl(*provider_, *req, resp, &call); });
}

grpc::Status GRPCProviderServer::Stop(grpc::ServerContext*, const zvplugin5::Stop::Request*,
                                      zvplugin5::Stop::Response* resp) {
  // Stop has no diagnostics: any failure, an escaping exception included,
  // travels in its Error text.
  try {
    // Calls under way learn of the stop through the Cancellation that WatchCall registered with
    // the provider. On success the error text stays empty.
    Status stopped = provider_->Stop();
    if (!stopped.ok()) resp->set_error(stopped.message());
  } catch (const std::exception& e) {
    resp->set_error(std::string("internal error: ") + e.what());
  }
  return grpc::Status::OK;
}

}  // namespace zv::helper_plugin
