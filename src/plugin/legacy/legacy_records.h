// The gob field tables of the flat records of the provider interface, as
// the legacy object RPC carries them.
//
// The records of zorvane/ and configschema/ travel as they are: each
// GobRecordTraits specialisation below names the record's Go type and lists
// its own members, in wire order, with the Go field names the host's types
// have. Members not listed (InstanceInfo::unique_id) stay behind.
//
// Null records are absent pointers on the wire and null shared pointers in
// memory. Free-form values: integers travel as Go int64 and come back as
// 64-bit integers (meta, a diff's extra value) or, in configuration trees,
// as 32-bit integers when they fit and floats otherwise; unsigned integers
// are read as integers and byte strings as strings. An attribute's value
// type travels as a value that encodes itself (a GobEncoder named "Type")
// whose bytes are its JSON type form; a type text that does not parse fails
// the decoding.
#ifndef ZV_PLUGIN_LEGACY_LEGACY_RECORDS_H_
#define ZV_PLUGIN_LEGACY_LEGACY_RECORDS_H_

#include <tuple>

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

// The codecs of the members that travel in another form than their type.
// A free-form value: an interface value.
struct FlatValueCodec {
  static const objrpc::GobType* Type();
  static objrpc::GobValue To(const FlatValue& v);
  static Status From(const objrpc::GobValue& v, FlatValue* out);
};
// A Meta map: map[string]interface {}.
struct MetaCodec {
  static const objrpc::GobType* Type();
  static objrpc::GobValue To(const zorvane::MetaMap& v);
  static Status From(const objrpc::GobValue& v, zorvane::MetaMap* out);
};
// A configuration tree: map[string]interface {}.
struct ConfigTreeCodec {
  static const objrpc::GobType* Type();
  static objrpc::GobValue To(const zorvane::ConfigValue::Map& v);
  static Status From(const objrpc::GobValue& v, zorvane::ConfigValue::Map* out);
  static Status From(const objrpc::GobValue& v, zorvane::SharedConfigTree* out);
};
// An attribute's value type.
struct DynTypeCodec {
  static const objrpc::GobType* Type();
  static objrpc::GobValue To(const DynType& v);
  static Status From(const objrpc::GobValue& v, DynType* out);
};
// The block a nested block type embeds: always sent, a null one as an
// empty block; always read, an absent one as an empty block.
struct EmbeddedBlockCodec {
  static const objrpc::GobType* Type();
  static objrpc::GobValue To(const configschema::BlockPtr& v);
  static Status From(const objrpc::GobValue& v, configschema::BlockPtr* out);
};

}  // namespace zv::plugin

namespace zv::objrpc {

#define ZV_GO_TYPE(Package, Name)                    \
  static constexpr const char* kGoPackage = Package; \
  static constexpr const char* kGoName = Name

template <>
struct GobRecordTraits<zorvane::EphemeralState> {
  using R = zorvane::EphemeralState;
  ZV_GO_TYPE("zorvane", "EphemeralState");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, conn_info, "ConnInfo"), ZV_GOB_MEMBER(R, type, "Type"));
  }
};

template <>
struct GobRecordTraits<zorvane::InstanceState> {
  using R = zorvane::InstanceState;
  ZV_GO_TYPE("zorvane", "InstanceState");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, id, "ID"), ZV_GOB_MEMBER(R, attributes, "Attributes"),
                           ZV_GOB_MEMBER(R, ephemeral, "Ephemeral"),
                           ZV_GOB_MEMBER_AS(R, meta, "Meta", plugin::MetaCodec),
                           ZV_GOB_MEMBER(R, tainted, "Tainted"));
  }
};

template <>
struct GobRecordTraits<zorvane::ResourceAttrDiff> {
  using R = zorvane::ResourceAttrDiff;
  ZV_GO_TYPE("zorvane", "ResourceAttrDiff");
  static auto Fields() {
    return std::make_tuple(
        ZV_GOB_MEMBER(R, old_value, "Old"), ZV_GOB_MEMBER(R, new_value, "New"),
        ZV_GOB_MEMBER(R, new_computed, "NewComputed"), ZV_GOB_MEMBER(R, new_removed, "NewRemoved"),
        ZV_GOB_MEMBER_AS(R, new_extra, "NewExtra", plugin::FlatValueCodec),
        ZV_GOB_MEMBER(R, requires_new, "RequiresNew"), ZV_GOB_MEMBER(R, sensitive, "Sensitive"),
        ZV_GOB_MEMBER(R, type, "Type"));
  }
};

template <>
struct GobRecordTraits<zorvane::InstanceDiff> {
  using R = zorvane::InstanceDiff;
  ZV_GO_TYPE("zorvane", "InstanceDiff");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, attributes, "Attributes"),
                           ZV_GOB_MEMBER(R, destroy, "Destroy"),
                           ZV_GOB_MEMBER(R, destroy_deposed, "DestroyDeposed"),
                           ZV_GOB_MEMBER(R, destroy_tainted, "DestroyTainted"),
                           ZV_GOB_MEMBER_AS(R, meta, "Meta", plugin::MetaCodec));
  }
};

