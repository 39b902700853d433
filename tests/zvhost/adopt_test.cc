// Adopting a server made by hand, over protocol 5: the plugin as a child
// process, real gRPC, a real InfluxDB with authentication on. Import of
// every type, then plans against the configuration that declares what the
// server has; subscriptions through their whole life; and hostile import
// identifiers and subscription values sent by a host that skips validation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "configschema/coerce_value.h"
#include "dyn/msgpack.h"
#include "influxdb/influx_client.h"
#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "zvhost/adopt_fixture.h"
#include "zvhost/host.h"
#include "zvhost/render.h"

namespace zv::zvhost {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

class AdoptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = zv::testing::InfluxdFixture::Start({.auth_enabled = true});
    ASSERT_TRUE(started.ok()) << started.status().message();
    server_ = std::move(*started);
    state_path_ = scratch_.path() + "/run.zvstate";
    auto host = Host::Start({.plugin = zv::testing::PluginBinary(),
                             .out = [this](const std::string& line) { out_ += line + "\n"; }});
    ASSERT_TRUE(host.ok()) << host.status().message();
    host_ = std::move(*host);
    ASSERT_TRUE(host_->Configure(Run({}).provider).ok());
  }

  RunConfig Run(std::vector<ResourceSpec> resources) const {
    RunConfig run;
    run.provider = {{"url", server_->base_url()},
                    {"username", server_->admin_username()},
                    {"password", server_->admin_password()}};
    run.resources = std::move(resources);
    return run;
  }

  void Exec(const std::string& statement) const {
    auto answer = server_->Query(statement);
    ASSERT_TRUE(answer.ok()) << statement << ": " << answer.status().message();
    ASSERT_THAT(*answer, Not(HasSubstr("\"error\""))) << statement;
  }

  void MakeByHand() const {
    for (const std::string& statement : adopt::HandMadeStatements()) Exec(statement);
  }

  Status Import(const RunConfig& run, const std::string& name, const std::string& id) {
    return host_->Import(run, name, id, &state_, state_path_);
  }

  // The action planned for each resource, by name.
  std::map<std::string, Action> PlanActions(const RunConfig& run, RunPlan* plan_out = nullptr) {
    std::map<std::string, Action> out;
    Result<RunPlan> plan = host_->Plan(run, state_, false);
    EXPECT_TRUE(plan.ok()) << plan.status().message();
    if (!plan.ok()) return out;
    for (const PlannedChange& c : plan->changes) out[c.name] = c.action;
    if (plan_out) *plan_out = *plan;
    return out;
  }

  Status ApplyRun(const RunConfig& run) {
    ZV_RETURN_IF_ERROR(host_->Refresh(&state_));
    ZV_ASSIGN_OR_RETURN(RunPlan plan, host_->Plan(run, state_, false));
    return host_->Apply(plan, &state_, state_path_);
  }

  // SHOW SUBSCRIPTIONS as "db.rp.name mode [destinations]" rows.
  std::vector<std::string> Subscriptions() const {
    auto answer = server_->Query("SHOW SUBSCRIPTIONS");
    EXPECT_TRUE(answer.ok());
    std::vector<std::string> out;
    if (!answer.ok()) return out;
    for (const json& series : json::parse(*answer)["results"][0].value("series", json::array())) {
      for (const json& row : series["values"]) {
        out.push_back(series["name"].get<std::string>() + "." + row[0].get<std::string>() + "." +
                      row[1].get<std::string>() + " " + row[2].get<std::string>() + " " +
                      row[3].dump());
      }
    }
    return out;
  }

  std::vector<std::string> Databases() const {
    auto dbs = server_->FirstColumn("SHOW DATABASES");
    EXPECT_TRUE(dbs.ok());
    return dbs.ok() ? *dbs : std::vector<std::string>{};
  }

  // Whether `user` may log in with `password`.
  bool LogsIn(const std::string& user, const std::string& password) const {
    Result<influxdb::Url> url = influxdb::ParseUrl(server_->base_url());
    EXPECT_TRUE(url.ok());
    influxdb::InfluxClient client({.base_url = *url, .username = user, .password = password});
    influxdb::QueryOutcome outcome = client.SendQuery("SHOW DATABASES");
    return outcome.status.ok() && outcome.response && !outcome.response->HasAnyError();
  }

  zv::testing::ScratchDir scratch_;
  std::unique_ptr<zv::testing::InfluxdFixture> server_;
  std::unique_ptr<Host> host_;
  StateFile state_;
  std::string state_path_;
  std::string out_;
};

