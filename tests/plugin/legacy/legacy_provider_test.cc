// The plugin driven over protocol 4 as the host drives it: launched with
// PLUGIN_PROTOCOL_VERSIONS=4 (with and without automatic mutual TLS), the
// multiplexed connection opened, "provider" dispensed, and every legacy
// call made through the host's proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

// First: its unqualified plugin::ConnInfo must not meet zv::plugin.
#include "zvhost/plugin_launcher.h"

#include "objrpc/records.h"
#include "objrpc/rpc_client.h"
#include "pellix/tls.h"
#include "plugin/legacy/legacy_calls.h"
#include "support/plugin_binary.h"
#include "support/influxd_fixture.h"
#include "support/legacy_plugin.h"
#include "support/misbehaving_http_server.h"
#include "zvhost/legacy/legacy_connection.h"

namespace zv::zvhost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zorvane::ConfigValue;

// Where the built programs are. When ZV_BINARY_DIR is unset or empty this falls back to the
// current directory, and the plugin path below becomes relative to where the test was started.
std::string BinaryDir() {
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return dir && *dir ? dir : ".";
}

std::string FakePluginBinary() { return BinaryDir() + "/tests/plugin/legacy/legacy_test_plugin"; }

using testing::LegacyPlugin;

std::shared_ptr<zorvane::ResourceConfig> Config(ConfigValue::Map tree) {
  return testing::LegacyConfig(std::move(tree));
}

// Launches a new plugin process for each test, with mutual TLS when the parameter is true. The
// tests work through `provider_`, the host's proxy, so what they check has been encoded, sent,
// decoded and answered by the plugin in another process.
class LegacyFakeProviderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Result<LegacyPlugin> p = LegacyPlugin::Start(FakePluginBinary(), GetParam());
    ASSERT_TRUE(p.ok()) << p.status().message();
    plugin_ = std::move(p).value();
    // The input service is handed over here, once; a test sets its answer later, before it calls
    // Input.
    Result<std::shared_ptr<zorvane::ResourceProvider>> provider =
        plugin_.conn->DispenseProvider(input_);
    ASSERT_TRUE(provider.ok()) << provider.status().message();
    provider_ = std::move(provider).value();
  }
  void TearDown() override {
    // The proxy is dropped while its connection is still up, and only then is the plugin told to
    // quit. gtest runs TearDown even after a failed SetUp, in which case there may be no
    // connection, hence the check.
    provider_.reset();
    if (plugin_.conn) plugin_.Quit();
  }

  // The host's input service: answers with `answer_`, or fails.
  class Answers : public zorvane::UIInput {
   public:
    // The question is recorded first, so `asked` is filled in even when the answer is a failure.
    // An empty `answer` stands for a user who cancels.
    Result<std::string> Input(const zorvane::InputOpts& opts) override {
      asked = opts;
      if (answer.empty()) return Status::Error("input cancelled");
      return answer;
    }
    zorvane::InputOpts asked;
    std::string answer;
  };

  // Kept by the fixture so that a test can set the answer and read the question. As the first of
  // the three members it is destroyed last.
  std::shared_ptr<Answers> input_ = std::make_shared<Answers>();
  LegacyPlugin plugin_;
  std::shared_ptr<zorvane::ResourceProvider> provider_;
};

// Bool() gives false and true, so each TEST_P of this fixture runs twice, with names ending in
// Plain and TLS.
INSTANTIATE_TEST_SUITE_P(PlainAndTLS, LegacyFakeProviderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

TEST_P(LegacyFakeProviderTest, SchemaAndListings) {
  zorvane::SchemaResult schema = provider_->GetSchema({{"fake_thing"}, {"fake_data"}});
  ASSERT_TRUE(schema.status.ok()) << schema.status.message();
  // Both pointers are needed by the checks below, so the test stops here if either came back null.
  ASSERT_TRUE(schema.schema && schema.schema->provider);
  EXPECT_TRUE(schema.schema->provider->attributes.at("address").optional);
  const configschema::Block& thing = *schema.schema->resource_types.at("fake_thing");
  EXPECT_EQ(thing.attributes.at("tags").type, DynType::Map(DynType::String()));
  EXPECT_TRUE(thing.attributes.at("name").required);
  const configschema::NestedBlock& rule = thing.block_types.at("rule");
  EXPECT_EQ(rule.nesting, configschema::NestingMode::kList);
  EXPECT_EQ(rule.max_items, 3);
  EXPECT_EQ(rule.block->attributes.at("x").type, DynType::Number());
  EXPECT_EQ(schema.schema->resource_type_schema_versions.at("fake_thing"), 2u);
  EXPECT_TRUE(schema.schema->data_sources.count("fake_data"));

  std::vector<zorvane::ResourceType> resources = provider_->Resources();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].name, "fake_thing");
  EXPECT_TRUE(resources[0].importable && resources[0].schema_available);
  std::vector<zorvane::DataSource> sources = provider_->DataSources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "fake_data");
  // No call is in flight, so this shows only that Stop and its Ok status cross the connection.
  EXPECT_TRUE(provider_->Stop().ok());
}

