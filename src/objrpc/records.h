// Records of the legacy object RPC that belong to no lower layer: how an
// error crosses a call, and the argument of calls that take nothing.
//
// The flat state, diff, configuration, listing and schema records carry
// their own field tables (GobRecordTraits, written where both they and the
// codec are known: plugin/legacy/legacy_records.h), and the argument and
// reply records of the provider service live with that service.
//
// Every struct works with ToGob / FromGob / GobTypeOf of gob_record.h.
#ifndef ZV_OBJRPC_RECORDS_H_
#define ZV_OBJRPC_RECORDS_H_

#include <optional>
#include <string>
#include <tuple>

#include "objrpc/gob_record.h"
#include "objrpc/rpc_header.h"

namespace zv::objrpc {

// The Go type of a struct that carries its own field table, and the
// equality its tests compare with.
#define ZV_GOB_RECORD(Struct, Package, Name)                       \
  static constexpr const char* kGoPackage = Package;               \
  static constexpr const char* kGoName = Name;                     \
  friend bool operator==(const Struct&, const Struct&) = default

// How an error crosses the RPC: its message and nothing else.
struct WireBasicError {
  std::string Message;
  ZV_GOB_RECORD(WireBasicError, "plugin", "BasicError");
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(WireBasicError, Message));
  }
};

using OptError = std::optional<WireBasicError>;

// The argument of calls that take nothing ("Plugin.Stop", "Plugin.Resources",
// "Plugin.DataSources"): Go sends a nil interface value.
const GobType* NothingArgType();
GobValue NothingArg();

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_RECORDS_H_
