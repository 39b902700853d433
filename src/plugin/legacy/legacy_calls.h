// The argument and reply records of the legacy provider service ("Plugin"),
// with the field names and order the host's Go types have.
//
// They hold the flat records themselves (legacy_records.h gives those
// their field tables): a Go pointer field is a std::shared_ptr (absent when
// null) or, for the small records passed by value, a std::optional.
//
// Every struct works with ToGob / FromGob / GobTypeOf of gob_record.h.
#ifndef ZV_PLUGIN_LEGACY_LEGACY_CALLS_H_
#define ZV_PLUGIN_LEGACY_LEGACY_CALLS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "objrpc/records.h"
#include "plugin/legacy/legacy_records.h"

namespace zv::plugin {

using objrpc::OptError;
using objrpc::WireBasicError;

// No equality: the shared records compare by address, and tests compare
// what travels (ToGob) instead.
#define ZV_GOB_CALL_RECORD(Struct, GoName)            \
  static constexpr const char* kGoPackage = "plugin"; \
  static constexpr const char* kGoName = GoName

// Defines a record with one field. The static members and the functions add nothing to the layout,
// so the struct stays an aggregate that can be filled with braces. The field name is used as given
// for the C++ member too, so renaming a member also touches the field table.
#define ZV_GOB_RECORD1(Struct, GoName, T1, F1)                                    \
  struct Struct {                                                                 \
    T1 F1;                                                                        \
    ZV_GOB_CALL_RECORD(Struct, GoName);                                           \
    static auto GobFields() { return std::make_tuple(ZV_GOB_FIELD(Struct, F1)); } \
  }

// The order of the arguments sets both the member order and the order of the field table, so
// swapping two fields changes brace initialisation and the table together. A type with a comma
// outside parentheses, such as std::map<K, V>, would split into two macro arguments; give it a
// `using` alias first.
#define ZV_GOB_RECORD2(Struct, GoName, T1, F1, T2, F2)                            \
  struct Struct {                                                                 \
    T1 F1;                                                                        \
    T2 F2;                                                                        \
    ZV_GOB_CALL_RECORD(Struct, GoName);                                           \
    static auto GobFields() {                                                     \
      return std::make_tuple(ZV_GOB_FIELD(Struct, F1), ZV_GOB_FIELD(Struct, F2)); \
    }                                                                             \
  }

// Same rules as the two-field form. Copying a record with shared pointer fields copies the
// pointers only, so both copies then refer to the same state, diff or configuration.
#define ZV_GOB_RECORD3(Struct, GoName, T1, F1, T2, F2, T3, F3)                   \
  struct Struct {                                                                \
    T1 F1;                                                                       \
    T2 F2;                                                                       \
    T3 F3;                                                                       \
    ZV_GOB_CALL_RECORD(Struct, GoName);                                          \
    static auto GobFields() {                                                    \
      return std::make_tuple(ZV_GOB_FIELD(Struct, F1), ZV_GOB_FIELD(Struct, F2), \
                             ZV_GOB_FIELD(Struct, F3));                          \
    }                                                                            \
  }

// Records of the form {X; Error}: most replies.
#define ZV_GOB_REPLY(Struct, GoName, FieldType, Field) \
  ZV_GOB_RECORD2(Struct, GoName, FieldType, Field, OptError, Error)

using OptInfo = std::optional<zorvane::InstanceInfo>;
using StatePtr = std::shared_ptr<zorvane::InstanceState>;
using DiffPtr = std::shared_ptr<zorvane::InstanceDiff>;
using ConfigPtr = std::shared_ptr<zorvane::ResourceConfig>;
using Strings = std::vector<std::string>;
using ErrorList = std::vector<WireBasicError>;

// An empty optional means no request at all, which differs from a request whose lists are empty.
ZV_GOB_RECORD1(WireResourceProviderGetSchemaArgs, "ResourceProviderGetSchemaArgs",
               std::optional<zorvane::ProviderSchemaRequest>, Req);
// Schema and Error are separate fields and nothing here ties them together, so a reader has to
// check Error as well as test Schema for null.
ZV_GOB_REPLY(WireResourceProviderGetSchemaResponse, "ResourceProviderGetSchemaResponse",
             std::shared_ptr<zorvane::ProviderSchema>, Schema);
// The members have no initialisers, so create this with braces: a plain local declaration leaves
// InputId indeterminate, while `{}` makes it 0 and Config null.
ZV_GOB_RECORD2(WireResourceProviderInputArgs, "ResourceProviderInputArgs", uint32_t, InputId,
               ConfigPtr, Config);
ZV_GOB_REPLY(WireResourceProviderInputResponse, "ResourceProviderInputResponse", ConfigPtr, Config);
ZV_GOB_RECORD1(WireResourceProviderValidateArgs, "ResourceProviderValidateArgs", ConfigPtr, Config);
// Validation replies carry two lists in place of the single Error of the other replies. No errors
// means an empty list, and warnings can travel with or without errors.
ZV_GOB_RECORD2(WireResourceProviderValidateResponse, "ResourceProviderValidateResponse", Strings,
               Warnings, ErrorList, Errors);
// Config comes before Type, so a braced list starts with the configuration and not with the type
// name.
ZV_GOB_RECORD2(WireResourceProviderValidateResourceArgs, "ResourceProviderValidateResourceArgs",
               ConfigPtr, Config, std::string, Type);
ZV_GOB_RECORD2(WireResourceProviderValidateResourceResponse,
               "ResourceProviderValidateResourceResponse", Strings, Warnings, ErrorList, Errors);
// Has no payload, so it uses the one-field form; ZV_GOB_REPLY would demand a second field.
ZV_GOB_RECORD1(WireResourceProviderConfigureResponse, "ResourceProviderConfigureResponse", OptError,
               Error);
// Info is held by value in an optional, while State and Diff are shared pointers; each of the
// three can be missing independently of the others.
ZV_GOB_RECORD3(WireResourceProviderApplyArgs, "ResourceProviderApplyArgs", OptInfo, Info, StatePtr,
               State, DiffPtr, Diff);
// The layout lets a state and an error travel in one reply, so receiving an error does not by
// itself mean that State is null.
ZV_GOB_REPLY(WireResourceProviderApplyResponse, "ResourceProviderApplyResponse", StatePtr, State);
// The first two fields match the apply arguments, but the third is the configuration, from which
// the reply's Diff is made.
ZV_GOB_RECORD3(WireResourceProviderDiffArgs, "ResourceProviderDiffArgs", OptInfo, Info, StatePtr,
               State, ConfigPtr, Config);
ZV_GOB_REPLY(WireResourceProviderDiffResponse, "ResourceProviderDiffResponse", DiffPtr, Diff);
ZV_GOB_RECORD2(WireResourceProviderRefreshArgs, "ResourceProviderRefreshArgs", OptInfo, Info,
               StatePtr, State);
ZV_GOB_REPLY(WireResourceProviderRefreshResponse, "ResourceProviderRefreshResponse", StatePtr,
             State);
// Id is a plain string, so an id that was not given cannot be told from an empty one.
ZV_GOB_RECORD2(WireResourceProviderImportStateArgs, "ResourceProviderImportStateArgs", OptInfo,
               Info, std::string, Id);
// A null state in the list is left out.
ZV_GOB_REPLY(WireResourceProviderImportStateResponse, "ResourceProviderImportStateResponse",
             std::vector<StatePtr>, State);
// Unlike the resource diff arguments, this has no State field: only the info and the configuration
// are sent.
ZV_GOB_RECORD2(WireResourceProviderReadDataDiffArgs, "ResourceProviderReadDataDiffArgs", OptInfo,
               Info, ConfigPtr, Config);
ZV_GOB_REPLY(WireResourceProviderReadDataDiffResponse, "ResourceProviderReadDataDiffResponse",
             DiffPtr, Diff);
// Diff has the same pointer type as the Diff in WireResourceProviderReadDataDiffResponse, so that
// reply's pointer can be put here without conversion.
ZV_GOB_RECORD2(WireResourceProviderReadDataApplyArgs, "ResourceProviderReadDataApplyArgs", OptInfo,
               Info, DiffPtr, Diff);
ZV_GOB_REPLY(WireResourceProviderReadDataApplyResponse, "ResourceProviderReadDataApplyResponse",
             StatePtr, State);
ZV_GOB_RECORD1(WireResourceProviderStopResponse, "ResourceProviderStopResponse", OptError, Error);
// Value is a plain string, so an empty answer looks the same as none; only Error can tell a
// failure apart.
ZV_GOB_REPLY(WireUIInputInputResponse, "UIInputInputResponse", std::string, Value);

#undef ZV_GOB_REPLY
#undef ZV_GOB_RECORD1
#undef ZV_GOB_RECORD2
#undef ZV_GOB_RECORD3
#undef ZV_GOB_CALL_RECORD

}  // namespace zv::plugin

#endif  // ZV_PLUGIN_LEGACY_LEGACY_CALLS_H_