TEST_F(AdoptTest, ImportEveryTypeThenOnlyThePasswordIsToSet) {
  MakeByHand();
  const RunConfig run = Run(adopt::ExactResources());
  for (const auto& [name, id] : adopt::ImportIds()) {
    Status imported = Import(run, name, id);
    ASSERT_TRUE(imported.ok()) << name << ": " << imported.message();
  }
  // Every import was saved as it happened.
  Result<StateFile> saved = LoadStateFile(state_path_);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->resources.size(), 4u);

  // The server's policies are all recorded: a configuration that leaves
  // autogen out drops it.
  RunConfig without_autogen = run;
  without_autogen.resources[0].attributes["retention_policies"].erase(0);
  RunPlan plan;
  EXPECT_EQ(PlanActions(without_autogen, &plan)["shop"], Action::kUpdate);
  EXPECT_THAT(host_->RenderPlan(plan), HasSubstr("autogen"));

  // Against exactly what the server has, only the password is to set, in
  // place and hidden.
  std::map<std::string, Action> actions = PlanActions(run, &plan);
  EXPECT_EQ(actions["shop"], Action::kNoOp);
  EXPECT_EQ(actions["hourly"], Action::kNoOp);
  EXPECT_EQ(actions["kapacitor"], Action::kNoOp);
  EXPECT_EQ(actions["ann"], Action::kUpdate);
  const std::string shown = host_->RenderPlan(plan);
  EXPECT_THAT(shown, HasSubstr("~ password = null => (sensitive)"));
  EXPECT_THAT(shown, Not(HasSubstr("second")));
  EXPECT_THAT(shown, HasSubstr("Plan: 0 to add, 1 to change, 0 to replace, 0 to destroy."));

  ASSERT_TRUE(host_->Apply(plan, &state_, state_path_).ok()) << out_;
  EXPECT_TRUE(LogsIn("ann", "second"));
  EXPECT_FALSE(LogsIn("ann", "first"));
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  for (const auto& [name, action] : PlanActions(run)) EXPECT_EQ(action, Action::kNoOp) << name;
  // A changed password from here on replaces the user, as for one created.
  EXPECT_EQ(PlanActions(Run(adopt::ExactResources("third")))["ann"], Action::kReplace);
}

// A password the server refuses to set is not recorded as set: the next
// plan still sets it.
TEST_F(AdoptTest, RefusedPasswordStaysToSet) {
  MakeByHand();
  Exec("CREATE USER viewer WITH PASSWORD 'v'");
  const RunConfig run = Run({adopt::ExactResources()[1]});
  ASSERT_TRUE(Import(run, "ann", "ann").ok());

  // Planned and applied by a provider that logs in as a user who may not
  // set passwords.
  RunConfig as_viewer = run;
  as_viewer.provider["username"] = "viewer";
  as_viewer.provider["password"] = "v";
  auto viewer = Host::Start({.plugin = zv::testing::PluginBinary(),
                             .out = [](const std::string&) {}});
  ASSERT_TRUE(viewer.ok());
  ASSERT_TRUE((*viewer)->Configure(as_viewer.provider).ok());
  Result<RunPlan> plan = (*viewer)->Plan(as_viewer, state_, false);
  ASSERT_TRUE(plan.ok()) << plan.status().message();
  EXPECT_THAT((*viewer)->Apply(*plan, &state_, state_path_).message(), HasSubstr("authoriz"));
  EXPECT_TRUE(LogsIn("ann", "first"));

  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_EQ(PlanActions(run)["ann"], Action::kUpdate);
}

