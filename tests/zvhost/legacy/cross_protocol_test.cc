// The same run description planned and applied through protocol 4 and
// protocol 5 in turn, on one state file and a real InfluxDB: each host
// carries on from what the other recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

// First: its unqualified plugin::ConnInfo must not meet zv::plugin.
#include "zvhost/plugin_launcher.h"

#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "zvhost/host.h"
#include "zvhost/legacy_host.h"

namespace zv::zvhost {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

class CrossProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::InfluxdFixture::Start();
    ASSERT_TRUE(started.ok()) << started.status().message();
    influx_ = std::move(started).value();
    run_path_ = scratch_.path() + "/run.json";
    state_path_ = scratch_.path() + "/run.json.zvstate";
  }

  void WriteRun(const std::string& duration) {
    json run = {{"provider", {{"url", influx_->base_url()}}},
                {"resources",
                 {{{"type", "influxdb_database"},
                   {"name", "metrics"},
                   {"attributes",
                    {{"name", "metrics"},
                     {"retention_policies",
                      {{{"name", "raw"}, {"duration", duration}, {"default", true}}}}}}}}}};
    std::ofstream(run_path_) << run.dump(2);
  }

  // One verb over protocol 4; the printed lines, joined.
  std::string Legacy(const std::string& verb) {
    std::string out;
    Status s = RunLegacyVerb({.verb = verb,
                              .run_path = run_path_,
                              .state_path = state_path_,
                              .plugin = testing::PluginBinary(),
                              .out = [&](const std::string& line) { out += line + "\n"; }});
    EXPECT_TRUE(s.ok()) << verb << ": " << s.message() << "\n" << out;
    return out;
  }

  // Plan (and with `apply`, apply) over protocol 5; the rendered plan.
  std::string Current(bool apply) {
    auto host = Host::Start({.plugin = testing::PluginBinary(), .out = [](const std::string&) {}});
    EXPECT_TRUE(host.ok()) << host.status().message();
    if (!host.ok()) return "";
    Result<RunConfig> run = LoadRunConfig(run_path_);
    Result<StateFile> state = LoadStateFile(state_path_);
    EXPECT_TRUE(run.ok() && state.ok());
    EXPECT_TRUE((*host)->Configure(run->provider).ok());
    Status refreshed = (*host)->Refresh(&*state);
    EXPECT_TRUE(refreshed.ok()) << refreshed.message();
    Result<RunPlan> plan = (*host)->Plan(*run, *state, false);
    EXPECT_TRUE(plan.ok()) << plan.status().message();
    if (!plan.ok()) return "";
    std::string rendered = (*host)->RenderPlan(*plan);
    if (apply) {
      Status applied = (*host)->Apply(*plan, &*state, state_path_);
      EXPECT_TRUE(applied.ok()) << applied.message();
    }
    return rendered;
  }

  std::vector<std::string> Databases() {
    Result<std::vector<std::string>> dbs = influx_->FirstColumn("SHOW DATABASES");
    EXPECT_TRUE(dbs.ok());
    return dbs.ok() ? *dbs : std::vector<std::string>{};
  }

  testing::ScratchDir scratch_;
  std::unique_ptr<testing::InfluxdFixture> influx_;
  std::string run_path_, state_path_;
};

TEST_F(CrossProtocolTest, EitherProtocolCarriesOnFromTheOther) {
  WriteRun("1h");
  EXPECT_THAT(Legacy("plan"), HasSubstr("+ influxdb_database.metrics (create)"));
  EXPECT_THAT(Legacy("apply"), HasSubstr("Apply complete: 1 resources in the state."));
  EXPECT_THAT(Databases(), Contains("metrics"));
  EXPECT_THAT(Legacy("plan"), HasSubstr("No changes."));
  // Protocol 5 reads what protocol 4 recorded and sees nothing to do.
  EXPECT_EQ(Current(false), "No changes.\n");

  // Protocol 5 changes the policy; protocol 4 then agrees with the result.
  WriteRun("2h");
  EXPECT_THAT(Current(true), HasSubstr("influxdb_database.metrics"));
  Result<std::string> policies = influx_->Query("SHOW RETENTION POLICIES ON \"metrics\"");
  ASSERT_TRUE(policies.ok());
  EXPECT_THAT(*policies, HasSubstr("2h0m0s"));
  EXPECT_THAT(Legacy("plan"), HasSubstr("No changes."));

  // And back: protocol 4 changes it, protocol 5 agrees.
  WriteRun("3h");
  std::string plan = Legacy("apply");
  EXPECT_THAT(plan, HasSubstr("~ influxdb_database.metrics (update in place)"));
  EXPECT_THAT(plan, HasSubstr("retention_policies.0.duration: \"2h\" => \"3h\""));
  policies = influx_->Query("SHOW RETENTION POLICIES ON \"metrics\"");
  ASSERT_TRUE(policies.ok());
  EXPECT_THAT(*policies, HasSubstr("3h0m0s"));
  EXPECT_EQ(Current(false), "No changes.\n");

  EXPECT_THAT(Legacy("destroy"), HasSubstr("- influxdb_database.metrics (destroy)"));
  EXPECT_THAT(Databases(), Not(Contains("metrics")));
  Result<StateFile> state = LoadStateFile(state_path_);
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->resources.empty());
}

// A grant on a database the server lacks: protocol 4 carries the warning
// too, naming the database, on every apply that plans the grant again.
// (Its applied state records the server's grants only, so a refresh has no
// recorded grant to find missing.)
TEST_F(CrossProtocolTest, GrantOnMissingDatabaseWarnsOverProtocol4) {
  json run = {{"provider", {{"url", influx_->base_url()}}},
              {"resources",
               {{{"type", "influxdb_user"},
                 {"name", "u"},
                 {"attributes",
                  {{"name", "granted"},
                   {"password", "pw"},
                   {"grant", {{{"database", "nodb"}, {"privilege", "WRITE"}}}}}}}}}};
  std::ofstream(run_path_) << run.dump(2);
  const std::string warning = "Warning: the server has no database \"nodb\"";
  EXPECT_THAT(Legacy("apply"), HasSubstr(warning));
  EXPECT_THAT(Legacy("apply"), HasSubstr(warning));
  EXPECT_THAT(Legacy("destroy"), HasSubstr("- influxdb_user.u (destroy)"));
}

}  // namespace
}  // namespace zv::zvhost
