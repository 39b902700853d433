// Resource: one managed resource type or data source of a provider, and
// the hooks that create, read, update and delete one remote object.
//
// Provider code builds these records once, at start, and shares them as
// immutable objects (std::shared_ptr<const Resource>); every field has a
// default so that designated initialisers name only what they set:
//
//   auto r = std::make_shared<const Resource>(Resource{
//       .Schema = {...}, .Create = createThing, .Read = readThing,
//       .Delete = deleteThing});
//
// Hooks that are empty are not called; which must be present is checked by
// InternalValidate. Every hook receives the provider's meta value.
#ifndef ZV_HELPER_SCHEMA_RESOURCE_H_
#define ZV_HELPER_SCHEMA_RESOURCE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/status.h"
#include "configschema/block.h"
#include "dyn/type.h"
#include "dyn/value.h"
#include "helper/schema/field_reader.h"
#include "helper/schema/options.h"
#include "helper/schema/schema.h"
#include "helper/schema/timeout.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"
#include "zorvane/resource_provider.h"

namespace zv::schema {

class ResourceData;  // helper/schema/resource_data.h
class ResourceDiff;  // helper/schema/resource_diff.h

// The provider's meta value: what the configure hook returns and every
// resource hook receives. Opaque to this layer (the InfluxDB provider keeps
// its client there); null before configuration.
using Meta = std::shared_ptr<void>;

using CreateFunc = std::function<Status(ResourceData* d, const Meta& meta)>;
using ReadFunc = std::function<Status(ResourceData* d, const Meta& meta)>;
using UpdateFunc = std::function<Status(ResourceData* d, const Meta& meta)>;
using DeleteFunc = std::function<Status(ResourceData* d, const Meta& meta)>;
// Whether the remote object still exists.
using ExistsFunc = std::function<Result<bool>(ResourceData* d, const Meta& meta)>;
using CustomizeDiffFunc = std::function<Status(ResourceDiff* d, const Meta& meta)>;
// Upgrades a flat state of `version`; returns the new state together with
// any error (the state may be partial then).
using StateMigrateFunc = std::function<zorvane::StateResult(
    int version, std::shared_ptr<zorvane::InstanceState> state, const Meta& meta)>;
// One upgrade step on the JSON map form of a state.
using StateUpgradeFunc =
    std::function<Result<FlatValue::Map>(FlatValue::Map raw_state, const Meta& meta)>;
// The import hook: the accessor built for the imported ID (ID and type
// set) in, the accessors of every imported object out.
using StateFunc = std::function<Result<std::vector<std::shared_ptr<ResourceData>>>(
    std::shared_ptr<ResourceData> d, const Meta& meta)>;

struct StateUpgrader {
  int Version = 0;   // the state version this step upgrades from
  DynType Type{};    // the object type of that version's state
  StateUpgradeFunc Upgrade{};
};

struct ResourceImporter {
  // None: the import result is the accessor itself.
  StateFunc State{};
};

struct Resource {
  SchemaMap Schema{};  // attributes of the resource or data source
  int SchemaVersion = 0;  // current version of the state layout
  StateMigrateFunc MigrateState{};
  std::vector<StateUpgrader> StateUpgraders{};  // in version order
  CreateFunc Create{};
  ReadFunc Read{};
  UpdateFunc Update{};
  DeleteFunc Delete{};
  ExistsFunc Exists{};
  CustomizeDiffFunc CustomizeDiff{};
  std::optional<ResourceImporter> Importer{};
  std::string DeprecationMessage{};  // non-empty: every validation warns this
  // Declared operation timeouts and their defaults; none: no timeouts.
  std::optional<ResourceTimeout> Timeouts{};

  // --- Operations (defined beside the provider operations).

  // The published schema: the schema map's block plus "id" and, with
  // Timeouts, the "timeouts" block.
  configschema::BlockPtr CoreConfigSchema() const;
  // Every operation below takes the provider's options (see options.h).
  WarningsAndErrors Validate(const zorvane::ResourceConfig& config,
                             const Options& options = {}) const;
  // `top` is the top-level map of the provider's resource (null: this
  // resource's own); `writable` is false for data sources.
  Status InternalValidate(const SchemaMap* top, bool writable) const;

  zorvane::DiffResult Diff(std::shared_ptr<zorvane::InstanceState> state,
                           std::shared_ptr<zorvane::ResourceConfig> config, const Meta& meta,
                           const Options& options = {}) const;
  // Protocol-5 planning: no replacement handling; Old from the prior state.
  zorvane::DiffResult SimpleDiff(std::shared_ptr<zorvane::InstanceState> state,
                                 std::shared_ptr<zorvane::ResourceConfig> config,
                                 const Meta& meta, const Options& options = {}) const;
  // The operations that run hooks take the call's cancellation (null:
  // nothing cancels the call), which every accessor they build carries.
  zorvane::StateResult Apply(std::shared_ptr<zorvane::InstanceState> state,
                             std::shared_ptr<zorvane::InstanceDiff> diff, const Meta& meta,
                             const Cancellation* cancel = nullptr,
                             const Options& options = {}) const;
  zorvane::StateResult Refresh(std::shared_ptr<zorvane::InstanceState> state, const Meta& meta,
                               const Cancellation* cancel = nullptr,
                               const Options& options = {}) const;
  zorvane::StateResult RefreshWithoutUpgrade(std::shared_ptr<zorvane::InstanceState> state,
                                             const Meta& meta,
                                             const Cancellation* cancel = nullptr,
                                             const Options& options = {}) const;
  zorvane::StateResult ReadDataApply(std::shared_ptr<zorvane::InstanceDiff> diff,
                                     const Meta& meta, const Cancellation* cancel = nullptr,
                                     const Options& options = {}) const;
  // An accessor over `state` (may be null) with this resource's timeouts
  // and meta "schema_version".
  std::shared_ptr<ResourceData> Data(std::shared_ptr<const zorvane::InstanceState> state,
                                     const Options& options = {}) const;
  Result<std::shared_ptr<zorvane::InstanceState>> ShimInstanceStateFromValue(
      const DynValue& value) const;

  zorvane::StateResult UpgradeState(std::shared_ptr<zorvane::InstanceState> state,
                                    const Meta& meta) const;
  // (migration needed, state version).
  std::pair<bool, int> CheckSchemaVersion(const zorvane::InstanceState* state) const;
  std::shared_ptr<zorvane::InstanceState> RecordCurrentSchemaVersion(
      std::shared_ptr<zorvane::InstanceState> state) const;

  // The schemas along a flat key of this resource (AddrToSchema).
  SchemaList SchemasForFlatmapPath(std::string_view flat_key) const {
    return schema::SchemasForFlatmapPath(flat_key, Schema);
  }
};

// The JSON map form of a state value, for state upgraders: the JSON value
// form decoded into FlatValues (numbers become floats).
Result<FlatValue::Map> StateValueToJSONMap(const DynValue& value, const DynType& type);
// Back: the map as JSON, decoded against the block's implied type and
// coerced to the block.
Result<DynValue> JSONMapToStateValue(const FlatValue::Map& m, const configschema::Block& block);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_RESOURCE_H_