// Provider failures travel as the reply's error text, exactly, and the
// three validation calls keep warnings and errors apart and in order.
TEST_P(LegacyFakeProviderTest, ErrorsAndValidation) {
  Status bad = provider_->Configure(Config({{"address", ConfigValue::String("bad")}}));
  EXPECT_EQ(bad.message(), "address \"bad\" is unreachable");
  EXPECT_TRUE(provider_->Configure(Config({{"address", ConfigValue::String("ok")}})).ok());

  // An empty config has no address, which brings the error; the two warnings come with or without
  // one.
  zorvane::ValidateResult v = provider_->Validate(Config({}));
  EXPECT_THAT(v.warnings, ElementsAre("first warning", "second warning"));
  ASSERT_EQ(v.errors.size(), 1u);
  EXPECT_EQ(v.errors[0].message(), "address is required");

  zorvane::ValidateResult r = provider_->ValidateResource("fake_other", Config({}));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message(), "unknown resource type: fake_other");
  // No errors on the provider's side has to arrive as an empty list, not as a list holding an Ok
  // status.
  EXPECT_TRUE(provider_->ValidateResource("fake_thing", Config({})).errors.empty());
  EXPECT_TRUE(provider_->ValidateDataSource("fake_data", Config({})).errors.empty());
  // "fake_thing" is a resource and not a data source, so a mix-up of the two validation calls
  // would give no error here.
  EXPECT_EQ(provider_->ValidateDataSource("fake_thing", Config({})).errors.size(), 1u);
}

// Plan, apply, refresh, import and destroy: flat states and diffs with
// their meta values survive both directions.
TEST_P(LegacyFakeProviderTest, ResourceLifecycle) {
  zorvane::InstanceInfo info{"fake_thing.a", {"root"}, "fake_thing"};
  // A null state says that the instance does not exist yet: the name goes from "" to "a", and the
  // id is left for Apply to fill in.
  zorvane::DiffResult planned =
      provider_->Diff(info, nullptr, Config({{"name", ConfigValue::String("a")}}));
  ASSERT_TRUE(planned.status.ok() && planned.diff);
  EXPECT_EQ(planned.diff->attributes.at("name").new_value, "a");
  EXPECT_EQ(planned.diff->attributes.at("name").new_extra, FlatValue::String("a"));
  EXPECT_TRUE(planned.diff->attributes.at("id").new_computed);
  EXPECT_EQ(planned.diff->meta.at("schema_version"), FlatValue::String("2"));

  // The diff decoded from the last reply is sent back as an argument, so it is encoded a second
  // time, and a loss on either way shows in the state.
  zorvane::StateResult applied = provider_->Apply(info, nullptr, planned.diff);
  ASSERT_TRUE(applied.status.ok() && applied.state);
  EXPECT_EQ(applied.state->id, "thing-a");
  EXPECT_EQ(applied.state->attributes.at("name"), "a");
  // A nanosecond count needs all 64 bits.
  EXPECT_EQ(applied.state->meta.at("timeouts"),
            FlatValue::MakeMap({{"create", FlatValue::Int(600000000000)}}));
  // This entry comes from the diff's meta while "timeouts" is added by Apply, so both sources are
  // seen to arrive.
  EXPECT_EQ(applied.state->meta.at("schema_version"), FlatValue::String("2"));
  // The provider's direct write to standard output reaches the host on the
  // second stream.
  EXPECT_TRUE(plugin_.conn->WaitForStdout("applied thing-a\n", seconds(5)))
      << plugin_.conn->Stdout();

  // The state still has the name "a" and the configuration now says "b". The provider marks the
  // change as requiring a new instance only because a state is given.
  zorvane::DiffResult renamed =
      provider_->Diff(info, applied.state, Config({{"name", ConfigValue::String("b")}}));
  ASSERT_TRUE(renamed.diff);
  EXPECT_EQ(renamed.diff->attributes.at("name").old_value, "a");
  EXPECT_TRUE(renamed.diff->attributes.at("name").requires_new);

  zorvane::StateResult refreshed = provider_->Refresh(info, applied.state);
  ASSERT_TRUE(refreshed.state);
  EXPECT_EQ(refreshed.state->attributes.at("refreshed"), "true");
  auto gone = std::make_shared<zorvane::InstanceState>();
  gone->id = "gone";
  // No state has to arrive as a null pointer and not as an empty record; the destroy below relies
  // on the same distinction.
  EXPECT_EQ(provider_->Refresh(info, gone).state, nullptr);

  auto destroy = std::make_shared<zorvane::InstanceDiff>();
  // The flag alone is enough: the diff has no attributes, and the provider returns before it would
  // look at them.
  destroy->destroy = true;
  zorvane::StateResult destroyed = provider_->Apply(info, applied.state, destroy);
  EXPECT_TRUE(destroyed.status.ok());
  EXPECT_EQ(destroyed.state, nullptr);

  zorvane::ImportResult imported = provider_->ImportState(info, "x");
  ASSERT_EQ(imported.states.size(), 2u);
  EXPECT_EQ(imported.states[1]->id, "x-2");

  zorvane::DiffResult data_diff = provider_->ReadDataDiff(info, Config({}));
  ASSERT_TRUE(data_diff.diff);
  zorvane::StateResult data = provider_->ReadDataApply(info, data_diff.diff);
  ASSERT_TRUE(data.state);
  // The value crosses the connection three times: in the reply to ReadDataDiff, in the arguments
  // of ReadDataApply and in its reply.
  EXPECT_EQ(data.state->attributes.at("value"), "42");
}

