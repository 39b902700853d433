// A plugin executable for the tests: the real plugin server with a
// version-5 set whose behaviour the environment picks, to reach paths the
// production plugin never takes.
//
//   ZV_TEST_PLUGIN=write-directly   after the handshake, write 1 MiB to each
//                                   of descriptors 1 and 2, then log
//                                   "[INFO] direct writes done"
//   ZV_TEST_PLUGIN=interrupt-early  raise SIGINT before the handshake
//   ZV_TEST_PLUGIN=fail-register    the "provider" registration fails
//   ZV_TEST_PLUGIN=mixed-kinds      the set also holds a protocol-4 entry
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "logging/plain.h"
#include "pellix/serve.h"

namespace {

std::string Mode() {
  const char* m = std::getenv("ZV_TEST_PLUGIN");
  return m ? m : "";
}

void WriteDirectly() {
  // Long enough for the handshake line and the redirection to happen first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string chunk(64 * 1024, 'x');
  chunk.back() = '\n';
  for (int fd : {1, 2}) {
    for (int i = 0; i < 16; ++i) {
      if (write(fd, chunk.data(), chunk.size()) < 0) return;
    }
  }
  zv::logging::PlainLog("[INFO] direct writes done");
}

class TestGRPCPlugin : public zv::pellix::GRPCPlugin {
 public:
  zv::Status GRPCServer(zv::pellix::GRPCBroker*, grpc::ServerBuilder*) override {
    std::string mode = Mode();
    if (mode == "fail-register") return zv::Status::Error("no provider today");
    if (mode == "interrupt-early") raise(SIGINT);
    if (mode == "write-directly") std::thread(WriteDirectly).detach();  // ends with the process
    return zv::Status::Ok();
  }
};

class TestLegacyPlugin : public zv::pellix::Plugin {
 public:
  zv::Result<std::shared_ptr<zv::pellix::RPCObject>> Server(zv::pellix::MuxBroker*) override {
    return zv::Status::Error("not served");
  }
};

}  // namespace

int main() {
  zv::pellix::ServeConfig config;
  config.versioned_plugins[5] = {{"provider", std::make_shared<TestGRPCPlugin>()}};
  if (Mode() == "mixed-kinds")
    config.versioned_plugins[5]["zlegacy"] = std::make_shared<TestLegacyPlugin>();
  config.grpc_server = zv::pellix::DefaultGRPCServer;
  zv::pellix::Serve(std::move(config));
  return 0;
}
