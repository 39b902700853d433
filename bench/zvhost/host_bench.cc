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
//
//   BM_WholeRun/N     N databases as a user runs them: apply (plan and
//                     apply, writing the state file after every resource),
//                     then destroy (refresh, plan, apply), each phase timed
//                     against its statements sent directly; reports both
//                     ratios
//   BM_SaveState/N    one database changed and the state file of N
//                     databases saved, as apply does after every resource
//   BM_ValidatePlan   one validate and one plan call of a new database over
//                     the socket; reports the plugin process's own processor
//                     time per pair, from /proc/<pid>/stat, and its
//                     resident memory before and after the 10,000 calls
//   BM_HealthCheck    one health check over the same socket, the cheapest
//                     call the plugin serves: the floor that gRPC and TLS
//                     put under every call, in the plugin's processor time
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/plugin_binary.h"
#include "support/proc_status.h"
#include "zvhost/host.h"
#include "zvhost/influxd_server.h"
#include "zvhost/plugin_launcher.h"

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

std::string DbName(int i) { return "bench_" + std::to_string(i); }

// The run of `n` databases with one retention policy each.
RunConfig DatabasesRun(int n) {
  RunConfig run;
  run.provider = {{"url", Server().base_url()}};
  for (int i = 0; i < n; ++i) {
    run.resources.push_back(
        {"influxdb_database", DbName(i),
         {{"name", DbName(i)},
          {"retention_policies", nlohmann::json::array({{{"name", "rp"},
                                                         {"duration", "168h"},
                                                         {"default", true}}})}}});
  }
  return run;
}

// One plugin process, configured, with the run of `databases` databases,
// `in_flight` calls at a time.
struct PluginRun {
  std::unique_ptr<Host> host;
  RunConfig run;

  Status Start(int databases, int in_flight = kInFlight) {
    HostOptions options;
    options.plugin = testing::PluginBinary();
    options.parallelism = in_flight;
    options.out = [](const std::string&) {};
    ZV_ASSIGN_OR_RETURN(host, Host::Start(options));
    run = DatabasesRun(databases);
    return host->Configure(run.provider);
  }

  // Creates every database (destroy false) or destroys them all, writing
  // the state to `state_path` after every resource when it is not empty.
  Status Phase(bool destroy, StateFile* state, const std::string& state_path) {
    ZV_RETURN_IF_ERROR(host->Refresh(state));
    ZV_ASSIGN_OR_RETURN(RunPlan plan, host->Plan(run, *state, destroy));
    return host->Apply(plan, state, state_path);
  }

  Status Round() {
    StateFile state;
    ZV_RETURN_IF_ERROR(Phase(false, &state, ""));
    return Phase(true, &state, "");
  }
};

