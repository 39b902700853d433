// The records of the legacy provider protocol, as they travel over the
// object RPC.
//
// These are wire structs: plain copies of the flat state, diff and
// configuration records, of the listing and schema records, and of the
// argument and reply records of the "Plugin" service, with the field names
// and order the host's Go types have. The provider service maps them onto
// its own records. Pointer fields of the Go types are std::optional here
// (absent when empty); slices and maps of records are slices and maps of
// pointers in Go.
//
// Every struct works with ToGob / FromGob / GobTypeOf of gob_record.h.
#ifndef ZV_OBJRPC_RECORDS_H_
#define ZV_OBJRPC_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "objrpc/gob_record.h"
#include "objrpc/rpc_header.h"
#include "objrpc/wire_any.h"

namespace zv::objrpc {

#define ZV_GOB_RECORD(Struct, Package, Name)                       \
  static constexpr const char* kGoPackage = Package;               \
  static constexpr const char* kGoName = Name;                     \
  friend bool operator==(const Struct&, const Struct&) = default

// --- flat state and diff model ---------------------------------------------

struct WireEphemeralState {
  std::map<std::string, std::string> ConnInfo;
  std::string Type;
  ZV_GOB_RECORD(WireEphemeralState, "zorvane", "EphemeralState");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireEphemeralState, ConnInfo),
                           ZV_GOB_FIELD(WireEphemeralState, Type));
  }
};

struct WireInstanceState {
  std::string ID;
  std::map<std::string, std::string> Attributes;
  WireEphemeralState Ephemeral;
  std::map<std::string, WireAny> Meta;
  bool Tainted = false;
  ZV_GOB_RECORD(WireInstanceState, "zorvane", "InstanceState");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireInstanceState, ID),
                           ZV_GOB_FIELD(WireInstanceState, Attributes),
                           ZV_GOB_FIELD(WireInstanceState, Ephemeral),
                           ZV_GOB_FIELD(WireInstanceState, Meta),
                           ZV_GOB_FIELD(WireInstanceState, Tainted));
  }
};

struct WireResourceAttrDiff {
  std::string Old;
  std::string New;
  bool NewComputed = false;
  bool NewRemoved = false;
  WireAny NewExtra;
  bool RequiresNew = false;
  bool Sensitive = false;
  uint8_t Type = 0;  // DiffAttrType
  ZV_GOB_RECORD(WireResourceAttrDiff, "zorvane", "ResourceAttrDiff");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireResourceAttrDiff, Old),
                           ZV_GOB_FIELD(WireResourceAttrDiff, New),
                           ZV_GOB_FIELD(WireResourceAttrDiff, NewComputed),
                           ZV_GOB_FIELD(WireResourceAttrDiff, NewRemoved),
                           ZV_GOB_FIELD(WireResourceAttrDiff, NewExtra),
                           ZV_GOB_FIELD(WireResourceAttrDiff, RequiresNew),
                           ZV_GOB_FIELD(WireResourceAttrDiff, Sensitive),
                           ZV_GOB_FIELD(WireResourceAttrDiff, Type));
  }
};

struct WireInstanceDiff {
  std::map<std::string, WireResourceAttrDiff> Attributes;
  bool Destroy = false;
  bool DestroyDeposed = false;
  bool DestroyTainted = false;
  std::map<std::string, WireAny> Meta;
  ZV_GOB_RECORD(WireInstanceDiff, "zorvane", "InstanceDiff");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireInstanceDiff, Attributes),
                           ZV_GOB_FIELD(WireInstanceDiff, Destroy),
                           ZV_GOB_FIELD(WireInstanceDiff, DestroyDeposed),
                           ZV_GOB_FIELD(WireInstanceDiff, DestroyTainted),
                           ZV_GOB_FIELD(WireInstanceDiff, Meta));
  }
};

