#include "plugin/legacy/legacy_records.h"

#include <limits>

#include "dyn/json_type.h"

namespace zv::plugin {

using objrpc::WireAny;

WireAny AnyToWire(const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kAbsent:
      return WireAny();
    case FlatValue::Kind::kBool:
      return WireAny::Bool(value.AsBool());
    case FlatValue::Kind::kInt:
      return WireAny::Int(value.AsInt(), "int64");
    case FlatValue::Kind::kFloat:
      return WireAny::Float(value.AsFloat());
    case FlatValue::Kind::kString:
      return WireAny::String(value.AsString());
    case FlatValue::Kind::kList: {
      std::vector<WireAny> list;
      for (const FlatValue& e : value.AsList()) list.push_back(AnyToWire(e));
      return WireAny::List(std::move(list));
    }
    case FlatValue::Kind::kMap: {
      std::map<std::string, WireAny> map;
      for (const auto& [k, e] : value.AsMap()) map.emplace(k, AnyToWire(e));
      return WireAny::Map(std::move(map));
    }
    case FlatValue::Kind::kSet:  // never part of Meta or a configuration tree
      return WireAny();
  }
  return WireAny();
}

FlatValue AnyFromWire(const WireAny& value, FlatValue (*integer)(int64_t)) {
  switch (value.kind) {
    case WireAny::Kind::kNull:
      return FlatValue();
    case WireAny::Kind::kBool:
      return FlatValue::Bool(value.bool_value);
    case WireAny::Kind::kInt:
      return integer(value.int_value);
    case WireAny::Kind::kUint:
      if (value.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return FlatValue::Float(static_cast<double>(value.uint_value));
      return integer(static_cast<int64_t>(value.uint_value));
    case WireAny::Kind::kFloat:
      return FlatValue::Float(value.float_value);
    case WireAny::Kind::kString:
    case WireAny::Kind::kBytes:
      return FlatValue::String(value.string_value);
    case WireAny::Kind::kList: {
      FlatValue::List list;
      for (const WireAny& e : value.list) list.push_back(AnyFromWire(e, integer));
      return FlatValue::MakeList(std::move(list));
    }
    case WireAny::Kind::kMap: {
      FlatValue::Map map;
      for (const auto& [k, e] : value.map) map.emplace(k, AnyFromWire(e, integer));
      return FlatValue::MakeMap(std::move(map));
    }
  }
  return FlatValue();
}

namespace {

std::map<std::string, WireAny> MetaToWire(const zorvane::MetaMap& meta) {
  std::map<std::string, WireAny> out;
  for (const auto& [k, v] : meta) out.emplace(k, AnyToWire(v));
  return out;
}

zorvane::MetaMap MetaFromWire(const std::map<std::string, WireAny>& wire) {
  zorvane::MetaMap out;
  for (const auto& [k, v] : wire) out.emplace(k, AnyFromWire(v));
  return out;
}

std::map<std::string, WireAny> TreeToWire(const zorvane::ConfigValue::Map& tree) {
  std::map<std::string, WireAny> out;
  for (const auto& [k, v] : tree) out.emplace(k, AnyToWire(v));
  return out;
}

zorvane::ConfigValue::Map TreeFromWire(const std::map<std::string, WireAny>& wire) {
  zorvane::ConfigValue::Map out;
  for (const auto& [k, v] : wire) out.emplace(k, AnyFromWire(v, valueshim::ConfigValueFromInteger));
  return out;
}

}  // namespace

std::optional<objrpc::WireInstanceState> StateToWire(const zorvane::InstanceState* state) {
  if (state == nullptr) return std::nullopt;
  std::shared_ptr<zorvane::InstanceState> copy = state->DeepCopy();  // under its lock
  objrpc::WireInstanceState w;
  w.ID = copy->id;
  w.Attributes = copy->attributes;
  w.Ephemeral.ConnInfo = copy->ephemeral.conn_info;
  w.Ephemeral.Type = copy->ephemeral.type;
  w.Meta = MetaToWire(copy->meta);
  w.Tainted = copy->tainted;
  return w;
}

std::shared_ptr<zorvane::InstanceState> StateFromWire(
    const std::optional<objrpc::WireInstanceState>& wire) {
  if (!wire) return nullptr;
  auto s = std::make_shared<zorvane::InstanceState>();
  s->id = wire->ID;
  s->attributes = wire->Attributes;
  s->ephemeral.conn_info = wire->Ephemeral.ConnInfo;
  s->ephemeral.type = wire->Ephemeral.Type;
  s->meta = MetaFromWire(wire->Meta);
  s->tainted = wire->Tainted;
  return s;
}

std::optional<objrpc::WireInstanceDiff> DiffToWire(const zorvane::InstanceDiff* diff) {
  if (diff == nullptr) return std::nullopt;
  std::shared_ptr<zorvane::InstanceDiff> copy = diff->DeepCopy();
  objrpc::WireInstanceDiff w;
  for (const auto& [k, a] : copy->attributes) {
    objrpc::WireResourceAttrDiff& e = w.Attributes[k];
    e.Old = a.old_value;
    e.New = a.new_value;
    e.NewComputed = a.new_computed;
    e.NewRemoved = a.new_removed;
    e.NewExtra = AnyToWire(a.new_extra);
    e.RequiresNew = a.requires_new;
    e.Sensitive = a.sensitive;
    e.Type = a.type;
  }
  w.Destroy = copy->destroy;
  w.DestroyDeposed = copy->destroy_deposed;
  w.DestroyTainted = copy->destroy_tainted;
  w.Meta = MetaToWire(copy->meta);
  return w;
}

std::shared_ptr<zorvane::InstanceDiff> DiffFromWire(
    const std::optional<objrpc::WireInstanceDiff>& wire) {
  if (!wire) return nullptr;
  auto d = std::make_shared<zorvane::InstanceDiff>();
  for (const auto& [k, e] : wire->Attributes) {
    zorvane::ResourceAttrDiff& a = d->attributes[k];
    a.old_value = e.Old;
    a.new_value = e.New;
    a.new_computed = e.NewComputed;
    a.new_removed = e.NewRemoved;
    a.new_extra = AnyFromWire(e.NewExtra);
    a.requires_new = e.RequiresNew;
    a.sensitive = e.Sensitive;
    a.type = e.Type;
  }
  d->destroy = wire->Destroy;
  d->destroy_deposed = wire->DestroyDeposed;
  d->destroy_tainted = wire->DestroyTainted;
  d->meta = MetaFromWire(wire->Meta);
  return d;
}

std::optional<objrpc::WireResourceConfig> ConfigToWire(const zorvane::ResourceConfig* config) {
  if (config == nullptr) return std::nullopt;
  objrpc::WireResourceConfig w;
  w.ComputedKeys = config->computed_keys;
  w.Raw = TreeToWire(config->raw);
  w.Config = TreeToWire(config->config);
  return w;
}

std::shared_ptr<zorvane::ResourceConfig> ConfigFromWire(
    const std::optional<objrpc::WireResourceConfig>& wire) {
  if (!wire) return nullptr;
  auto c = std::make_shared<zorvane::ResourceConfig>();
  c->computed_keys = wire->ComputedKeys;
  c->raw = TreeFromWire(wire->Raw);
  c->config = TreeFromWire(wire->Config);
  return c;
}

objrpc::WireInstanceInfo InfoToWire(const zorvane::InstanceInfo& info) {
  return objrpc::WireInstanceInfo{info.id, info.module_path, info.type};
}

zorvane::InstanceInfo InfoFromWire(const std::optional<objrpc::WireInstanceInfo>& wire) {
  zorvane::InstanceInfo info;
  if (!wire) return info;
  info.id = wire->Id;
  info.module_path = wire->ModulePath;
  info.type = wire->Type;
  return info;
}

objrpc::WireBlock BlockToWire(const configschema::Block& block) {
  objrpc::WireBlock w;
  for (const auto& [name, a] : block.attributes) {
    w.Attributes[name] = objrpc::WireAttribute{objrpc::WireDynType{TypeToJSON(a.type)},
                                               a.description, a.required, a.optional,
                                               a.computed, a.sensitive};
  }
  for (const auto& [name, nb] : block.block_types) {
    objrpc::WireNestedBlock& n = w.BlockTypes[name];
    if (nb.block) n.Block = BlockToWire(*nb.block);
    n.Nesting = static_cast<int64_t>(nb.nesting);
    n.MinItems = nb.min_items;
    n.MaxItems = nb.max_items;
  }
  return w;
}

Result<configschema::BlockPtr> BlockFromWire(const objrpc::WireBlock& wire) {
  configschema::Block block;
  for (const auto& [name, a] : wire.Attributes) {
    ZV_ASSIGN_OR_RETURN(DynType type, TypeFromJSON(a.Type.json));
    block.attributes[name] = configschema::Attribute{std::move(type), a.Description, a.Required,
                                                     a.Optional, a.Computed, a.Sensitive};
  }
  for (const auto& [name, n] : wire.BlockTypes) {
    configschema::NestedBlock& nb = block.block_types[name];
    ZV_ASSIGN_OR_RETURN(nb.block, BlockFromWire(n.Block));
    nb.nesting = static_cast<configschema::NestingMode>(n.Nesting);
    nb.min_items = static_cast<int>(n.MinItems);
    nb.max_items = static_cast<int>(n.MaxItems);
  }
  return configschema::MakeBlock(std::move(block));
}

std::optional<objrpc::WireProviderSchema> SchemaToWire(const zorvane::ProviderSchema* schema) {
  if (schema == nullptr) return std::nullopt;
  objrpc::WireProviderSchema w;
  if (schema->provider) w.Provider = BlockToWire(*schema->provider);
  for (const auto& [name, b] : schema->resource_types)
    if (b) w.ResourceTypes[name] = BlockToWire(*b);
  for (const auto& [name, b] : schema->data_sources)
    if (b) w.DataSources[name] = BlockToWire(*b);
  w.ResourceTypeSchemaVersions = schema->resource_type_schema_versions;
  return w;
}

Result<std::shared_ptr<zorvane::ProviderSchema>> SchemaFromWire(
    const std::optional<objrpc::WireProviderSchema>& wire) {
  if (!wire) return std::shared_ptr<zorvane::ProviderSchema>();
  auto s = std::make_shared<zorvane::ProviderSchema>();
  if (wire->Provider) {
    ZV_ASSIGN_OR_RETURN(s->provider, BlockFromWire(*wire->Provider));
  }
  for (const auto& [name, b] : wire->ResourceTypes) {
    ZV_ASSIGN_OR_RETURN(s->resource_types[name], BlockFromWire(b));
  }
  for (const auto& [name, b] : wire->DataSources) {
    ZV_ASSIGN_OR_RETURN(s->data_sources[name], BlockFromWire(b));
  }
  s->resource_type_schema_versions = wire->ResourceTypeSchemaVersions;
  return s;
}

objrpc::WireProviderSchemaRequest SchemaRequestToWire(const zorvane::ProviderSchemaRequest& req) {
  return objrpc::WireProviderSchemaRequest{req.resource_types, req.data_sources};
}

zorvane::ProviderSchemaRequest SchemaRequestFromWire(
    const std::optional<objrpc::WireProviderSchemaRequest>& wire) {
  zorvane::ProviderSchemaRequest req;
  if (!wire) return req;
  req.resource_types = wire->ResourceTypes;
  req.data_sources = wire->DataSources;
  return req;
}

objrpc::WireInputOpts InputOptsToWire(const zorvane::InputOpts& opts) {
  return objrpc::WireInputOpts{opts.id, opts.query, opts.description, opts.default_value};
}

zorvane::InputOpts InputOptsFromWire(const objrpc::WireInputOpts& wire) {
  return zorvane::InputOpts{wire.Id, wire.Query, wire.Description, wire.Default};
}

}  // namespace zv::plugin