// Runs fn(i) for i in [0, n), kInFlight at a time, each worker on its own
// keep-alive connection.
void Fan(int n, const std::function<void(httplib::Client&, int)>& fn) {
  std::atomic<int> next{0};
  std::vector<std::thread> workers;  // joined below
  for (int w = 0; w < kInFlight; ++w) {
    workers.emplace_back([&] {
      httplib::Client client("127.0.0.1", Server().http_port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as the plugin's own client does
      for (int i = next++; i < n; i = next++) fn(client, i);
    });
  }
  for (std::thread& t : workers) t.join();
}

// The statements the plugin sends for one phase of `n` databases, in the
// same steps.
Status DirectPhase(bool destroy, int n) {
  std::atomic<int> failures{0};
  auto post = [&](httplib::Client& c, const std::string& q) {
    auto res = c.Post("/query", httplib::Params{{"q", q}});
    if (!res || res->status != 200 || res->body.find("\"error\"") != std::string::npos) {
      ++failures;
    }
  };
  if (!destroy) {
    Fan(n, [&](httplib::Client& c, int i) {
      const std::string db = "\"" + DbName(i) + "\"";
      post(c, "CREATE DATABASE " + db);
      post(c, "CREATE RETENTION POLICY \"rp\" ON " + db + " DURATION 168h REPLICATION 1  DEFAULT");
    });
  } else {
    // The destroying run refreshes every database, then drops them.
    Fan(n, [&](httplib::Client& c, int i) {
      post(c, "SHOW RETENTION POLICIES ON \"" + DbName(i) + "\"");
    });
    Fan(n, [&](httplib::Client& c, int i) { post(c, "DROP DATABASE \"" + DbName(i) + "\""); });
  }
  return failures == 0 ? Status::Ok() : Status::Error("statements failed");
}

Status DirectRound() {
  ZV_RETURN_IF_ERROR(DirectPhase(false, kDatabases));
  return DirectPhase(true, kDatabases);
}

void BM_ThroughPlugin(benchmark::State& bench) {
  Server();
  PluginRun plugin;
  if (Status s = plugin.Start(kDatabases); !s.ok()) return bench.SkipWithError(s.message().c_str());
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

using Clock = std::chrono::steady_clock;

// Seconds `fn` takes; its failure ends the benchmark.
double Timed(benchmark::State& bench, const std::function<Status()>& fn) {
  auto t0 = Clock::now();
  if (Status s = fn(); !s.ok()) bench.SkipWithError(s.message().c_str());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Both paths in turn, round after round, so that a machine whose load
// drifts weighs on both alike; reports each path's mean and their ratio.
void BM_Alternating(benchmark::State& bench) {
  Server();
  PluginRun plugin;
  if (Status s = plugin.Start(kDatabases); !s.ok()) return bench.SkipWithError(s.message().c_str());
  double plugin_s = 0, direct_s = 0;
  for (auto _ : bench) {
    plugin_s += Timed(bench, [&] { return plugin.Round(); });
    direct_s += Timed(bench, DirectRound);
    if (bench.error_occurred()) return;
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

// A whole apply and a whole destroy of range(0) databases as zvhost runs
// them (the state file written after every resource), each against the
// same statements sent directly, alternating as above.
void BM_WholeRun(benchmark::State& bench) {
  Server();
  const int n = static_cast<int>(bench.range(0));
  PluginRun plugin;
  if (Status s = plugin.Start(n); !s.ok()) return bench.SkipWithError(s.message().c_str());
  testing::ScratchDir dir;
  const std::string state_path = dir.path() + "/run.zvstate";
  double apply_s = 0, destroy_s = 0, direct_apply_s = 0, direct_destroy_s = 0;
  for (auto _ : bench) {
    StateFile state;
    apply_s += Timed(bench, [&] { return plugin.Phase(false, &state, state_path); });
    destroy_s += Timed(bench, [&] { return plugin.Phase(true, &state, state_path); });
    direct_apply_s += Timed(bench, [&] { return DirectPhase(false, n); });
    direct_destroy_s += Timed(bench, [&] { return DirectPhase(true, n); });
    if (bench.error_occurred()) return;
  }
  const double rounds = static_cast<double>(bench.iterations());
  bench.counters["apply_ms"] = 1000 * apply_s / rounds;
  bench.counters["direct_apply_ms"] = 1000 * direct_apply_s / rounds;
  bench.counters["apply_ratio"] = direct_apply_s > 0 ? apply_s / direct_apply_s : 0;
  bench.counters["destroy_ms"] = 1000 * destroy_s / rounds;
  bench.counters["direct_destroy_ms"] = 1000 * direct_destroy_s / rounds;
  bench.counters["destroy_ratio"] = direct_destroy_s > 0 ? destroy_s / direct_destroy_s : 0;
}

// One validate and one plan call for a new database, one pair at a time:
// the plugin's own processor time per pair, against the 100 µs aimed at.
// The clock ticks of /proc are coarse (10 ms), so the count is fixed high.
void BM_ValidatePlan(benchmark::State& bench) {
  Server();
  PluginRun plugin;
  if (Status s = plugin.Start(1, 1); !s.ok()) return bench.SkipWithError(s.message().c_str());
  const pid_t pid = plugin.host->plugin()->pid();
  const StateFile empty;
  const double rss0 = testing::ProcStatusField(pid, "VmRSS:");
  const double cpu0 = testing::ProcCpuSeconds(pid);
  double rss_half = 0;
  int64_t pairs = 0;
  for (auto _ : bench) {
    auto plan = plugin.host->Plan(plugin.run, empty, false);
    if (!plan.ok()) return bench.SkipWithError(plan.status().message().c_str());
    if (++pairs == bench.max_iterations / 2) rss_half = testing::ProcStatusField(pid, "VmRSS:");
  }
  const double cpu = testing::ProcCpuSeconds(pid) - cpu0;
  bench.counters["plugin_cpu_us"] = 1e6 * cpu / static_cast<double>(bench.iterations());
  // Resident memory before, halfway through and after the calls: past the
  // first calls it stays flat.
  bench.counters["rss_before_mb"] = rss0 / 1024;
  bench.counters["rss_half_mb"] = rss_half / 1024;
  bench.counters["rss_after_mb"] = testing::ProcStatusField(pid, "VmRSS:") / 1024;
}

// One health check at a time over the host's connection: the plugin's
// processor time for a call that does no work of its own.
void BM_HealthCheck(benchmark::State& bench) {
  HostOptions options;
  options.plugin = testing::PluginBinary();
  options.out = [](const std::string&) {};
  auto host = Host::Start(options);
  if (!host.ok()) return bench.SkipWithError(host.status().message().c_str());
  const PluginProcess* child = (*host)->plugin();
  const double cpu0 = testing::ProcCpuSeconds(child->pid());
  for (auto _ : bench) {
    auto serving = CheckHealth(child->channel(), "plugin");
    if (!serving.ok()) return bench.SkipWithError(serving.status().message().c_str());
  }
  const double cpu = testing::ProcCpuSeconds(child->pid()) - cpu0;
  bench.counters["plugin_cpu_us"] = 1e6 * cpu / static_cast<double>(bench.iterations());
}

// A stored database as the plugin returns it.
StoredResource StoredDatabase(int i) {
  return {"influxdb_database", DbName(i), 0,
          R"({"id":")" + DbName(i) + R"(","name":")" + DbName(i) +
              R"(","retention_policies":[{"default":true,"duration":"168h0m0s",)"
              R"("name":"rp","replication":1,"shard_group_duration":"24h0m0s"}]})",
          ""};
}

// One resource changed and the state file saved, as apply does after every
// resource, in a state of range(0) databases.
void BM_SaveState(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  StateFile state;
  for (int i = 0; i < n; ++i) state.Put(StoredDatabase(i));
  testing::ScratchDir dir;
  std::mutex state_mu;
  StateFileSaver saver(dir.path() + "/run.zvstate", &state_mu, &state);
  int next = 0;
  for (auto _ : bench) {
    uint64_t change;
    {
      std::lock_guard<std::mutex> lock(state_mu);
      state.Remove("influxdb_database", DbName(next));
      state.Put(StoredDatabase(next));
      next = (next + 1) % n;
      change = saver.Changed();
    }
    if (Status s = saver.WaitSaved(change); !s.ok()) return bench.SkipWithError(s.message().c_str());
  }
}

BENCHMARK(BM_ThroughPlugin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DirectHTTP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Alternating)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_WholeRun)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_SaveState)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidatePlan)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(5000);
BENCHMARK(BM_HealthCheck)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10000);
BENCHMARK(BM_Refresh)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace zv::zvhost