struct WireResourceConfig {
  std::vector<std::string> ComputedKeys;
  std::map<std::string, WireAny> Raw;
  std::map<std::string, WireAny> Config;
  ZV_GOB_RECORD(WireResourceConfig, "zorvane", "ResourceConfig");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireResourceConfig, ComputedKeys),
                           ZV_GOB_FIELD(WireResourceConfig, Raw),
                           ZV_GOB_FIELD(WireResourceConfig, Config));
  }
};

struct WireInstanceInfo {
  std::string Id;
  std::vector<std::string> ModulePath;
  std::string Type;
  ZV_GOB_RECORD(WireInstanceInfo, "zorvane", "InstanceInfo");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireInstanceInfo, Id),
                           ZV_GOB_FIELD(WireInstanceInfo, ModulePath),
                           ZV_GOB_FIELD(WireInstanceInfo, Type));
  }
};

struct WireResourceType {
  std::string Name;
  bool Importable = false;
  bool SchemaAvailable = false;
  ZV_GOB_RECORD(WireResourceType, "zorvane", "ResourceType");
  static constexpr bool kGoByValue = true;  // listed as []ResourceType
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireResourceType, Name),
                           ZV_GOB_FIELD(WireResourceType, Importable),
                           ZV_GOB_FIELD(WireResourceType, SchemaAvailable));
  }
};

struct WireDataSource {
  std::string Name;
  bool SchemaAvailable = false;
  ZV_GOB_RECORD(WireDataSource, "zorvane", "DataSource");
  static constexpr bool kGoByValue = true;  // listed as []DataSource
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireDataSource, Name),
                           ZV_GOB_FIELD(WireDataSource, SchemaAvailable));
  }
};

struct WireInputOpts {
  std::string Id;
  std::string Query;
  std::string Description;
  std::string Default;
  ZV_GOB_RECORD(WireInputOpts, "zorvane", "InputOpts");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireInputOpts, Id),
                           ZV_GOB_FIELD(WireInputOpts, Query),
                           ZV_GOB_FIELD(WireInputOpts, Description),
                           ZV_GOB_FIELD(WireInputOpts, Default));
  }
};

// --- configuration schema ----------------------------------------------------

// An attribute's value type. It travels as a value that encodes itself
// (a GobEncoder named "Type") whose bytes are the JSON type form.
struct WireDynType {
  std::string json;
  friend bool operator==(const WireDynType&, const WireDynType&) = default;
};

template <>
struct GobCodec<WireDynType> {
  static const GobType* Type();
  static GobValue To(const WireDynType& v);
  static Status From(const GobValue& v, WireDynType* out);
};

struct WireAttribute {
  WireDynType Type;
  std::string Description;
  bool Required = false;
  bool Optional = false;
  bool Computed = false;
  bool Sensitive = false;
  ZV_GOB_RECORD(WireAttribute, "configschema", "Attribute");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireAttribute, Type),
                           ZV_GOB_FIELD(WireAttribute, Description),
                           ZV_GOB_FIELD(WireAttribute, Required),
                           ZV_GOB_FIELD(WireAttribute, Optional),
                           ZV_GOB_FIELD(WireAttribute, Computed),
                           ZV_GOB_FIELD(WireAttribute, Sensitive));
  }
};

struct WireNestedBlock;

struct WireBlock {
  std::map<std::string, WireAttribute> Attributes;
  std::map<std::string, WireNestedBlock> BlockTypes;
  static constexpr const char* kGoPackage = "configschema";
  static constexpr const char* kGoName = "Block";
  // Defined below, once WireNestedBlock is complete.
  friend bool operator==(const WireBlock&, const WireBlock&);
  static auto GobFields();
};

// A nested block type: the Go type embeds Block, which gob sends as a
// field named "Block".
struct WireNestedBlock {
  WireBlock Block;
  int64_t Nesting = 0;  // NestingMode
  int64_t MinItems = 0;
  int64_t MaxItems = 0;
  ZV_GOB_RECORD(WireNestedBlock, "configschema", "NestedBlock");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireNestedBlock, Block),
                           ZV_GOB_FIELD(WireNestedBlock, Nesting),
                           ZV_GOB_FIELD(WireNestedBlock, MinItems),
                           ZV_GOB_FIELD(WireNestedBlock, MaxItems));
  }
};