template <>
struct GobRecordTraits<zorvane::ResourceConfig> {
  using R = zorvane::ResourceConfig;
  ZV_GO_TYPE("zorvane", "ResourceConfig");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, computed_keys, "ComputedKeys"),
                           ZV_GOB_MEMBER_AS(R, raw, "Raw", plugin::ConfigTreeCodec),
                           ZV_GOB_MEMBER_AS(R, config, "Config", plugin::ConfigTreeCodec));
  }
};

template <>
struct GobRecordTraits<zorvane::InstanceInfo> {
  using R = zorvane::InstanceInfo;
  ZV_GO_TYPE("zorvane", "InstanceInfo");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, id, "Id"), ZV_GOB_MEMBER(R, module_path, "ModulePath"),
                           ZV_GOB_MEMBER(R, type, "Type"));
  }
};

template <>
struct GobRecordTraits<zorvane::ResourceType> {
  using R = zorvane::ResourceType;
  ZV_GO_TYPE("zorvane", "ResourceType");
  static constexpr bool kGoByValue = true;  // listed as []ResourceType
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, name, "Name"),
                           ZV_GOB_MEMBER(R, importable, "Importable"),
                           ZV_GOB_MEMBER(R, schema_available, "SchemaAvailable"));
  }
};

template <>
struct GobRecordTraits<zorvane::DataSource> {
  using R = zorvane::DataSource;
  ZV_GO_TYPE("zorvane", "DataSource");
  static constexpr bool kGoByValue = true;  // listed as []DataSource
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, name, "Name"),
                           ZV_GOB_MEMBER(R, schema_available, "SchemaAvailable"));
  }
};

template <>
struct GobRecordTraits<zorvane::InputOpts> {
  using R = zorvane::InputOpts;
  ZV_GO_TYPE("zorvane", "InputOpts");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, id, "Id"), ZV_GOB_MEMBER(R, query, "Query"),
                           ZV_GOB_MEMBER(R, description, "Description"),
                           ZV_GOB_MEMBER(R, default_value, "Default"));
  }
};

template <>
struct GobRecordTraits<zorvane::ProviderSchemaRequest> {
  using R = zorvane::ProviderSchemaRequest;
  ZV_GO_TYPE("zorvane", "ProviderSchemaRequest");
  static auto Fields() {
    return std::make_tuple(ZV_GOB_MEMBER(R, resource_types, "ResourceTypes"),
                           ZV_GOB_MEMBER(R, data_sources, "DataSources"));
  }
};

template <>
struct GobRecordTraits<configschema::Attribute> {
  using R = configschema::Attribute;
  ZV_GO_TYPE("configschema", "Attribute");
  static auto Fields() {
    return std::make_tuple(
        ZV_GOB_MEMBER_AS(R, type, "Type", plugin::DynTypeCodec),
        ZV_GOB_MEMBER(R, description, "Description"), ZV_GOB_MEMBER(R, required, "Required"),
        ZV_GOB_MEMBER(R, optional, "Optional"), ZV_GOB_MEMBER(R, computed, "Computed"),
        ZV_GOB_MEMBER(R, sensitive, "Sensitive"));
  }
};

template <>
struct GobRecordTraits<configschema::Block> {
  using R = configschema::Block;
  ZV_GO_TYPE("configschema", "Block");
  static auto Fields();  // below: a block nests blocks
};

// A nested block type: the Go type embeds Block, which gob sends as a
// field named "Block".
template <>
struct GobRecordTraits<configschema::NestedBlock> {
  using R = configschema::NestedBlock;
  ZV_GO_TYPE("configschema", "NestedBlock");
  static auto Fields() {
    return std::make_tuple(
        ZV_GOB_MEMBER_AS(R, block, "Block", plugin::EmbeddedBlockCodec),
        ZV_GOB_MEMBER_AS(R, nesting, "Nesting", GobIntAs<configschema::NestingMode>),
        ZV_GOB_MEMBER_AS(R, min_items, "MinItems", GobIntAs<int>),
        ZV_GOB_MEMBER_AS(R, max_items, "MaxItems", GobIntAs<int>));
  }
};

inline auto GobRecordTraits<configschema::Block>::Fields() {
  return std::make_tuple(ZV_GOB_MEMBER(R, attributes, "Attributes"),
                         ZV_GOB_MEMBER(R, block_types, "BlockTypes"));
}

template <>
struct GobRecordTraits<zorvane::ProviderSchema> {
  using R = zorvane::ProviderSchema;
  ZV_GO_TYPE("zorvane", "ProviderSchema");
  static auto Fields() {
    return std::make_tuple(
        ZV_GOB_MEMBER(R, provider, "Provider"), ZV_GOB_MEMBER(R, resource_types, "ResourceTypes"),
        ZV_GOB_MEMBER(R, data_sources, "DataSources"),
        ZV_GOB_MEMBER(R, resource_type_schema_versions, "ResourceTypeSchemaVersions"));
  }
};

#undef ZV_GO_TYPE

}  // namespace zv::objrpc

#endif  // ZV_PLUGIN_LEGACY_LEGACY_RECORDS_H_
