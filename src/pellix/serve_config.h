// ServeConfig: what the plugin server's Serve needs.
#ifndef ZV_PELLIX_SERVE_CONFIG_H_
#define ZV_PELLIX_SERVE_CONFIG_H_

#include <functional>
#include <memory>
#include <optional>

#include "base/status.h"
#include "logging/logger.h"
#include "pellix/grpc_server_factory.h"
#include "pellix/handshake.h"
#include "pellix/plugin.h"
#include "pellix/server_protocol.h"
#include "pellix/tls.h"

namespace zv::pellix {

// Builds the protocol-4 ("netrpc") transport.
using RPCServerFactory =
    std::function<std::unique_ptr<ServerProtocol>(ServerProtocolParams params)>;

struct ServeConfig {
  HandshakeConfig handshake;
  // An explicit TLS set-up; absent here.
  std::function<Result<std::optional<TLSConfig>>()> tls_provider;
  // A single set for handshake.protocol_version.
  std::optional<PluginSet> plugins;
  VersionedPlugins versioned_plugins;
  // Present: protocol 5 may be served over gRPC.
  GRPCServerFactory grpc_server;
  // The legacy transport. Absent: RPCServer (pellix/rpc_server.h).
  RPCServerFactory rpc_server;
  // Absent: JSON, level trace, on the initial standard error.
  std::optional<logging::Logger> logger;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SERVE_CONFIG_H_