inline bool operator==(const WireBlock&, const WireBlock&) = default;

inline auto WireBlock::GobFields() {
  return std::make_tuple(ZV_GOB_FIELD(WireBlock, Attributes),
                         ZV_GOB_FIELD(WireBlock, BlockTypes));
}

struct WireProviderSchema {
  std::optional<WireBlock> Provider;
  std::map<std::string, WireBlock> ResourceTypes;
  std::map<std::string, WireBlock> DataSources;
  std::map<std::string, uint64_t> ResourceTypeSchemaVersions;
  ZV_GOB_RECORD(WireProviderSchema, "zorvane", "ProviderSchema");
  static auto GobFields() {
    return std::make_tuple(
        ZV_GOB_FIELD(WireProviderSchema, Provider),
        ZV_GOB_FIELD(WireProviderSchema, ResourceTypes),
        ZV_GOB_FIELD(WireProviderSchema, DataSources),
        ZV_GOB_FIELD(WireProviderSchema, ResourceTypeSchemaVersions));
  }
};

struct WireProviderSchemaRequest {
  std::vector<std::string> ResourceTypes;
  std::vector<std::string> DataSources;
  ZV_GOB_RECORD(WireProviderSchemaRequest, "zorvane", "ProviderSchemaRequest");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireProviderSchemaRequest, ResourceTypes),
                           ZV_GOB_FIELD(WireProviderSchemaRequest, DataSources));
  }
};

// --- arguments and replies of the "Plugin" service ---------------------------

// How an error crosses the RPC: its message and nothing else.
struct WireBasicError {
  std::string Message;
  ZV_GOB_RECORD(WireBasicError, "plugin", "BasicError");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireBasicError, Message));
  }
};

using OptError = std::optional<WireBasicError>;

// Records of the form {X; Error}: most replies.
#define ZV_GOB_REPLY(Struct, GoName, FieldType, Field) \
  ZV_GOB_RECORD2(Struct, GoName, FieldType, Field, OptError, Error)

#define ZV_GOB_RECORD2(Struct, GoName, T1, F1, T2, F2)              \
  struct Struct {                                                   \
    T1 F1;                                                          \
    T2 F2;                                                          \
    ZV_GOB_RECORD(Struct, "plugin", GoName);                                \
    static auto GobFields() {                                       \
      return std::make_tuple(ZV_GOB_FIELD(Struct, F1),              \
                             ZV_GOB_FIELD(Struct, F2));             \
    }                                                               \
  }

#define ZV_GOB_RECORD1(Struct, GoName, T1, F1)                      \
  struct Struct {                                                   \
    T1 F1;                                                          \
    ZV_GOB_RECORD(Struct, "plugin", GoName);                        \
    static auto GobFields() {                                       \
      return std::make_tuple(ZV_GOB_FIELD(Struct, F1));             \
    }                                                               \
  }

#define ZV_GOB_RECORD3(Struct, GoName, T1, F1, T2, F2, T3, F3)      \
  struct Struct {                                                   \
    T1 F1;                                                          \
    T2 F2;                                                          \
    T3 F3;                                                          \
    ZV_GOB_RECORD(Struct, "plugin", GoName);                        \
    static auto GobFields() {                                       \
      return std::make_tuple(ZV_GOB_FIELD(Struct, F1),              \
                             ZV_GOB_FIELD(Struct, F2),              \
                             ZV_GOB_FIELD(Struct, F3));             \
    }                                                               \
  }

using OptInfo = std::optional<WireInstanceInfo>;
using OptState = std::optional<WireInstanceState>;
using OptDiff = std::optional<WireInstanceDiff>;
using OptConfig = std::optional<WireResourceConfig>;
using Strings = std::vector<std::string>;
using ErrorList = std::vector<WireBasicError>;

