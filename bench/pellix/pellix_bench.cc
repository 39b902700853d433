// The cost of a plugin session as the host sees it, the plugin's footprint,
// and the cost of one log entry.
//
//   ZV_BINARY_DIR=build build/bench/pellix/pellix_bench
//
//   BM_PluginSession    start, handshake, connect, health check, shutdown
//   BM_StartToHandshake start until the handshake line is read; reports the
//                       median (arg 1: with a client certificate, so that
//                       the plugin makes its own server certificate)
//   BM_IdleFootprint    after the handshake, a connection and one call, and
//                       a moment of rest: resident memory, threads and
//                       shared objects mapped
//   BM_UnaryCall        one small unary call over a Unix socket, in
//                       process, served by the synchronous server (arg 0,
//                       with the plugin's poller settings), the callback
//                       API (arg 1), or the plugin's queue server, whose
//                       one thread polls and answers the call itself (arg
//                       2; arg 3: beside a synchronous service on the same
//                       server, whose poller then takes part in polling);
//                       reports the processor time of both ends per call
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "pellix/grpc_controller.grpc.pb.h"
#include "pellix/grpc_health.grpc.pb.h"
#include "pellix/grpc_server_factory.h"
#include "pellix/health_service.h"
#include "support/plugin_binary.h"
#include "support/proc_status.h"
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

void BM_StartToHandshake(benchmark::State& state) {
  const bool mtls = state.range(0) != 0;
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto plugin = zv::zvhost::PluginProcess::Start(
        {.executable = zv::testing::PluginBinary(), .auto_mtls = mtls, .connect = false});
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!plugin.ok()) return state.SkipWithError(plugin.status().message().c_str());
    state.PauseTiming();
    (*plugin)->Stop();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_StartToHandshake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The shared objects mapped into process `pid`.
size_t SharedObjects(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> objects;
  for (std::string line; std::getline(in, line);) {
    size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
      objects.insert(line.substr(slash));
    }
  }
  return objects.size();
}

void BM_IdleFootprint(benchmark::State& state) {
  const bool mtls = state.range(0) != 0;
  double rss_kb = 0, threads = 0, objects = 0;
  for (auto _ : state) {
    auto plugin = zv::zvhost::PluginProcess::Start(
        {.executable = zv::testing::PluginBinary(), .auto_mtls = mtls});
    if (!plugin.ok()) return state.SkipWithError(plugin.status().message().c_str());
    benchmark::DoNotOptimize(zv::zvhost::CheckHealth((*plugin)->channel(), "plugin"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t pid = (*plugin)->pid();
    rss_kb = std::max(rss_kb, zv::testing::ProcStatusField(pid, "VmRSS:"));
    threads = std::max(threads, zv::testing::ProcStatusField(pid, "Threads:"));
    objects = static_cast<double>(SharedObjects(pid));
    (*plugin)->Stop();
  }
  state.counters["rss_mb"] = rss_kb / 1024;
  state.counters["threads"] = threads;
  state.counters["shared_objects"] = objects;
}
BENCHMARK(BM_IdleFootprint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LogEntry(benchmark::State& state) {
  auto log = zv::logging::New({.level = zv::logging::Level::kTrace,
                               .output = std::make_shared<NullSink>(),
                               .json_format = state.range(0) != 0});
  for (auto _ : state) {
    log.Debug("plugin address", {"network", "unix", "address", "/tmp/plugin123456789"});
  }
}
BENCHMARK(BM_LogEntry)->Arg(0)->Arg(1);

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

class SyncHealth final : public Health::Service {
  grpc::Status Check(grpc::ServerContext*, const HealthCheckRequest*,
                     HealthCheckResponse* resp) override {
    resp->set_status(HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
};

class CallbackHealth final : public Health::CallbackService {
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* ctx, const HealthCheckRequest*,
                                  HealthCheckResponse* resp) override {
    resp->set_status(HealthCheckResponse::SERVING);
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void BM_UnaryCall(benchmark::State& state) {
  const int64_t kind = state.range(0);
  const std::string path = "/tmp/zvbench." + std::to_string(getpid()) + ".sock";
  SyncHealth sync_service;
  CallbackHealth callback_service;
  zv::pellix::GRPCQueueServer queue({zv::pellix::HealthCheckMethod()}, {});
  // Another service's synchronous methods, beside the queue's.
  plugin::GRPCController::Service sync_beside;
  // The plugin's own builder, so that the synchronous server runs with the
  // plugin's poller settings.
  std::unique_ptr<grpc::ServerBuilder> builder = zv::pellix::DefaultGRPCServer(
      {"unix:" + path, grpc::InsecureServerCredentials()});
  switch (kind) {
    case 0: builder->RegisterService(&sync_service); break;
    case 1: builder->RegisterService(&callback_service); break;
    default:
      queue.Register(builder.get());
      if (kind == 3) builder->RegisterService(&sync_beside);
  }
  std::unique_ptr<grpc::Server> server = builder->BuildAndStart();
  if (!server) return state.SkipWithError("cannot start the server");
  if (kind >= 2) queue.Start();
  auto stub = Health::NewStub(
      grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials()));
  HealthCheckRequest req;
  HealthCheckResponse resp;
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    grpc::Status status = stub->Check(&ctx, req, &resp);
    if (!status.ok()) return state.SkipWithError(status.error_message().c_str());
  }
  state.counters["cpu_us_per_call"] =
      1e6 * (ProcessCpuSeconds() - cpu0) / static_cast<double>(state.iterations());
  server->Shutdown();
  queue.Stop();
  unlink(path.c_str());
}
BENCHMARK(BM_UnaryCall)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime()
    ->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
