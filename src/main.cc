// The process entry: serves the provider to the host that launched us.
//
// For now the protocol-5 "provider" entry registers no service; the
// provider itself plugs in here.
#include <memory>

#include "pellix/serve.h"

namespace {

// A protocol-5 plugin with no services yet.
class EmptyGRPCPlugin : public zv::pellix::GRPCPlugin {
 public:
  zv::Status GRPCServer(zv::pellix::GRPCBroker*, grpc::ServerBuilder*) override {
    return zv::Status::Ok();
  }
};

// A protocol-4 entry: offered so that negotiation sees version 4, but the
// legacy transport is not built yet, so it is never dispensed.
class UnavailableLegacyPlugin : public zv::pellix::Plugin {
 public:
  zv::Result<std::shared_ptr<zv::pellix::RPCObject>> Server(
      zv::pellix::MuxBroker*) override {
    return zv::Status::Error("the legacy provider is not available");
  }
};

}  // namespace

int main() {
  zv::pellix::ServeConfig config;
  config.versioned_plugins[4] = {
      {"provider", std::make_shared<UnavailableLegacyPlugin>()},
      {"provisioner", std::make_shared<UnavailableLegacyPlugin>()},
  };
  config.versioned_plugins[5] = {{"provider", std::make_shared<EmptyGRPCPlugin>()}};
  config.grpc_server = zv::pellix::DefaultGRPCServer;
  zv::pellix::Serve(std::move(config));
  return 0;
}
