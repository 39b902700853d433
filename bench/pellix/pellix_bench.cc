// The cost of a plugin session as the host sees it, and of one log entry.
//
//   ZV_BINARY_DIR=build build/bench/pellix/pellix_bench
#include <benchmark/benchmark.h>

#include "logging/logger.h"
#include "support/plugin_binary.h"
#include "zvhost/plugin_launcher.h"

namespace {

class NullSink : public zv::logging::LogSink {
 public:
  void Write(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

// Start, handshake, connect, health check, shutdown.
void BM_PluginSession(benchmark::State& state) {
  bool mtls = state.range(0) != 0;
  for (auto _ : state) {
    auto plugin = zv::zvhost::PluginProcess::Start(
        {.executable = zv::testing::PluginBinary(), .auto_mtls = mtls});
    if (!plugin.ok()) {
      state.SkipWithError(plugin.status().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(zv::zvhost::CheckHealth((*plugin)->channel(), "plugin"));
    (*plugin)->Stop();
  }
}
BENCHMARK(BM_PluginSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LogEntry(benchmark::State& state) {
  auto log = zv::logging::New({.level = zv::logging::Level::kTrace,
                               .output = std::make_shared<NullSink>(),
                               .json_format = state.range(0) != 0});
  for (auto _ : state) {
    log.Debug("plugin address", {"network", "unix", "address", "/tmp/plugin123456789"});
  }
}
BENCHMARK(BM_LogEntry)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
