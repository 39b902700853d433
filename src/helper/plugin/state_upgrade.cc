/*
 * Turns stored state of an older schema version into the map form that upgraders work on, runs the
 * upgraders and prunes what the schema no longer has. UpgradeFlatmapState converts the flat form
 * and returns a map with the version it has reached, which are the inputs UpgradeJsonState
 * continues from. RemoveAttributes then suits the result to a type, editing it in place.
 */
#include "helper/plugin/state_upgrade.h"

#include <memory>
#include <string>

#include "configschema/implied_type.h"
#include "dyn/text.h"
#include "logging/plain.h"
#include "zorvane/meta_json.h"
#include "zorvane/instance_state.h"

namespace zv::helper_plugin {


Result<UpgradedFlatmap> UpgradeFlatmapState(int v, const FlatMap& m,
                                            const schema::Resource& resource,
                                            const schema::Meta& meta) {
  DynType type = configschema::ImpliedType(resource.CoreConfigSchema());
  int upgraded_version = v;
  const bool has_upgraders = !resource.StateUpgraders.empty();
  // MigrateState covers the versions below the first upgrader. With upgraders for 2 and 3, state
  // at version 0 is migrated and returned as version 2, while state at version 3 skips the
  // migration and is read with upgrader 3's type.
  const int limit = has_upgraders ? resource.StateUpgraders.front().Version
                                  : resource.SchemaVersion;
  FlatMap attrs = m;
  if (v < limit) {
    if (!resource.MigrateState) {
      return Status::Error("cannot upgrade state, missing MigrateState function");
    }
    auto state = std::make_shared<zorvane::InstanceState>();
    auto id = m.find("id");
    if (id != m.end()) state->id = id->second;
    state->attributes = m;
    state->meta["schema_version"] = FlatValue::String(std::to_string(v));
    zorvane::StateResult migrated = resource.MigrateState(v, state, meta);
    if (!migrated.status.ok()) return migrated.status;
    // A migration that hands back nothing at all cannot be told from a lost
    // state; refuse it rather than store an empty object for the host.
    if (!migrated.state) return Status::Error("the state migration returned no state");
    attrs = migrated.state->attributes;
    // The state's id field wins over an "id" attribute, so an id that the migration changed is not
    // lost.
    attrs["id"] = migrated.state->id;
    if (has_upgraders) {
      type = resource.StateUpgraders.front().Type;
      upgraded_version = resource.StateUpgraders.front().Version;
    }
  } else {
    for (const schema::StateUpgrader& u : resource.StateUpgraders) {
      if (u.Version == v) {
        // Flat keys are decoded by type, so it must describe the version the state was written in;
        // without a matching upgrader the current schema's type is used.
        type = u.Type;
        break;
      }
    }
  }
  ZV_ASSIGN_OR_RETURN(DynValue value, valueshim::DynValueFromFlatmap(attrs, type));
  ZV_ASSIGN_OR_RETURN(FlatValue::Map object, schema::StateValueToJSONMap(value, type));
  return UpgradedFlatmap{std::move(object), upgraded_version};
}

Result<FlatValue::Map> UpgradeJsonState(int v, FlatValue::Map object,
                                         const schema::Resource& resource,
                                         const schema::Meta& meta) {
  for (const schema::StateUpgrader& u : resource.StateUpgraders) {
    // One pass is enough only if the upgraders are in ascending order without gaps: from version
    // 1, upgraders 1 and 2 both run, but with 1 and 3 the chain ends after the first.
    if (u.Version != v) continue;
    if (!u.Upgrade) return Status::Error("state upgrader for version " + std::to_string(v) +
                                         " has no Upgrade function");
    ZV_ASSIGN_OR_RETURN(object, u.Upgrade(std::move(object), meta));
    ++v;
  }
  return object;
}

void RemoveAttributes(FlatValue& x, const DynType& type) {
  if (x.IsList()) {
    // A list set against another type, a tuple included, is left alone with all its contents.
    if (!type.IsList() && !type.IsSet()) return;
    for (FlatValue& item : x.MutableList()) RemoveAttributes(item, type.ElementType());
    return;
  }
  if (!x.IsMap()) return;
  FlatValue::Map& m = x.MutableMap();
  if (type.IsMap()) {
    for (auto& [key, v] : m) RemoveAttributes(v, type.ElementType());
  } else if (type.IsDynamic()) {
    // A dynamic type names no attributes to compare with, so everything below it is kept.
    logging::PlainLogf("[DEBUG] ignoring dynamic block: %s\n", DebugString(x).c_str());
  } else if (type.IsObject()) {
    for (auto it = m.begin(); it != m.end();) {
      if (type.HasAttribute(it->first)) {
        RemoveAttributes(it->second, type.AttributeType(it->first));
        ++it;
      } else {
        logging::PlainLogf("[DEBUG] attribute %s no longer present in schema",
                           QuoteText(it->first).c_str());
        // Erasing yields the next position, so the iterator advances separately in the branch that
        // keeps the attribute.
        it = m.erase(it);
      }
    }
  } else {
    logging::PlainLogf("[WARN] unexpected type %s for map in json state",
                       type.DebugString().c_str());
  }
}

Result<FlatValue::Map> ParseJSONObject(std::string_view text) {
  return zorvane::MetaFromJson(text);
}

}  // namespace zv::helper_plugin
