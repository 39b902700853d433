// RPCService: a plugin object the legacy object RPC can serve.
//
// A protocol-4 plugin's Server returns an RPCObject; the dispense service
// serves it on a brokered connection under the name "Plugin" by asking it
// to register its methods there.
#ifndef ZV_PELLIX_RPC_SERVICE_H_
#define ZV_PELLIX_RPC_SERVICE_H_

#include <string>

#include "base/status.h"
#include "objrpc/rpc_server.h"
#include "pellix/plugin.h"

namespace zv::pellix {

class RPCService : public RPCObject {
 public:
  // Registers this object's methods on `server` under the service `name`.
  virtual Status RegisterRPC(objrpc::ObjRpcServer& server, const std::string& name) = 0;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_RPC_SERVICE_H_