TEST_F(AdoptTest, ImportRefusesWhatIsNotThereOrMalformedOrHeld) {
  MakeByHand();
  const RunConfig run = Run(adopt::ExactResources());
  struct Case {
    const char* name;
    const char* id;
    const char* want;
  };
  const Case cases[] = {
      {"shop", "absent", R"(database "absent" does not exist)"},
      {"shop", "", "the import identifier is empty"},
      {"ann", "nobody", R"(user "nobody" does not exist)"},
      {"hourly", R"(shop\:eu:absent)", R"(continuous query "absent" on database "shop:eu" does not exist)"},
      {"hourly", "absent:hourly", R"(continuous query "hourly" on database "absent" does not exist)"},
      {"hourly", "shop:eu:hourly", "has 3 parts: it must be database:name"},
      {"hourly", R"(shop\eu:hourly)", "a backslash before neither a colon nor a backslash"},
      {"kapacitor", R"(shop\:eu:autogen:to\:kapacitor)",
       R"(subscription "to:kapacitor" on database "shop:eu", retention policy "autogen" does not exist)"},
      {"kapacitor", "shop:week", "has 2 parts: it must be database:retention_policy:name"},
      {"kapacitor", R"(shop\:eu::x)", "has an empty retention_policy"},
      {"undeclared", "shop:eu", R"(declares no resource "undeclared")"},
  };
  for (const Case& c : cases) {
    Status s = Import(run, c.name, c.id);
    EXPECT_THAT(s.message(), HasSubstr(c.want)) << c.name << " " << c.id;
  }
  EXPECT_TRUE(state_.resources.empty());
  EXPECT_FALSE(LoadStateFile(state_path_)->resources.size());

  // A name the state holds is never overwritten, not even by the same object.
  ASSERT_TRUE(Import(run, "shop", "shop:eu").ok());
  const std::string before = state_.resources[0].state_json;
  EXPECT_THAT(Import(run, "influxdb_database.shop", "shop:eu").message(),
              HasSubstr("influxdb_database.shop is already in the state"));
  ASSERT_EQ(LoadStateFile(state_path_)->resources.size(), 1u);
  EXPECT_EQ(LoadStateFile(state_path_)->resources[0].state_json, before);
}

