// ServeConfig: what the plugin server's Serve needs.
#ifndef ZV_PELLIX_SERVE_CONFIG_H_
#define ZV_PELLIX_SERVE_CONFIG_H_

#include <chrono>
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
  // Cancels the provider's calls in flight so that they return; called once
  // when serving is to end (the host's Shutdown, a stop signal, the host
  // process gone), with the plugin server's logger. May be absent.
  std::function<void(const logging::Logger&)> stop_calls;
  // What calls in flight get to return after a stop signal or the host
  // going away, before they are cancelled; `stop_margin` later the process
  // ends whatever still runs.
  std::chrono::milliseconds stop_grace{3000};
  // How long teardown may take beyond the grace (the whole bound after the
  // host's Shutdown) before the process ends regardless.
  std::chrono::milliseconds stop_margin{1500};
  // The wait of the transport's broker (kBrokerTimeout).
  std::chrono::milliseconds broker_wait = kBrokerTimeout;
  // How often the host process is checked for.
  std::chrono::milliseconds parent_poll{500};
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SERVE_CONFIG_H_
