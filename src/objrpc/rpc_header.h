// The headers that frame every call of the object RPC, as Go's net/rpc
// writes them: before each argument a Request, before each reply a
// Response (gob-encoded like any other value).
#ifndef ZV_OBJRPC_RPC_HEADER_H_
#define ZV_OBJRPC_RPC_HEADER_H_

#include <cstdint>
#include <string>
#include <tuple>

#include "objrpc/gob_record.h"

namespace zv::objrpc {

struct RpcRequestHeader {
  std::string ServiceMethod;  // "Service.Method"
  uint64_t Seq = 0;           // chosen by the client, echoed in the reply
  static constexpr const char* kGoPackage = "rpc";
  static constexpr const char* kGoName = "Request";
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(RpcRequestHeader, ServiceMethod),
                           ZV_GOB_FIELD(RpcRequestHeader, Seq));
  }
};

struct RpcResponseHeader {
  std::string ServiceMethod;
  uint64_t Seq = 0;
  std::string Error;  // empty on success; then the reply follows
  static constexpr const char* kGoPackage = "rpc";
  static constexpr const char* kGoName = "Response";
  static auto GobFields() {
    return std::make_tuple(ZV_GOB_FIELD(RpcResponseHeader, ServiceMethod),
                           ZV_GOB_FIELD(RpcResponseHeader, Seq),
                           ZV_GOB_FIELD(RpcResponseHeader, Error));
  }
};

// An empty struct: the reply of "Control.Ping" and "Control.Quit", and the
// body net/rpc sends with an error reply. Go's type is anonymous, so it
// travels without a name.
struct WireEmpty {
  static constexpr const char* kGoPackage = "";
  static constexpr const char* kGoName = "";
  static auto GobFields() { return std::tuple<>(); }
  friend bool operator==(const WireEmpty&, const WireEmpty&) = default;
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_RPC_HEADER_H_
