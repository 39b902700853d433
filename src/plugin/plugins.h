// The plugin records the entry-point Serve puts into its plugin sets, and
// the factory types of its options.
//
// Protocol 4 serves each dispense with a fresh object from the factory;
// protocol 5 registers one service on the gRPC server before it starts.
#ifndef ZV_PLUGIN_PLUGINS_H_
#define ZV_PLUGIN_PLUGINS_H_

#include <functional>
#include <memory>

#include "base/status.h"
#include "pellix/plugin.h"
#include "zorvane/resource_provider.h"
#include "zvplugin5/zvplugin5.grpc.pb.h"

namespace zv::plugin {

// The legacy provisioner interface. This program has no provisioner; the
// type exists so that the options and records keep their shape.
class ResourceProvisioner {
 public:
  virtual ~ResourceProvisioner() = default;
};

using ProviderFunc = std::function<std::shared_ptr<zorvane::ResourceProvider>()>;
using ProvisionerFunc = std::function<std::shared_ptr<ResourceProvisioner>()>;
using GRPCProviderFunc = std::function<std::shared_ptr<zvplugin5::Provider::Service>()>;
using GRPCProvisionerFunc = std::function<std::shared_ptr<zvplugin5::Provisioner::Service>()>;

// Protocol 4, "provider": a fresh provider object per dispense, served by
// the legacy provider service. An absent factory answers like an unknown
// plugin name.
class ResourceProviderPlugin final : public pellix::Plugin {
 public:
  explicit ResourceProviderPlugin(ProviderFunc f) : ResourceProvider(std::move(f)) {}
  Result<std::shared_ptr<pellix::RPCObject>> Server(pellix::MuxBroker* broker) override;

  const ProviderFunc ResourceProvider;
};

// Protocol 4, "provisioner". No legacy provisioner service exists in this
// program, so every dispense answers like an unknown plugin name.
class ResourceProvisionerPlugin final : public pellix::Plugin {
 public:
  explicit ResourceProvisionerPlugin(ProvisionerFunc f) : ResourceProvisioner(std::move(f)) {}
  Result<std::shared_ptr<pellix::RPCObject>> Server(pellix::MuxBroker* broker) override;

  const ProvisionerFunc ResourceProvisioner;
};

// Protocol 5, "provider": registers the factory's service as
// "zvplugin5.Provider" and keeps it alive with this record.
class GRPCProviderPlugin final : public pellix::GRPCPlugin {
 public:
  explicit GRPCProviderPlugin(GRPCProviderFunc f) : GRPCProvider(std::move(f)) {}
  // Makes the service; its methods are served through UnaryMethods.
  Status GRPCServer(pellix::GRPCBroker* broker, grpc::ServerBuilder* builder) override;
  std::vector<pellix::GRPCUnaryMethod> UnaryMethods() override;

  const GRPCProviderFunc GRPCProvider;

 private:
  std::shared_ptr<zvplugin5::Provider::Service> service_;  // set once, before serving
};

// Protocol 5, "provisioner": the same with "zvplugin5.Provisioner".
class GRPCProvisionerPlugin final : public pellix::GRPCPlugin {
 public:
  explicit GRPCProvisionerPlugin(GRPCProvisionerFunc f) : GRPCProvisioner(std::move(f)) {}
  Status GRPCServer(pellix::GRPCBroker* broker, grpc::ServerBuilder* builder) override;

  const GRPCProvisionerFunc GRPCProvisioner;

 private:
  std::shared_ptr<zvplugin5::Provisioner::Service> service_;  // set once, before serving
};

}  // namespace zv::plugin

#endif  // ZV_PLUGIN_PLUGINS_H_