// "Plugin.Input" reaches the host's own input service over a brokered
// connection the plugin dials.
TEST_P(LegacyFakeProviderTest, InputAsksTheHost) {
  // Answers has no lock, so its fields are set before the call and read after it has returned.
  input_->answer = "there";
  // The first argument can be null because the question goes to the input service given when the
  // provider was dispensed.
  zorvane::ConfigResult got = provider_->Input(nullptr, Config({}));
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_TRUE(got.config);
  EXPECT_EQ(got.config->config.at("address").AsString(), "there");
  EXPECT_EQ(input_->asked.query, "Where?");
  // "here" was only offered as the default; the config above holds "there", so the host's answer
  // is what counted.
  EXPECT_EQ(input_->asked.default_value, "here");

  // With an empty answer the host's service fails. Its error text goes to the plugin and comes
  // back unchanged in the reply, with no config beside it.
  input_->answer.clear();
  got = provider_->Input(nullptr, Config({}));
  EXPECT_EQ(got.status.message(), "input cancelled");
  EXPECT_EQ(got.config, nullptr);
}

TEST(LegacyPluginTest, ProvisionerDispenseFailsAndQuitExitsZero) {
  Result<LegacyPlugin> p = LegacyPlugin::Start(FakePluginBinary(), false);
  ASSERT_TRUE(p.ok()) << p.status().message();
  Result<std::shared_ptr<braidel::Stream>> provisioner = p->conn->Dispense("provisioner");
  ASSERT_FALSE(provisioner.ok());
  EXPECT_EQ(provisioner.status().message(), "unknown plugin type: provisioner");
  // The refused dispense has to leave the connection usable for further calls.
  EXPECT_TRUE(p->conn->Ping().ok());
  // Copied before Quit, so that the path can still be looked up once the plugin has gone.
  std::string socket = p->process->handshake().address;
  std::optional<ExitStatus> end = p->Quit();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 0);
  // access() gives 0 for a path that exists, so any other result means that the plugin's socket
  // file has been removed.
  EXPECT_NE(access(socket.c_str(), F_OK), 0) << "socket file left behind";
}

