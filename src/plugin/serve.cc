#include "plugin/serve.h"

#include <memory>
#include <utility>

#include "helper/plugin/grpc_provider.h"
#include "helper/schema/provider.h"
#include "pellix/serve.h"

namespace zv::plugin {

namespace {

// The protocol-5 provider shim: one server around one provider object,
// handed out by every call of the derived factory.
void ShimGRPCProvider(ServeOpts& opts) {
  if (opts.GRPCProviderFunc || !opts.ProviderFunc) return;
  auto provider = std::dynamic_pointer_cast<schema::Provider>(opts.ProviderFunc());
  if (!provider) return;
  auto server = std::make_shared<helper_plugin::GRPCProviderServer>(std::move(provider));
  opts.GRPCProviderFunc = [server]() -> std::shared_ptr<zvplugin5::Provider::Service> {
    return server;
  };
}

}  // namespace

pellix::HandshakeConfig Handshake() {
  pellix::HandshakeConfig config;
  config.protocol_version = pellix::kLegacyProtocolVersion;
  config.magic_cookie_key = std::string(pellix::kMagicCookieKey);
  config.magic_cookie_value = std::string(pellix::kMagicCookieValue);
  return config;
}

pellix::VersionedPlugins VersionedPluginsFor(ServeOpts& opts) {
  ShimGRPCProvider(opts);
  // No schema-level provisioner exists in this program, so there is nothing
  // to shim for GRPCProvisionerFunc.
  pellix::VersionedPlugins plugins;
  plugins[4] = {
      {"provider", std::make_shared<ResourceProviderPlugin>(opts.ProviderFunc)},
      {"provisioner", std::make_shared<ResourceProvisionerPlugin>(opts.ProvisionerFunc)},
  };
  if (opts.GRPCProviderFunc || opts.GRPCProvisionerFunc) {
    pellix::PluginSet& v5 = plugins[5];
    if (opts.GRPCProviderFunc) {
      v5["provider"] = std::make_shared<GRPCProviderPlugin>(opts.GRPCProviderFunc);
    }
    if (opts.GRPCProvisionerFunc) {
      v5["provisioner"] = std::make_shared<GRPCProvisionerPlugin>(opts.GRPCProvisionerFunc);
    }
  }
  return plugins;
}

void Serve(ServeOpts opts) {
  pellix::ServeConfig config;
  config.handshake = Handshake();
  config.versioned_plugins = VersionedPluginsFor(opts);
  config.grpc_server = DefaultGRPCServer;
  // No rpc_server: protocol 4 runs on the plugin server's own legacy
  // transport.
  pellix::Serve(std::move(config));
}

}  // namespace zv::plugin
