// Conversions between the flat records of the provider interface and the
// wire records the legacy object RPC carries them in.
//
// Null records are absent pointers on the wire (std::optional here) and
// null shared pointers in memory. Free-form values: integers travel as Go
// int64 and come back as 64-bit integers (meta) or, in configuration trees,
// as 32-bit integers when they fit and floats otherwise; unsigned integers
// are read as integers and byte strings as strings.
#ifndef ZV_PLUGIN_LEGACY_LEGACY_RECORDS_H_
#define ZV_PLUGIN_LEGACY_LEGACY_RECORDS_H_

#include <memory>
#include <optional>

#include "base/status.h"
#include "objrpc/records.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_info.h"
#include "zorvane/instance_state.h"
#include "zorvane/provider_schema.h"
#include "zorvane/resource_config.h"

namespace zv::plugin {

// `integer` makes the value of each integer read (a configuration tree
// narrows them, see ConfigValueFromInteger).
objrpc::WireAny AnyToWire(const FlatValue& value);
FlatValue AnyFromWire(const objrpc::WireAny& value,
                      FlatValue (*integer)(int64_t) = FlatValue::Int);

std::optional<objrpc::WireInstanceState> StateToWire(const zorvane::InstanceState* state);
std::shared_ptr<zorvane::InstanceState> StateFromWire(
    const std::optional<objrpc::WireInstanceState>& wire);

std::optional<objrpc::WireInstanceDiff> DiffToWire(const zorvane::InstanceDiff* diff);
std::shared_ptr<zorvane::InstanceDiff> DiffFromWire(
    const std::optional<objrpc::WireInstanceDiff>& wire);

std::optional<objrpc::WireResourceConfig> ConfigToWire(const zorvane::ResourceConfig* config);
std::shared_ptr<zorvane::ResourceConfig> ConfigFromWire(
    const std::optional<objrpc::WireResourceConfig>& wire);

objrpc::WireInstanceInfo InfoToWire(const zorvane::InstanceInfo& info);
// An absent info reads as an empty one.
zorvane::InstanceInfo InfoFromWire(const std::optional<objrpc::WireInstanceInfo>& wire);

objrpc::WireBlock BlockToWire(const configschema::Block& block);
// Fails when an attribute's type text does not parse.
Result<configschema::BlockPtr> BlockFromWire(const objrpc::WireBlock& wire);

std::optional<objrpc::WireProviderSchema> SchemaToWire(const zorvane::ProviderSchema* schema);
Result<std::shared_ptr<zorvane::ProviderSchema>> SchemaFromWire(
    const std::optional<objrpc::WireProviderSchema>& wire);

objrpc::WireProviderSchemaRequest SchemaRequestToWire(const zorvane::ProviderSchemaRequest& req);
zorvane::ProviderSchemaRequest SchemaRequestFromWire(
    const std::optional<objrpc::WireProviderSchemaRequest>& wire);

objrpc::WireInputOpts InputOptsToWire(const zorvane::InputOpts& opts);
zorvane::InputOpts InputOptsFromWire(const objrpc::WireInputOpts& wire);

}  // namespace zv::plugin

#endif  // ZV_PLUGIN_LEGACY_LEGACY_RECORDS_H_
