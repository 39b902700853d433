// 200 databases with one retention policy each, created and then destroyed
// with 10 calls in flight, against a throwaway local InfluxDB:
//
//   BM_ThroughPlugin  one plugin process driven by the host library (plan,
//                     apply; on the destroying run, refresh first)
//   BM_DirectHTTP     the same statements the plugin sends, straight to the
//                     server over keep-alive HTTP
//   BM_Refresh/N      the refresh of N databases (200 and 2,000), one at a
//                     time; per_db_ms is the cost of one database's read,
//                     which must not grow with the size of the fleet
//
// The ratio of the two is the cost of the plugin path. BM_Alternating runs
// both in turn, round by round, and reports the ratio of their means: on a
// busy machine the separate runs drift too much to compare. The host keeps its
// state in memory here: writing the state file is the host's cost, not the
// plugin's.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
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

// Started on first use, which must be on the benchmark's main thread: the
// server dies with the thread that started it.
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

// One plugin process, configured, with the run of `databases` databases.
struct PluginRun {
  std::unique_ptr<Host> host;
  RunConfig run;

  Status Start(int databases = kDatabases, int parallelism = kInFlight) {
    HostOptions options;
    options.plugin = PluginPath();
    options.parallelism = parallelism;
    options.out = [](const std::string&) {};
    ZV_ASSIGN_OR_RETURN(host, Host::Start(options));
    run.provider = {{"url", Server().base_url()}};
    for (int i = 0; i < databases; ++i) {
      run.resources.push_back(
          {"influxdb_database", DbName(i),
           {{"name", DbName(i)},
            {"retention_policies", nlohmann::json::array({{{"name", "rp"},
                                                           {"duration", "168h"},
                                                           {"default", true}}})}}});
    }
    return host->Configure(run.provider);
  }

  // Creates every database, then destroys them all.
  Status Round() {
    StateFile state;
    for (bool destroy : {false, true}) {
      ZV_RETURN_IF_ERROR(host->Refresh(&state));
      ZV_ASSIGN_OR_RETURN(RunPlan plan, host->Plan(run, state, destroy));
      ZV_RETURN_IF_ERROR(host->Apply(plan, &state, ""));
    }
    return Status::Ok();
  }
};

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

// The statements the plugin sends for one round, in the same phases.
Status DirectRound() {
  std::atomic<int> failures{0};
  auto post = [&](httplib::Client& c, const std::string& q) {
    auto res = c.Post("/query", httplib::Params{{"q", q}});
    if (!res || res->status != 200 || res->body.find("\"error\"") != std::string::npos) {
      ++failures;
    }
  };
  Fan([&](httplib::Client& c, int i) {
    const std::string db = "\"" + DbName(i) + "\"";
    post(c, "CREATE DATABASE " + db);
    post(c, "CREATE RETENTION POLICY \"rp\" ON " + db + " DURATION 168h REPLICATION 1  DEFAULT");
  });
  // The destroying run refreshes every database, then drops them.
  Fan([&](httplib::Client& c, int i) {
    post(c, "SHOW RETENTION POLICIES ON \"" + DbName(i) + "\"");
  });
  Fan([&](httplib::Client& c, int i) { post(c, "DROP DATABASE \"" + DbName(i) + "\""); });
  return failures == 0 ? Status::Ok() : Status::Error("statements failed");
}

void BM_ThroughPlugin(benchmark::State& bench) {
  Server();
  PluginRun plugin;
  if (Status s = plugin.Start(); !s.ok()) return bench.SkipWithError(s.message().c_str());
  for (auto _ : bench) {
    if (Status s = plugin.Round(); !s.ok()) return bench.SkipWithError(s.message().c_str());
  }
}

void BM_DirectHTTP(benchmark::State& bench) {
  Server();
  for (auto _ : bench) {
    if (Status s = DirectRound(); !s.ok()) return bench.SkipWithError(s.message().c_str());
  }
}

// Both paths in turn, round after round, so that a machine whose load
// drifts weighs on both alike; reports each path's mean and their ratio.
void BM_Alternating(benchmark::State& bench) {
  Server();
  PluginRun plugin;
  if (Status s = plugin.Start(); !s.ok()) return bench.SkipWithError(s.message().c_str());
  using Clock = std::chrono::steady_clock;
  double plugin_s = 0, direct_s = 0;
  for (auto _ : bench) {
    auto t0 = Clock::now();
    if (Status s = plugin.Round(); !s.ok()) return bench.SkipWithError(s.message().c_str());
    auto t1 = Clock::now();
    if (Status s = DirectRound(); !s.ok()) return bench.SkipWithError(s.message().c_str());
    auto t2 = Clock::now();
    plugin_s += std::chrono::duration<double>(t1 - t0).count();
    direct_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["plugin_ms"] = 1000 * plugin_s / n;
  bench.counters["direct_ms"] = 1000 * direct_s / n;
  bench.counters["ratio"] = direct_s > 0 ? plugin_s / direct_s : 0;
}

// Creates range(0) databases through the plugin (not timed), then times
// refreshing them all one at a time; destroys them afterwards.
void BM_Refresh(benchmark::State& bench) {
  Server();
  const int databases = static_cast<int>(bench.range(0));
  PluginRun plugin;
  if (Status s = plugin.Start(databases, /*parallelism=*/1); !s.ok()) {
    return bench.SkipWithError(s.message().c_str());
  }
  StateFile state;
  auto apply = [&](bool destroy) -> Status {
    ZV_ASSIGN_OR_RETURN(RunPlan plan, plugin.host->Plan(plugin.run, state, destroy));
    return plugin.host->Apply(plan, &state, "");
  };
  if (Status s = apply(false); !s.ok()) return bench.SkipWithError(s.message().c_str());
  double refresh_s = 0;
  for (auto _ : bench) {
    auto t0 = std::chrono::steady_clock::now();
    if (Status s = plugin.host->Refresh(&state); !s.ok()) {
      return bench.SkipWithError(s.message().c_str());
    }
    refresh_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  bench.counters["per_db_ms"] =
      1000 * refresh_s / static_cast<double>(bench.iterations()) / databases;
  if (Status s = apply(true); !s.ok()) return bench.SkipWithError(s.message().c_str());
}

BENCHMARK(BM_ThroughPlugin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DirectHTTP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_Refresh)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zv::zvhost
