// The entry-point Serve: offers a provider to the host over both protocol
// versions.
//
//   zv::plugin::Serve({.ProviderFunc = zv::influxdb::Provider});
//
// A schema-level provider given through ProviderFunc is created once, before
// the handshake, and served under protocol 5 by one GRPCProviderServer;
// under protocol 4 every dispense creates a fresh provider object.
#ifndef ZV_PLUGIN_SERVE_H_
#define ZV_PLUGIN_SERVE_H_

#include "pellix/grpc_server_factory.h"
#include "pellix/handshake.h"
#include "pellix/plugin.h"
#include "plugin/plugins.h"

namespace zv::plugin {

// Every field may be absent.
struct ServeOpts {
  plugin::ProviderFunc ProviderFunc;
  plugin::ProvisionerFunc ProvisionerFunc;
  plugin::GRPCProviderFunc GRPCProviderFunc;
  plugin::GRPCProvisionerFunc GRPCProvisionerFunc;
};

// The settings that prove to the host that this executable is its plugin.
pellix::HandshakeConfig Handshake();

// The plugin server's gRPC factory: a builder with exactly `options`.
using pellix::DefaultGRPCServer;

// Reads the schema layer's environment setting (ZV_SCHEMA_PANIC_ON_ERROR)
// once and wraps ProviderFunc so that every schema-level provider it makes
// carries it in its Options. Then fills absent protocol-5 factories from the
// legacy ones where the legacy object is a schema-level provider (calling
// ProviderFunc once), then builds
// the plugin sets: version 4 always holds "provider" and "provisioner";
// version 5, present only when a protocol-5 factory exists, holds the
// entries whose factory is present.
pellix::VersionedPlugins VersionedPluginsFor(ServeOpts& opts);

// Serves until the host ends the session and returns the process's exit
// status; launch errors end the process inside the plugin server. When
// serving is to end, every provider object the legacy factory made and that
// is still alive is stopped (Stop), cancelling its calls in flight.
int Serve(ServeOpts opts);

}  // namespace zv::plugin

#endif  // ZV_PLUGIN_SERVE_H_
