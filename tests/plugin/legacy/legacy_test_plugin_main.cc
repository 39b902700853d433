// A plugin executable for the legacy protocol tests: the real plugin server
// and legacy provider service over the FakeProvider. Version 4 only, with
// "provider" and a "provisioner" that cannot be dispensed.
#include <csignal>
#include <memory>

#include "pellix/serve.h"
#include "plugin/legacy/fake_provider.h"
#include "plugin/legacy/resource_provider_server.h"

namespace {

class FakeProviderPlugin : public zv::pellix::Plugin {
 public:
  zv::Result<std::shared_ptr<zv::pellix::RPCObject>> Server(zv::pellix::MuxBroker* broker) override {
    return zv::plugin::NewResourceProviderServer(broker,
                                                 std::make_shared<zv::testing::FakeProvider>());
  }
};

class NoProvisionerPlugin : public zv::pellix::Plugin {
 public:
  zv::Result<std::shared_ptr<zv::pellix::RPCObject>> Server(zv::pellix::MuxBroker*) override {
    return zv::Status::Error("unknown plugin type: provisioner");
  }
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  zv::pellix::ServeConfig config;
  config.versioned_plugins[4] = {
      {"provider", std::make_shared<FakeProviderPlugin>()},
      {"provisioner", std::make_shared<NoProvisionerPlugin>()},
  };
  return zv::pellix::Serve(std::move(config));
}