// An input id the host never serves: the plugin's dial is refused after
// the host broker's wait (shortened here), and the reply carries that
// failure.
TEST(LegacyPluginTest, InputWithAnIdNobodyServesRepliesWithTheDialError) {
  const milliseconds broker_wait{500};
  Result<LegacyPlugin> p = LegacyPlugin::Start(FakePluginBinary(), false, {}, broker_wait);
  ASSERT_TRUE(p.ok()) << p.status().message();
  // This takes the bare stream and puts its own client on it, in place of the proxy from
  // DispenseProvider, so that the test itself chooses the input id it sends.
  Result<std::shared_ptr<braidel::Stream>> stream = p->conn->Dispense("provider");
  ASSERT_TRUE(stream.ok());
  objrpc::ObjRpcClient client(*stream);
  plugin::WireResourceProviderInputArgs args{99, std::make_shared<zorvane::ResourceConfig>()};
  plugin::WireResourceProviderInputResponse reply;
  auto start = std::chrono::steady_clock::now();
  // The call as such succeeds: the failure travels in the reply's Error field and not as an error
  // of the call.
  ASSERT_TRUE(client.Call("Plugin.Input", args, &reply).ok());
  // At least 450 ms of the 500 ms have to pass, which tells a wait that ran out from a dial
  // refused at once. The missing tenth leaves room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, broker_wait * 9 / 10);
  ASSERT_TRUE(reply.Error.has_value());
  EXPECT_FALSE(reply.Error->Message.empty());
  EXPECT_EQ(reply.Config, nullptr);
  client.Close();
  p->Quit();
}

// The real plugin against a real InfluxDB, over protocol 4: a database with
// a retention policy is created, updated, refreshed and destroyed.
class LegacyInfluxTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, LegacyInfluxTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TLS" : "Plain"; });

// Describes the database "metrics" with a single retention policy. Only the duration varies, so
// configurations for "1h" and "2h" differ in one value. The policy mixes strings, an integer and a
// boolean, so each of these kinds crosses the connection inside a list of maps.
ConfigValue::Map Database(const std::string& duration) {
  ConfigValue::Map policy = {{"name", ConfigValue::String("raw")},
                             {"duration", ConfigValue::String(duration)},
                             {"replication", ConfigValue::Int(1)},
                             {"shardgroupduration", ConfigValue::String("")},
                             {"default", ConfigValue::Bool(true)}};
  return {{"name", ConfigValue::String("metrics")},
          {"retention_policies", ConfigValue::MakeList({ConfigValue::MakeMap(policy)})}};
}

TEST_P(LegacyInfluxTest, DatabaseLifecycle) {
  Result<std::unique_ptr<testing::InfluxdFixture>> influx = testing::InfluxdFixture::Start();
  // Without a usable InfluxDB server the test is skipped and does not fail. This comes before the
  // plugin is launched, so there is no process to end.
  if (!influx.ok()) GTEST_SKIP() << influx.status().message();
  Result<LegacyPlugin> p = LegacyPlugin::Start(testing::PluginBinary(), GetParam());
  ASSERT_TRUE(p.ok()) << p.status().message();
  Result<std::shared_ptr<zorvane::ResourceProvider>> dispensed =
      testing::DispenseConfigured(*p, (*influx)->base_url());
  ASSERT_TRUE(dispensed.ok()) << dispensed.status().message();
  std::shared_ptr<zorvane::ResourceProvider> provider = *dispensed;

  zorvane::InstanceInfo info{"influxdb_database.metrics", {"root"}, "influxdb_database"};
  EXPECT_TRUE(provider->ValidateResource("influxdb_database", Config(Database("1h"))).errors.empty());
  zorvane::DiffResult plan = provider->Diff(info, nullptr, Config(Database("1h")));
  ASSERT_TRUE(plan.status.ok() && plan.diff) << plan.status.message();
  zorvane::StateResult created = provider->Apply(info, nullptr, plan.diff);
  ASSERT_TRUE(created.status.ok() && created.state) << created.status.message();
  EXPECT_EQ(created.state->id, "metrics");
  // The server is asked directly, so the check does not rest on what the provider says it has
  // done.
  Result<std::vector<std::string>> dbs = (*influx)->FirstColumn("SHOW DATABASES");
  ASSERT_TRUE(dbs.ok());
  EXPECT_THAT(*dbs, ::testing::Contains("metrics"));

  zorvane::DiffResult change = provider->Diff(info, created.state, Config(Database("2h")));
  ASSERT_TRUE(change.status.ok() && change.diff) << change.status.message();
  // The created state has "1h" and the configuration "2h", so an empty diff would mean that the
  // change was missed.
  EXPECT_FALSE(change.diff->Empty());
  zorvane::StateResult updated = provider->Apply(info, created.state, change.diff);
  ASSERT_TRUE(updated.status.ok() && updated.state) << updated.status.message();
  Result<std::string> policies = (*influx)->Query("SHOW RETENTION POLICIES ON \"metrics\"");
  ASSERT_TRUE(policies.ok());
  // The server spells the duration out, so the configured "2h" is listed as "2h0m0s". The
  // refreshed state below has to keep the configured spelling, or the next diff would see a change
  // where there is none.
  EXPECT_THAT(*policies, HasSubstr("2h0m0s"));

  zorvane::StateResult refreshed = provider->Refresh(info, updated.state);
  ASSERT_TRUE(refreshed.status.ok() && refreshed.state) << refreshed.status.message();
  // The legacy state is flat: the key stands for the duration in item 0 of the retention policy
  // list.
  EXPECT_EQ(refreshed.state->attributes.at("retention_policies.0.duration"), "2h");

  auto destroy = std::make_shared<zorvane::InstanceDiff>();
  destroy->destroy = true;
  zorvane::StateResult destroyed = provider->Apply(info, refreshed.state, destroy);
  ASSERT_TRUE(destroyed.status.ok()) << destroyed.status.message();
  EXPECT_EQ(destroyed.state, nullptr);
  dbs = (*influx)->FirstColumn("SHOW DATABASES");
  ASSERT_TRUE(dbs.ok());
  EXPECT_THAT(*dbs, ::testing::Not(::testing::Contains("metrics")));

  // Refreshing what is gone reads as no instance.
  zorvane::StateResult after = provider->Refresh(info, refreshed.state);
  EXPECT_TRUE(after.status.ok()) << after.status.message();
  // Either form counts as gone, a null state or one with an empty id.
  EXPECT_TRUE(after.state == nullptr || after.state->id.empty());

  // Released before Quit, as in the fixture's TearDown, so the proxy does not outlast the
  // connection it uses.
  provider.reset();
  std::optional<ExitStatus> end = p->Quit();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->exited && end->code == 0);
}