ZV_GOB_RECORD1(WireResourceProviderGetSchemaArgs, "ResourceProviderGetSchemaArgs",
               std::optional<WireProviderSchemaRequest>, Req);
ZV_GOB_REPLY(WireResourceProviderGetSchemaResponse,
             "ResourceProviderGetSchemaResponse",
             std::optional<WireProviderSchema>, Schema);
ZV_GOB_RECORD2(WireResourceProviderInputArgs, "ResourceProviderInputArgs",
               uint32_t, InputId, OptConfig, Config);
ZV_GOB_REPLY(WireResourceProviderInputResponse, "ResourceProviderInputResponse",
             OptConfig, Config);
ZV_GOB_RECORD1(WireResourceProviderValidateArgs, "ResourceProviderValidateArgs",
               OptConfig, Config);
ZV_GOB_RECORD2(WireResourceProviderValidateResponse,
               "ResourceProviderValidateResponse", Strings, Warnings, ErrorList,
               Errors);
ZV_GOB_RECORD2(WireResourceProviderValidateResourceArgs,
               "ResourceProviderValidateResourceArgs", OptConfig, Config,
               std::string, Type);
ZV_GOB_RECORD2(WireResourceProviderValidateResourceResponse,
               "ResourceProviderValidateResourceResponse", Strings, Warnings,
               ErrorList, Errors);
ZV_GOB_RECORD1(WireResourceProviderConfigureResponse,
               "ResourceProviderConfigureResponse", OptError, Error);
ZV_GOB_RECORD3(WireResourceProviderApplyArgs, "ResourceProviderApplyArgs",
               OptInfo, Info, OptState, State, OptDiff, Diff);
ZV_GOB_REPLY(WireResourceProviderApplyResponse, "ResourceProviderApplyResponse",
             OptState, State);
ZV_GOB_RECORD3(WireResourceProviderDiffArgs, "ResourceProviderDiffArgs",
               OptInfo, Info, OptState, State, OptConfig, Config);
ZV_GOB_REPLY(WireResourceProviderDiffResponse, "ResourceProviderDiffResponse",
             OptDiff, Diff);
ZV_GOB_RECORD2(WireResourceProviderRefreshArgs, "ResourceProviderRefreshArgs",
               OptInfo, Info, OptState, State);
ZV_GOB_REPLY(WireResourceProviderRefreshResponse,
             "ResourceProviderRefreshResponse", OptState, State);
ZV_GOB_RECORD2(WireResourceProviderImportStateArgs,
               "ResourceProviderImportStateArgs", OptInfo, Info, std::string, Id);
ZV_GOB_REPLY(WireResourceProviderImportStateResponse,
             "ResourceProviderImportStateResponse",
             std::vector<WireInstanceState>, State);
ZV_GOB_RECORD2(WireResourceProviderReadDataDiffArgs,
               "ResourceProviderReadDataDiffArgs", OptInfo, Info, OptConfig,
               Config);
ZV_GOB_REPLY(WireResourceProviderReadDataDiffResponse,
             "ResourceProviderReadDataDiffResponse", OptDiff, Diff);
ZV_GOB_RECORD2(WireResourceProviderReadDataApplyArgs,
               "ResourceProviderReadDataApplyArgs", OptInfo, Info, OptDiff, Diff);
ZV_GOB_REPLY(WireResourceProviderReadDataApplyResponse,
             "ResourceProviderReadDataApplyResponse", OptState, State);
ZV_GOB_RECORD1(WireResourceProviderStopResponse, "ResourceProviderStopResponse",
               OptError, Error);
ZV_GOB_REPLY(WireUIInputInputResponse, "UIInputInputResponse", std::string, Value);

#undef ZV_GOB_REPLY
#undef ZV_GOB_RECORD1
#undef ZV_GOB_RECORD2
#undef ZV_GOB_RECORD3

// The argument of calls that take nothing ("Plugin.Stop", "Plugin.Resources",
// "Plugin.DataSources"): Go sends a nil interface value.
const GobType* NothingArgType();
GobValue NothingArg();

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_RECORDS_H_
