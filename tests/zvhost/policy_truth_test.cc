// The recorded retention policies tell the truth about the server: after a
// server crash in the middle of an apply, and after policies changed on the
// server directly. Through the plugin executable, against a real influxd
// that the tests kill and restart.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "zvhost/host.h"

namespace zv::zvhost {
namespace {

using nlohmann::json;

// name -> "duration shard-duration replication default" as the server
// reports it, or as the state records it.
using Policies = std::map<std::string, std::string>;

class PolicyTruthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::InfluxdFixture::Start({});
    ASSERT_TRUE(started.ok()) << started.status().message();
    server_ = std::move(*started);
    HostOptions options;
    options.plugin = testing::PluginBinary();
    options.parallelism = 4;
    options.out = [](const std::string&) {};
    auto host = Host::Start(options);
    ASSERT_TRUE(host.ok()) << host.status().message();
    host_ = std::move(*host);
    ASSERT_TRUE(host_->Configure(Provider()).ok());
  }

  json Provider() const { return {{"url", server_->base_url()}}; }

  static json Policy(const std::string& name, const std::string& duration,
                     bool is_default = false, const std::string& shard = "") {
    return {{"name", name}, {"duration", duration}, {"default", is_default},
            {"shardgroupduration", shard}};
  }

  RunConfig Run(const std::vector<std::pair<std::string, json>>& databases) const {
    RunConfig run;
    run.provider = Provider();
    for (const auto& [name, policies] : databases) {
      run.resources.push_back(
          {"influxdb_database", name, {{"name", name}, {"retention_policies", policies}}});
    }
    return run;
  }

  Result<RunPlan> Plan(const RunConfig& run) {
    ZV_RETURN_IF_ERROR(host_->Refresh(&state_));
    return host_->Plan(run, state_, false);
  }

  Status ApplyRun(const RunConfig& run) {
    ZV_ASSIGN_OR_RETURN(RunPlan plan, Plan(run));
    return host_->Apply(plan, &state_, "");
  }

  // The actions of a plan of `run`, by resource name.
  std::map<std::string, Action> Actions(const RunConfig& run) {
    std::map<std::string, Action> out;
    auto plan = Plan(run);
    EXPECT_TRUE(plan.ok()) << plan.status().message();
    if (plan.ok()) {
      for (const PlannedChange& c : plan->changes) out[c.name] = c.action;
    }
    return out;
  }

  Policies ServerPolicies(const std::string& db) const {
    Policies out;
    auto answer = server_->Query("SHOW RETENTION POLICIES ON \"" + db + "\"");
    EXPECT_TRUE(answer.ok()) << answer.status().message();
    if (!answer.ok()) return out;
    json series = json::parse(*answer)["results"][0]["series"];
    if (!series.is_array()) return out;
    for (const json& row : series[0]["values"]) {
      out[row[0]] = row[1].get<std::string>() + " " + row[2].get<std::string>() + " " +
                    std::to_string(row[3].get<int>()) + " " + (row[4].get<bool>() ? "D" : "-");
    }
    return out;
  }

  // The names of the recorded policies of database `db`; "<absent>" when
  // nothing is recorded for it.
  std::set<std::string> RecordedNames(const std::string& db) const {
    const StoredResource* stored = state_.Find("influxdb_database", db);
    if (stored == nullptr) return {"<absent>"};
    std::set<std::string> out;
    json state = json::parse(stored->state_json);
    if (state["retention_policies"].is_array()) {
      for (const json& p : state["retention_policies"]) out.insert(p["name"]);
    }
    return out;
  }

  std::unique_ptr<testing::InfluxdFixture> server_;
  std::unique_ptr<Host> host_;
  StateFile state_;
};

