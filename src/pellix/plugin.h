// The plugin kinds a plugin set holds, and the sets themselves.
//
// A protocol-4 plugin (Plugin) makes an object that the legacy object RPC
// serves; a protocol-5 plugin (GRPCPlugin) registers gRPC services on the
// server being built. All entries of one set are of one kind. The host-side
// operations of these kinds (building client proxies) have no use inside the
// plugin and are left out.
#ifndef ZV_PELLIX_PLUGIN_H_
#define ZV_PELLIX_PLUGIN_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "pellix/grpc_queue_server.h"

namespace zv::pellix {

class GRPCBroker;
class MuxBroker;  // the legacy transport's per-connection broker

// Common base of the two kinds, so that one set can hold either.
class PluginObject {
 public:
  virtual ~PluginObject() = default;
};

// An object served by the legacy object RPC; the legacy RPC server knows the
// concrete interfaces.
class RPCObject {
 public:
  virtual ~RPCObject() = default;
};

// The protocol-4 kind.
class Plugin : public virtual PluginObject {
 public:
  // Creates the implementation object a dispense of this plugin serves.
  virtual Result<std::shared_ptr<RPCObject>> Server(MuxBroker* broker) = 0;
};

// The protocol-5 kind.
class GRPCPlugin : public virtual PluginObject {
 public:
  // Registers this plugin's services on `builder`. Called once, before the
  // server starts. Registered services must stay alive as long as this
  // plugin object: the plugin keeps them.
  virtual Status GRPCServer(GRPCBroker* broker, grpc::ServerBuilder* builder) = 0;
  // Unary methods the transport serves on its own completion queue (see
  // GRPCQueueServer) instead of through a registered service. Called once,
  // after GRPCServer succeeded; the handlers may be called until the
  // server has stopped.
  virtual std::vector<GRPCUnaryMethod> UnaryMethods() { return {}; }
};

using PluginSet = std::map<std::string, std::shared_ptr<PluginObject>>;
using VersionedPlugins = std::map<int, PluginSet>;

}  // namespace zv::pellix

#endif  // ZV_PELLIX_PLUGIN_H_
