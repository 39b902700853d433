// A plugin executable for the tests: the real plugin server with a
// version-5 set whose behaviour the environment picks, to reach paths the
// production plugin never takes.
//
//   ZV_TEST_PLUGIN=write-directly   once the output is redirected after the
//                                   handshake, write 1 MiB to each
//                                   of descriptors 1 and 2, then log
//                                   "[INFO] direct writes done"
//   ZV_TEST_PLUGIN=interrupt-early  raise SIGINT before the handshake
//   ZV_TEST_PLUGIN=terminate-early  raise SIGTERM before the handshake
//   ZV_TEST_PLUGIN=fail-register    the "provider" registration fails
//   ZV_TEST_PLUGIN=mixed-kinds      the set also holds a protocol-4 entry
//   ZV_TEST_PLUGIN=block-until-stopped
//                                   serves zvplugin5.Provider, whose GetSchema
//                                   logs "[INFO] call started", waits for the
//                                   stop callback, then winds down for
//                                   ZV_TEST_WIND_DOWN_MS (default 1000) and
//                                   fails with ABORTED "stopped"
//   ZV_TEST_PLUGIN=never-return     the same, but GetSchema never returns
//   ZV_TEST_STOP_GRACE_MS=N         the grace calls get to return at a stop
//   ZV_TEST_STOP_MARGIN_MS=N        the teardown allowed beyond the grace
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/env.h"
#include "logging/plain.h"
#include "pellix/done_signal.h"
#include "pellix/serve.h"
#include "zvplugin5/zvplugin5.grpc.pb.h"

namespace {

std::string Mode() {
  const char* m = std::getenv("ZV_TEST_PLUGIN");
  return m ? m : "";
}

// The inode behind descriptor `fd`, or 0.
ino_t InodeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Started before the handshake with the files descriptors 1 and 2 name
// then (read by the caller, so that a thread that starts late cannot see the
// redirected ones): waits until the server has redirected both, then writes.
void WriteDirectly(ino_t out, ino_t err) {
  for (int i = 0; i < 5000 && (InodeOf(1) == out || InodeOf(2) == err); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string chunk(64 * 1024, 'x');
  chunk.back() = '\n';
  for (int fd : {1, 2}) {
    for (int i = 0; i < 16; ++i) {
      if (write(fd, chunk.data(), chunk.size()) < 0) return;
    }
  }
  zv::logging::PlainLog("[INFO] direct writes done");
}

// Raised by the stop callback; what a stuck call waits for.
zv::pellix::DoneSignal g_stopped;

// A provider whose schema call is stuck until stopped, or for good.
class StuckProvider : public zvplugin5::Provider::Service {
 public:
  StuckProvider(bool never_return, std::chrono::milliseconds wind_down)
      : never_return_(never_return), wind_down_(wind_down) {}
  grpc::Status GetSchema(grpc::ServerContext*, const zvplugin5::GetProviderSchema::Request*,
                         zvplugin5::GetProviderSchema::Response*) override {
    zv::logging::PlainLog("[INFO] call started");
    if (never_return_) {
      for (;;) pause();
    }
    g_stopped.Wait();
    std::this_thread::sleep_for(wind_down_);
    return grpc::Status(grpc::StatusCode::ABORTED, "stopped");
  }

 private:
  const bool never_return_;
  const std::chrono::milliseconds wind_down_;
};

class TestGRPCPlugin : public zv::pellix::GRPCPlugin {
 public:
  zv::Status GRPCServer(zv::pellix::GRPCBroker*, grpc::ServerBuilder* builder) override {
    std::string mode = Mode();
    if (mode == "fail-register") return zv::Status::Error("no provider today");
    if (mode == "interrupt-early") raise(SIGINT);
    if (mode == "terminate-early") raise(SIGTERM);
    if (mode == "write-directly") {
      std::thread(WriteDirectly, InodeOf(1), InodeOf(2)).detach();  // ends with the process
    }
    if (mode == "block-until-stopped" || mode == "never-return") {
      provider_ = std::make_unique<StuckProvider>(
          mode == "never-return",
          zv::MillisecondsFromEnv("ZV_TEST_WIND_DOWN_MS").value_or(std::chrono::seconds(1)));
      builder->RegisterService(provider_.get());
    }
    return zv::Status::Ok();
  }

 private:
  std::unique_ptr<StuckProvider> provider_;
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
  config.stop_calls = [](const zv::logging::Logger&) { g_stopped.Raise(); };
  config.stop_grace = zv::MillisecondsFromEnv("ZV_TEST_STOP_GRACE_MS").value_or(config.stop_grace);
  config.stop_margin =
      zv::MillisecondsFromEnv("ZV_TEST_STOP_MARGIN_MS").value_or(config.stop_margin);
  return zv::pellix::Serve(std::move(config));
}