TEST_F(AdoptTest, SubscriptionCreatedReplacedOnEveryChangeAndRecreated) {
  auto declared = [&](const std::string& mode, json destinations) {
    return Run({{"influxdb_database", "db",
                 {{"name", "feed"},
                  {"retention_policies", json::array({{{"name", "raw"}, {"duration", "1h"}}})}}},
                {"influxdb_subscription", "sub",
                 {{"name", "copy"},
                  {"database", "feed"},
                  {"retention_policy", "raw"},
                  {"mode", mode},
                  {"destinations", std::move(destinations)}}}});
  };
  RunConfig run = declared("ALL", {"udp://127.0.0.1:9"});
  ASSERT_TRUE(ApplyRun(run).ok()) << out_;
  EXPECT_THAT(Subscriptions(), Contains(R"(feed.raw.copy ALL ["udp://127.0.0.1:9"])"));

  // Changed in the configuration: replaced.
  run = declared("ALL", {"udp://127.0.0.1:9", "https://127.0.0.1:10/k"});
  EXPECT_EQ(PlanActions(run)["sub"], Action::kReplace);
  ASSERT_TRUE(ApplyRun(run).ok()) << out_;
  EXPECT_THAT(Subscriptions(),
              ElementsAre(R"(feed.raw.copy ALL ["udp://127.0.0.1:9","https://127.0.0.1:10/k"])"));

  // Changed on the server: the next plan puts it back, by replacement.
  Exec(R"(DROP SUBSCRIPTION "copy" ON "feed"."raw")");
  Exec(R"(CREATE SUBSCRIPTION "copy" ON "feed"."raw" DESTINATIONS ANY 'udp://127.0.0.1:9')");
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_EQ(PlanActions(run)["sub"], Action::kReplace);
  ASSERT_TRUE(ApplyRun(run).ok()) << out_;
  EXPECT_THAT(Subscriptions(),
              ElementsAre(R"(feed.raw.copy ALL ["udp://127.0.0.1:9","https://127.0.0.1:10/k"])"));

  // Removed outside: dropped from the state, then created again.
  Exec(R"(DROP SUBSCRIPTION "copy" ON "feed"."raw")");
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_EQ(PlanActions(run)["sub"], Action::kCreate);
  ASSERT_TRUE(ApplyRun(run).ok()) << out_;
  EXPECT_EQ(Subscriptions().size(), 1u);

  // Destroying one already gone succeeds.
  Exec(R"(DROP SUBSCRIPTION "copy" ON "feed"."raw")");
  Result<RunPlan> destroy = host_->Plan(run, state_, /*destroy_all=*/true);
  ASSERT_TRUE(destroy.ok());
  EXPECT_TRUE(host_->Apply(*destroy, &state_, state_path_).ok()) << out_;
  EXPECT_TRUE(state_.resources.empty());

  // Gone with its policy.
  ASSERT_TRUE(ApplyRun(run).ok()) << out_;
  Exec(R"(DROP RETENTION POLICY "raw" ON "feed")");
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_EQ(state_.Find("influxdb_subscription", "sub"), nullptr);

  // Gone with its database.
  Exec(R"(CREATE RETENTION POLICY "raw" ON "feed" DURATION 1h REPLICATION 1)");
  ASSERT_TRUE(ApplyRun(run).ok()) << out_;
  ASSERT_NE(state_.Find("influxdb_subscription", "sub"), nullptr);
  Exec(R"(DROP DATABASE "feed")");
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_EQ(state_.Find("influxdb_subscription", "sub"), nullptr);
}

// The road a careful host takes: the plan refuses bad values, naming the
// attribute, and nothing reaches the server.
TEST_F(AdoptTest, PlanRefusesBadSubscriptionValues) {
  Exec("CREATE DATABASE feed");
  const std::pair<json, const char*> cases[] = {
      {{{"mode", "SOME"}}, R"("mode" must be ALL or ANY)"},
      {{{"destinations", {"udp://127.0.0.1:9", "tcp://127.0.0.1:9"}}},
       R"("destinations.1": destination "tcp://127.0.0.1:9" must start with udp://)"},
      {{{"destinations", {"http://127.0.0.1:9/'\n"}}}, "holds a control character"},
      {{{"destinations", json::array()}}, "destinations: attribute supports 1 item as a minimum"},
  };
  for (const auto& [changes, want] : cases) {
    json attributes = {{"name", "s"},
                       {"database", "feed"},
                       {"retention_policy", "autogen"},
                       {"destinations", {"udp://127.0.0.1:9"}}};
    attributes.update(changes);
    Result<RunPlan> plan = host_->Plan(Run({{"influxdb_subscription", "s", attributes}}), state_, false);
    EXPECT_THAT(plan.status().message(), HasSubstr(want)) << changes.dump();
  }
  EXPECT_THAT(Subscriptions(), ::testing::IsEmpty());
}

// --- A host that skips validation and planning.

class SkippingHostTest : public AdoptTest {
 protected:
  // ApplyResourceChange creating `attributes` as the planned state, with
  // no validation or plan before it; the diagnostics, rendered.
  std::string CreateUnchecked(const std::string& type, const json& attributes) {
    const ResourceSchema* schema = host_->Schema(type);
    Result<DynValue> plain = DynValueFromPlainJSON(attributes);
    EXPECT_TRUE(plain.ok());
    Result<DynValue> planned = configschema::CoerceValue(schema->block, *plain);
    EXPECT_TRUE(planned.ok()) << planned.status().message();
    if (!planned.ok()) return "";
    zvplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type);
    req.mutable_prior_state()->set_msgpack(*EncodeMsgpack(DynValue::Null(schema->type), schema->type));
    req.mutable_planned_state()->set_msgpack(*EncodeMsgpack(*planned, schema->type));
    req.mutable_config()->set_msgpack(*EncodeMsgpack(*planned, schema->type));
    zvplugin5::ApplyResourceChange::Response resp;
    grpc::ClientContext ctx;
    grpc::Status status = host_->stub().ApplyResourceChange(&ctx, req, &resp);
    return Rendered(status, resp);
  }

  std::string ImportUnchecked(const std::string& type, const std::string& id) {
    zvplugin5::ImportResourceState::Request req;
    req.set_type_name(type);
    req.set_id(id);
    zvplugin5::ImportResourceState::Response resp;
    grpc::ClientContext ctx;
    grpc::Status status = host_->stub().ImportResourceState(&ctx, req, &resp);
    if (status.ok() && resp.imported_resources_size() != 0) return "imported";
    return Rendered(status, resp);
  }

  // The diagnostics of a response, rendered and joined.
  template <typename Response>
  static std::string Rendered(const grpc::Status& status, const Response& resp) {
    if (!status.ok()) return "rpc failed: " + status.error_message();
    std::string out;
    for (const zvplugin5::Diagnostic& d : resp.diagnostics()) out += RenderDiagnostic(d) + "\n";
    return out;
  }
};

// Import identifiers that try to end the statement they might be put into:
// each is refused, as absent or by the name check before any statement, and
// the server is as it was.
TEST_F(SkippingHostTest, HostileImportIdentifiersChangeNothing) {
  MakeByHand();
  Exec("CREATE DATABASE victim");
  const std::pair<const char*, std::string> cases[] = {
      {"influxdb_database", R"(victim"; DROP DATABASE "victim)"},
      {"influxdb_database", std::string("victim\0", 7)},
      {"influxdb_user", R"(ann" WITH PASSWORD 'x'; DROP DATABASE victim; --)"},
      {"influxdb_continuous_query", R"(victim:x"; DROP DATABASE "victim)"},
      {"influxdb_continuous_query", "shop\\:eu:hourly\n; DROP DATABASE victim"},
      {"influxdb_subscription", R"(victim:autogen:x'; DROP DATABASE victim; --)"},
  };
  for (const auto& [type, id] : cases) {
    EXPECT_THAT(ImportUnchecked(type, id),
                ::testing::AnyOf(HasSubstr("does not exist"), HasSubstr("a name must be")))
        << type << " " << id;
  }
  EXPECT_THAT(Databases(), Contains("victim"));
  EXPECT_TRUE(LogsIn("ann", "first"));
  EXPECT_EQ(Subscriptions().size(), 1u);
}

// Subscription values a host sends without validating them: refused before
// any statement, nothing on the server; a destination with quotes and
// backslashes that is a real URL is stored exactly as written.
TEST_F(SkippingHostTest, SubscriptionValuesAreCheckedBeforeAnyStatement) {
  Exec("CREATE DATABASE victim");
  auto subscription = [](json changes) {
    json attributes = {{"name", "s"},
                       {"database", "victim"},
                       {"retention_policy", "autogen"},
                       {"mode", "ALL"},
                       {"destinations", {"udp://127.0.0.1:9"}}};
    attributes.update(changes);
    return attributes;
  };
  const std::pair<json, const char*> cases[] = {
      {{{"mode", "ALL 'udp://127.0.0.1:8',"}}, "is not ALL or ANY"},
      {{{"mode", ""}}, "is not ALL or ANY"},
      {{{"destinations", {"ftp://127.0.0.1:9"}}}, "must start with udp://, http:// or https://"},
      {{{"destinations", {"UDP://127.0.0.1:9"}}}, "must start with udp://, http:// or https://"},
      {{{"destinations", {"udp://127.0.0.1:9\n"}}}, "holds a control character"},
      {{{"destinations", {"udp://127.0.0.1:9', 'udp://127.0.0.1:8"}}}, "is not a URL with a host"},
      {{{"destinations", {"http://"}}}, "is not a URL with a host"},
      {{{"destinations", {"udp://127.0.0.1:9", "http://a b"}}}, "is not a URL with a host"},
      {{{"destinations", json::array()}}, "destinations is empty"},
      {{{"name", "s\x01"}}, "no other invisible characters)"},
      {{{"database", "victim\xc2\x85"}}, "no other invisible characters)"},
      {{{"retention_policy", ""}}, "\"retention_policy\": must not be empty"},
  };
  for (const auto& [changes, want] : cases) {
    EXPECT_THAT(CreateUnchecked("influxdb_subscription", subscription(changes)),
                HasSubstr(std::string(want) + "; nothing was sent"))
        << changes.dump();
  }
  EXPECT_THAT(Subscriptions(), ::testing::IsEmpty());

  const std::string quoted = R"(http://127.0.0.1:9/it's\x)";
  EXPECT_EQ(CreateUnchecked("influxdb_subscription", subscription({{"destinations", {quoted}}})),
            "");
  EXPECT_THAT(Subscriptions(), ElementsAre("victim.autogen.s ALL " + json::array({quoted}).dump()));
  EXPECT_THAT(Databases(), Contains("victim"));
}

}  // namespace
}  // namespace zv::zvhost
