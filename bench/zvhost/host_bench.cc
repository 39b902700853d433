// 200 databases with one retention policy each, created and then destroyed
// with 10 calls in flight, against a throwaway local InfluxDB:
//
//   BM_ThroughPlugin  one plugin process driven by the host library (plan,
//                     apply; on the destroying run, refresh first)
//   BM_DirectHTTP     the same statements the plugin sends, straight to the
//                     server over keep-alive HTTP
//
// The ratio of the two is the cost of the plugin path. The host keeps its
// state in memory here: writing the state file is the host's cost, not the
// plugin's.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zvhost/host.h"
#include "zvhost/influxd_server.h"

namespace zv::zvhost {
namespace {

constexpr int kDatabases = 200;
constexpr int kInFlight = 10;

InfluxdServer& Server() {
  static InfluxdServer* server = [] {
    auto started = InfluxdServer::Start({});
    if (!started.ok()) {
      std::fprintf(stderr, "%s\n", started.status().message().c_str());
      std::exit(1);
    }
    return std::move(*started).release();
  }();
  return *server;
}

std::string PluginPath() {
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return std::string(dir && *dir ? dir : ".") + "/zorvane-provider-influxdb";
}

std::string DbName(int i) { return "bench_" + std::to_string(i); }

void BM_ThroughPlugin(benchmark::State& bench) {
  HostOptions options;
  options.plugin = PluginPath();
  options.parallelism = kInFlight;
  options.out = [](const std::string&) {};
  auto host = Host::Start(options);
  if (!host.ok()) {
    bench.SkipWithError(host.status().message().c_str());
    return;
  }
  RunConfig run;
  run.provider = {{"url", Server().base_url()}};
  for (int i = 0; i < kDatabases; ++i) {
    run.resources.push_back(
        {"influxdb_database", DbName(i),
         {{"name", DbName(i)},
          {"retention_policies",
           nlohmann::json::array({{{"name", "rp"}, {"duration", "168h"}, {"default", true}}})}}});
  }
  if (Status s = (*host)->Configure(run.provider); !s.ok()) {
    bench.SkipWithError(s.message().c_str());
    return;
  }
  for (auto _ : bench) {
    StateFile state;
    for (bool destroy : {false, true}) {
      Status s = (*host)->Refresh(&state);
      Result<RunPlan> plan = s.ok() ? (*host)->Plan(run, state, destroy) : s;
      if (plan.ok()) s = (*host)->Apply(*plan, &state, "");
      if (!s.ok() || !plan.ok()) {
        bench.SkipWithError((s.ok() ? plan.status() : s).message().c_str());
        return;
      }
    }
  }
}

// Runs fn(i) for i in [0, kDatabases), kInFlight at a time, each worker on
// its own keep-alive connection.
void Fan(const std::function<void(httplib::Client&, int)>& fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> workers;  // joined below
  for (int w = 0; w < kInFlight; ++w) {
    workers.emplace_back([&] {
      httplib::Client client("127.0.0.1", Server().http_port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as libcurl, which the plugin uses, does
      for (int i = next++; i < kDatabases; i = next++) fn(client, i);
    });
  }
  for (std::thread& t : workers) t.join();
}

void BM_DirectHTTP(benchmark::State& bench) {
  std::atomic<int> failures{0};
  auto post = [&](httplib::Client& c, const std::string& q) {
    auto res = c.Post("/query", httplib::Params{{"q", q}});
    if (!res || res->status != 200) ++failures;
  };
  for (auto _ : bench) {
    Fan([&](httplib::Client& c, int i) {
      const std::string db = "\"" + DbName(i) + "\"";
      post(c, "CREATE DATABASE " + db);
      post(c, "CREATE RETENTION POLICY \"rp\" ON " + db + " DURATION 168h REPLICATION 1  DEFAULT");
    });
    // The destroying run refreshes every database, then drops them.
    Fan([&](httplib::Client& c, int i) {
      post(c, "SHOW DATABASES");
      post(c, "SHOW RETENTION POLICIES ON \"" + DbName(i) + "\"");
    });
    Fan([&](httplib::Client& c, int i) { post(c, "DROP DATABASE \"" + DbName(i) + "\""); });
  }
  if (failures > 0) bench.SkipWithError("statements failed");
}

BENCHMARK(BM_ThroughPlugin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DirectHTTP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace zv::zvhost