// The server dies while many databases with several policies are being
// created. Whatever the state recorded, its policies exist; once the server
// is back, a second apply brings server and state to the configuration.
TEST_F(PolicyTruthTest, ServerKilledDuringApplyIsRepairedByTheNextApply) {
  constexpr int kDatabases = 40;
  const json policies = json::array(
      {Policy("p1", "1d"), Policy("p2", "INF", true), Policy("p3", "2h", false, "1h"),
       Policy("p4", "1w")});
  std::vector<std::pair<std::string, json>> databases;
  for (int i = 0; i < kDatabases; ++i) databases.push_back({"crash_" + std::to_string(i), policies});
  const RunConfig run = Run(databases);

  Status first;
  std::thread applier([&] { first = ApplyRun(run); });  // joined below
  // Kill the server once a few databases exist, so that some are made, some
  // are half made and some are not begun.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto dbs = server_->FirstColumn("SHOW DATABASES");
    if (dbs.ok() && dbs->size() > 6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  server_->Kill();
  applier.join();
  EXPECT_FALSE(first.ok()) << "the apply finished before the server was killed";
  ASSERT_TRUE(server_->Restart().ok());

  // No recorded policy is missing on the server.
  for (const auto& [db, _] : databases) {
    std::set<std::string> recorded = RecordedNames(db);
    if (recorded.count("<absent>") != 0) continue;
    Policies on_server = ServerPolicies(db);
    for (const std::string& p : recorded) {
      EXPECT_EQ(on_server.count(p), 1u) << db << " records " << p << " which the server lacks";
    }
  }

  Status second = ApplyRun(run);
  ASSERT_TRUE(second.ok()) << second.message();
  const Policies want = {{"autogen", "0s 168h0m0s 1 -"},
                         {"p1", "24h0m0s 1h0m0s 1 -"},
                         {"p2", "0s 168h0m0s 1 D"},
                         {"p3", "2h0m0s 1h0m0s 1 -"},
                         {"p4", "168h0m0s 24h0m0s 1 -"}};
  for (const auto& [db, _] : databases) {
    EXPECT_EQ(ServerPolicies(db), want) << db;
    EXPECT_EQ(RecordedNames(db), (std::set<std::string>{"p1", "p2", "p3", "p4"})) << db;
  }
  for (const auto& [name, action] : Actions(run)) {
    EXPECT_EQ(static_cast<int>(action), static_cast<int>(Action::kNoOp)) << name;
  }
}

// A policy dropped, altered or made default on the server directly shows
// in the next plan and the apply repairs it; nothing flaps afterwards.
TEST_F(PolicyTruthTest, PolicyChangedOnTheServerIsPlannedAndRepaired) {
  const RunConfig run = Run({{"drift", json::array({Policy("p1", "1d"), Policy("p2", "INF", true),
                                                    Policy("p3", "2h", false, "1h")})}});
  ASSERT_TRUE(ApplyRun(run).ok());
  const Policies want = ServerPolicies("drift");
  ASSERT_EQ(want.at("p2"), "0s 168h0m0s 1 D");
  EXPECT_EQ(Actions(run)["drift"], Action::kNoOp);
  // autogen, which the plugin never recorded, stays out of the state.
  EXPECT_EQ(RecordedNames("drift"), (std::set<std::string>{"p1", "p2", "p3"}));

  struct Case {
    const char* what;
    const char* statement;
  };
  const Case cases[] = {
      {"dropped", "DROP RETENTION POLICY p1 ON drift"},
      {"altered", "ALTER RETENTION POLICY p3 ON drift DURATION 3h REPLICATION 2"},
      {"shard duration altered", "ALTER RETENTION POLICY p3 ON drift SHARD DURATION 2h"},
      {"another made default", "ALTER RETENTION POLICY autogen ON drift DEFAULT"},
      {"made default", "ALTER RETENTION POLICY p1 ON drift DEFAULT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(server_->Query(c.statement).ok());
    ASSERT_NE(ServerPolicies("drift"), want);
    EXPECT_EQ(Actions(run)["drift"], Action::kUpdate);
    ASSERT_TRUE(ApplyRun(run).ok());
    EXPECT_EQ(ServerPolicies("drift"), want);
    EXPECT_EQ(Actions(run)["drift"], Action::kNoOp);
  }
}

// A duration written another way but of the same length plans no change;
// one of another length does.
TEST_F(PolicyTruthTest, DurationTextOfTheSameLengthPlansNoChange) {
  auto run = [&](const char* duration, const char* shard) {
    return Run({{"texts", json::array({Policy("p1", duration, true, shard)})}});
  };
  ASSERT_TRUE(ApplyRun(run("1d", "1h")).ok());
  EXPECT_EQ(Actions(run("24h", "60m"))["texts"], Action::kNoOp);
  EXPECT_EQ(Actions(run("24h0m0s", "3600s"))["texts"], Action::kNoOp);
  EXPECT_EQ(Actions(run("25h", "1h"))["texts"], Action::kUpdate);
  EXPECT_EQ(Actions(run("1d", "2h"))["texts"], Action::kUpdate);

  ASSERT_TRUE(ApplyRun(Run({{"inf", json::array({Policy("forever", "INF", true)})}})).ok());
  EXPECT_EQ(Actions(Run({{"inf", json::array({Policy("forever", "inf", true)})}}))["inf"],
            Action::kNoOp);
  EXPECT_EQ(Actions(Run({{"inf", json::array({Policy("forever", "0s", true)})}}))["inf"],
            Action::kNoOp);
}

}  // namespace
}  // namespace zv::zvhost
