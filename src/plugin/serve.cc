#include "plugin/serve.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "helper/plugin/grpc_provider.h"
#include "helper/schema/provider.h"
#include "logging/logger.h"
#include "pellix/serve.h"

namespace zv::plugin {

namespace {

// Every provider object the legacy factory has made and that is still
// alive, so that the end of serving can stop them all: the one behind
// protocol 5 and those of protocol-4 dispenses alike.
class MadeProviders {
 public:
  // `make`, recording what it makes.
  ProviderFunc Recording(ProviderFunc make) {
    return [this, make = std::move(make)]() -> std::shared_ptr<zorvane::ResourceProvider> {
      std::shared_ptr<zorvane::ResourceProvider> made = make();
      std::lock_guard<std::mutex> lock(mu_);
      std::erase_if(made_, [](const auto& p) { return p.expired(); });
      if (made) made_.push_back(made);
      return made;
    };
  }

  // Stop on every live provider: each cancels its calls in flight.
  void StopAll(const logging::Logger& logger) {
    std::vector<std::shared_ptr<zorvane::ResourceProvider>> live;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& weak : made_)
        if (auto provider = weak.lock()) live.push_back(std::move(provider));
    }
    logger.Debug("stopping provider objects", {"count", static_cast<int64_t>(live.size())});
    for (const auto& provider : live) {
      Status stopped = provider->Stop();
      if (!stopped.ok()) logger.Warn("stopping a provider object", {"error", stopped.message()});
    }
  }

 private:
  std::mutex mu_;  // guards made_
  std::vector<std::weak_ptr<zorvane::ResourceProvider>> made_;
};

// Whether ZV_SCHEMA_PANIC_ON_ERROR is set and non-empty: a provider's own
// tests ask for accessor write errors to end the process.
bool PanicOnErrorFromEnv() {
  const char* v = std::getenv("ZV_SCHEMA_PANIC_ON_ERROR");
  return v != nullptr && *v != '\0';
}

// Wraps ProviderFunc so that every schema-level provider it makes carries
// the schema layer's setting from the environment, read here once, before
// any provider exists.
void SetSchemaOptionsFromEnv(ServeOpts& opts) {
  if (!opts.ProviderFunc) return;
  const bool panic_on_error = PanicOnErrorFromEnv();
  opts.ProviderFunc = [make = std::move(opts.ProviderFunc),
                       panic_on_error]() -> std::shared_ptr<zorvane::ResourceProvider> {
    std::shared_ptr<zorvane::ResourceProvider> made = make();
    if (auto* p = dynamic_cast<schema::Provider*>(made.get())) {
      p->Options.PanicOnError = panic_on_error;
    }
    return made;
  };
}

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
  SetSchemaOptionsFromEnv(opts);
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

int Serve(ServeOpts opts) {
  // Lives until the process ends: the factories and the stop callback that
  // refer to it may be called until then.
  static MadeProviders* made = new MadeProviders;
  if (opts.ProviderFunc) opts.ProviderFunc = made->Recording(std::move(opts.ProviderFunc));
  pellix::ServeConfig config;
  config.handshake = Handshake();
  config.versioned_plugins = VersionedPluginsFor(opts);
  config.stop_calls = [](const logging::Logger& logger) { made->StopAll(logger); };
  config.grpc_server = DefaultGRPCServer;
  // No rpc_server: protocol 4 runs on the plugin server's own legacy
  // transport.
  return pellix::Serve(std::move(config));
}

}  // namespace zv::plugin
