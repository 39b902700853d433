// Adopting a server made by hand over protocol 4: import of every type and
// a plan against what the server has, a subscription replaced and
// re-created, and a host that skips validation sending hostile import
// identifiers and subscription values straight to the legacy calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

// First: its unqualified plugin::ConnInfo must not meet zv::plugin.
#include "zvhost/plugin_launcher.h"

#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "zvhost/adopt_fixture.h"
#include "zvhost/legacy/legacy_connection.h"
#include "zvhost/legacy_host.h"

namespace zv::zvhost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

class AdoptLegacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = zv::testing::InfluxdFixture::Start();
    ASSERT_TRUE(started.ok()) << started.status().message();
    influx_ = std::move(started).value();
    run_path_ = scratch_.path() + "/run.json";
    state_path_ = run_path_ + ".zvstate";
  }

  void WriteRun(const std::vector<ResourceSpec>& resources) {
    json run = {{"provider", {{"url", influx_->base_url()}}}, {"resources", json::array()}};
    for (const ResourceSpec& r : resources) {
      run["resources"].push_back(
          {{"type", r.type}, {"name", r.name}, {"attributes", r.attributes}});
    }
    std::ofstream(run_path_) << run.dump(2);
  }

  // One verb over protocol 4: its outcome and the printed lines, joined.
  std::pair<Status, std::string> Legacy(const std::string& verb, const std::string& address = "",
                                        const std::string& id = "") {
    std::string out;
    Status s = RunLegacyVerb({.verb = verb,
                              .import_address = address,
                              .import_id = id,
                              .run_path = run_path_,
                              .state_path = state_path_,
                              .plugin = zv::testing::PluginBinary(),
                              .out = [&](const std::string& line) { out += line + "\n"; }});
    return {s, out};
  }

  void Exec(const std::string& statement) const {
    auto answer = influx_->Query(statement);
    ASSERT_TRUE(answer.ok()) << statement << ": " << answer.status().message();
    ASSERT_THAT(*answer, Not(HasSubstr("\"error\""))) << statement;
  }

  std::string Subscriptions() const {
    auto answer = influx_->Query("SHOW SUBSCRIPTIONS");
    return answer.ok() ? *answer : answer.status().message();
  }

  zv::testing::ScratchDir scratch_;
  std::unique_ptr<zv::testing::InfluxdFixture> influx_;
  std::string run_path_, state_path_;
};