// Stop over protocol 4 ends the call in flight: the request it waits for is
// aborted and no further statement goes out (one would follow at once, a
// retry of the aborted request after the plugin's first retry pause of
// 20 ms).
TEST(LegacyStopTest, StopCancelsTheApplyInFlight) {
  // The server takes requests but never answers them, so Apply stays blocked on its statement
  // until something else ends it.
  testing::MisbehavingHttpServer server(testing::Misbehaviour::kNeverAnswer);
  // The retry pause has to stay far below the 300 ms slept near the end, or a retry could come too
  // late to be counted.
  Result<LegacyPlugin> p = LegacyPlugin::Start(testing::PluginBinary(), /*tls=*/false,
                                               {{"ZV_INFLUXDB_RETRY_PAUSE_MS", "20"}});
  ASSERT_TRUE(p.ok()) << p.status().message();
  Result<std::shared_ptr<zorvane::ResourceProvider>> dispensed =
      testing::DispenseConfigured(*p, server.base_url());
  ASSERT_TRUE(dispensed.ok()) << dispensed.status().message();
  std::shared_ptr<zorvane::ResourceProvider> provider = *dispensed;

  zorvane::InstanceInfo info{"influxdb_database.metrics", {"root"}, "influxdb_database"};
  zorvane::DiffResult plan = provider->Diff(info, nullptr, Config(Database("1h")));
  ASSERT_TRUE(plan.status.ok() && plan.diff) << plan.status.message();
  // Apply blocks the test's own thread, so Stop needs a second one. It waits until the server has
  // seen the request; sent earlier, Stop could run before there was anything to cancel. Both calls
  // use the same proxy, so Stop has to get through while Apply's reply is still outstanding.
  std::thread stopper([&] {
    ASSERT_TRUE(server.WaitForRequests(1, seconds(10)));
    EXPECT_TRUE(provider->Stop().ok());
  });
  zorvane::StateResult applied = provider->Apply(info, nullptr, plan.diff);
  // Joined before any check that could leave the function, because destroying a thread that has
  // not been joined ends the whole program.
  stopper.join();
  // The error has to name both the statement that was cut off and the reason.
  EXPECT_THAT(applied.status.message(), HasSubstr("CREATE DATABASE: the provider was stopped"));
  // The hang-up shows that the plugin dropped its HTTP connection and did not merely stop waiting
  // for the answer.
  EXPECT_TRUE(server.WaitForHangUp(seconds(10)).has_value());
  // That is fifteen retry pauses of 20 ms, time enough for a retry to reach the server and raise
  // the count to 2.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(server.misbehaved_requests(), 1);

  provider.reset();
  std::optional<ExitStatus> end = p->Quit();
  // Only the end of the process is required here, not a particular exit code as in the lifecycle
  // test.
  ASSERT_TRUE(end.has_value());
}

}  // namespace
}  // namespace zv::zvhost