TEST_F(AdoptLegacyTest, ImportEveryTypeThenPlanAndSubscriptionChanges) {
  for (const std::string& statement : adopt::HandMadeStatements()) Exec(statement);
  std::vector<ResourceSpec> resources = adopt::ExactResources();
  WriteRun(resources);
  for (const auto& [name, id] : adopt::ImportIds()) {
    auto [s, out] = Legacy("import", name, id);
    ASSERT_TRUE(s.ok()) << name << ": " << s.message();
    EXPECT_THAT(out, HasSubstr(": import complete"));
  }
  EXPECT_EQ(LoadStateFile(state_path_)->resources.size(), 4u);
  EXPECT_THAT(Legacy("import", "ann", "ann").first.message(),
              HasSubstr("influxdb_user.ann is already in the state"));

  // Only the password, in place and hidden.
  auto [planned, plan] = Legacy("plan");
  ASSERT_TRUE(planned.ok()) << planned.message();
  EXPECT_THAT(plan, HasSubstr("~ influxdb_user.ann (update in place)\n"
                              "      password: (sensitive) => (sensitive)\n"
                              "Plan: 0 to add, 1 to change, 0 to replace, 0 to destroy."));
  ASSERT_TRUE(Legacy("apply").first.ok());
  EXPECT_THAT(Legacy("plan").second, HasSubstr("No changes."));

  // The subscription: a changed destination replaces it; removed outside,
  // it is created again.
  resources[3].attributes["destinations"] = {"udp://127.0.0.1:10"};
  WriteRun(resources);
  auto [applied, replaced] = Legacy("apply");
  ASSERT_TRUE(applied.ok()) << applied.message();
  EXPECT_THAT(replaced, HasSubstr("-/+ influxdb_subscription.kapacitor (replace)"));
  EXPECT_THAT(Subscriptions(), HasSubstr(R"(["week","to:kapacitor","ANY",["udp://127.0.0.1:10"]])"));
  Exec(R"(DROP SUBSCRIPTION "to:kapacitor" ON "shop:eu"."week")");
  EXPECT_THAT(Legacy("apply").second, HasSubstr("+ influxdb_subscription.kapacitor (create)"));
  EXPECT_THAT(Subscriptions(), HasSubstr(R"(["week","to:kapacitor","ANY",["udp://127.0.0.1:10"]])"));

  WriteRun({{"influxdb_database", "missing", {{"name", "missing"}}}});
  EXPECT_THAT(Legacy("import", "missing", "missing").first.message(),
              HasSubstr(R"(database "missing" does not exist)"));
}

// The legacy provider calls driven directly, with no validation or diff
// before them.
TEST_F(AdoptLegacyTest, HostSkippingValidationChangesNothing) {
  Exec("CREATE DATABASE victim");
  auto process = PluginProcess::Start({.executable = zv::testing::PluginBinary(),
                                       .versions = "4",
                                       .auto_mtls = true,
                                       .allowed_protocols = {"netrpc"},
                                       .connect = false});
  ASSERT_TRUE(process.ok()) << process.status().message();
  const HandshakeFields& hs = (*process)->handshake();
  LegacyConnectOptions connect{.address = hs.address,
                               .client_cert = (*process)->client_certificate()};
  auto der = pellix::DecodeBase64NoPad(hs.server_cert);
  ASSERT_TRUE(der.ok());
  connect.server_cert_pem = *pellix::CertificateDERToPEM(*der);
  auto conn = LegacyConnection::Connect(connect);
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  auto provider = (*conn)->DispenseProvider();
  ASSERT_TRUE(provider.ok());
  auto config = std::make_shared<zorvane::ResourceConfig>();
  config->raw = config->config = {{"url", FlatValue::String(influx_->base_url())}};
  ASSERT_TRUE((*provider)->Configure(config).ok());

  // Identifiers and values that gRPC could not carry (bytes that are not
  // UTF-8) travel here as they are.
  const std::pair<const char*, std::string> ids[] = {
      {"influxdb_database", "victim\xff\"; DROP DATABASE \"victim"},
      {"influxdb_user", "x\" WITH PASSWORD 'p' WITH ALL PRIVILEGES; --"},
      {"influxdb_continuous_query", "victim:\xc3\x28"},
      {"influxdb_subscription", R"(victim:autogen:x'; DROP DATABASE victim; --)"},
  };
  for (const auto& [type, id] : ids) {
    const zorvane::InstanceInfo info{std::string(type) + ".x", {"root"}, type};
    EXPECT_THAT((*provider)->ImportState(info, id).status.message(),
                ::testing::AnyOf(HasSubstr("does not exist"), HasSubstr("a name must be")))
        << type;
  }

  // Creates with no validation or diff before them: a destination that
  // would break out of its string and add one, one that is not UTF-8, and a
  // mode that would carry a destination of its own.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"ALL", "udp://127.0.0.1:9', 'udp://127.0.0.1:8", "is not a URL with a host"},
      {"ALL", "udp://127.0.0.1:9/\xff", "is not valid UTF-8"},
      {"ANY 'udp://127.0.0.1:8',", "udp://127.0.0.1:9", "is not ALL or ANY"},
  };
  const zorvane::InstanceInfo info{"influxdb_subscription.s", {"root"}, "influxdb_subscription"};
  for (const auto& [mode, destination, want] : cases) {
    auto diff = std::make_shared<zorvane::InstanceDiff>();
    const std::pair<const char*, const char*> attributes[] = {
        {"name", "s"},   {"database", "victim"},         {"retention_policy", "autogen"},
        {"mode", mode}, {"destinations.#", "1"},        {"destinations.0", destination}};
    for (const auto& [key, value] : attributes) diff->attributes[key].new_value = value;
    zorvane::StateResult created = (*provider)->Apply(info, nullptr, diff);
    EXPECT_THAT(created.status.message(), HasSubstr(std::string(want) + "; nothing was sent"))
        << destination;
  }
  EXPECT_THAT(Subscriptions(), Not(HasSubstr("series")));
  Result<std::vector<std::string>> users = influx_->FirstColumn("SHOW USERS");
  EXPECT_TRUE(users.ok() && users->empty());
  Result<std::vector<std::string>> dbs = influx_->FirstColumn("SHOW DATABASES");
  ASSERT_TRUE(dbs.ok());
  EXPECT_THAT(*dbs, ::testing::Contains("victim"));
  provider->reset();
  (void)(*conn)->Quit();
}

}  // namespace
}  // namespace zv::zvhost
