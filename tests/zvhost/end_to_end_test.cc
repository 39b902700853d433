// The plugin as the host runs it: a child process, real gRPC over its
// socket with mutual TLS, and a real InfluxDB server behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "dyn/json_value.h"
#include "dyn/msgpack.h"
#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "support/private_authority.h"
#include "zvhost/host.h"

namespace zv::zvhost {
namespace {

using nlohmann::json;

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::InfluxdFixture::Start({.auth_enabled = true});
    ASSERT_TRUE(started.ok()) << started.status().message();
    server_ = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    HostOptions options;
    options.plugin = testing::PluginBinary();
    options.out = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(out_mu_);
      out_.push_back(line);
    };
    auto host = Host::Start(options);
    ASSERT_TRUE(host.ok()) << host.status().message();
    host_ = std::move(*host);
    Status configured = host_->Configure(Provider());
    ASSERT_TRUE(configured.ok()) << configured.message();
  }

  static json Provider() {
    return {{"url", server_->base_url()},
            {"username", server_->admin_username()},
            {"password", server_->admin_password()}};
  }

  static RunConfig Run(std::vector<ResourceSpec> resources) {
    RunConfig run;
    run.provider = Provider();
    run.resources = std::move(resources);
    return run;
  }

  static ResourceSpec Database(const std::string& key, const std::string& name,
                               const std::string& duration = "168h") {
    return {"influxdb_database", key,
            {{"name", name},
             {"retention_policies",
              json::array({{{"name", "rp"}, {"duration", duration}, {"default", true}}})}}};
  }

  // Plans `run` against `state` and checks the action of each resource.
  RunPlan PlanExpecting(const RunConfig& run, bool destroy_all,
                        std::map<std::string, Action> want) {
    auto plan = host_->Plan(run, state_, destroy_all);
    EXPECT_TRUE(plan.ok()) << plan.status().message();
    if (!plan.ok()) return {};
    for (const PlannedChange& c : plan->changes) {
      auto it = want.find(c.name);
      if (it != want.end()) {
        EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(it->second)) << c.name;
      }
    }
    return *plan;
  }

  Status ApplyRun(const RunConfig& run, bool destroy_all = false) {
    ZV_RETURN_IF_ERROR(host_->Refresh(&state_));
    ZV_ASSIGN_OR_RETURN(RunPlan plan, host_->Plan(run, state_, destroy_all));
    return host_->Apply(plan, &state_, "");
  }

  static std::vector<std::string> Column(const std::string& statement) {
    auto cells = server_->FirstColumn(statement);
    EXPECT_TRUE(cells.ok()) << cells.status().message();
    return cells.ok() ? *cells : std::vector<std::string>{};
  }
  static bool HasDatabase(const std::string& name) {
    auto dbs = Column("SHOW DATABASES");
    return std::find(dbs.begin(), dbs.end(), name) != dbs.end();
  }
  static std::string PolicyDuration(const std::string& db) {
    auto answer = server_->Query("SHOW RETENTION POLICIES ON \"" + db + "\"");
    if (!answer.ok()) return "";
    json j = json::parse(*answer);
    for (const json& row : j["results"][0]["series"][0]["values"]) {
      if (row[0] == "rp") return row[1].get<std::string>();
    }
    return "";
  }

  static testing::InfluxdFixture* server_;
  std::unique_ptr<Host> host_;
  StateFile state_;
  std::mutex out_mu_;  // guards out_
  std::vector<std::string> out_;
};

testing::InfluxdFixture* EndToEndTest::server_ = nullptr;

// Schema, prepare, configure, validate, plan, apply, then upgrade and read
// on the next run; then an update in place and a destroy.
TEST_F(EndToEndTest, DatabaseLifeCycle) {
  ASSERT_NE(host_->Schema("influxdb_database"), nullptr);
  RunConfig run = Run({Database("metrics", "e2e_metrics")});
  RunPlan plan = PlanExpecting(run, false, {{"metrics", Action::kCreate}});
  ASSERT_EQ(plan.changes.size(), 1u);
  EXPECT_FALSE(plan.changes[0].planned.GetAttr("id").IsKnown());
  ASSERT_TRUE(host_->Apply(plan, &state_, "").ok());
  EXPECT_TRUE(HasDatabase("e2e_metrics"));
  EXPECT_EQ(PolicyDuration("e2e_metrics"), "168h0m0s");
  ASSERT_EQ(state_.resources.size(), 1u);

  // The next run: upgrade and read agree with what was applied.
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  ASSERT_EQ(state_.resources.size(), 1u);
  EXPECT_EQ(json::parse(state_.resources[0].state_json)["id"], "e2e_metrics");
  PlanExpecting(run, false, {{"metrics", Action::kNoOp}});

  RunConfig changed = Run({Database("metrics", "e2e_metrics", "336h")});
  plan = PlanExpecting(changed, false, {{"metrics", Action::kUpdate}});
  ASSERT_TRUE(host_->Apply(plan, &state_, "").ok());
  EXPECT_EQ(PolicyDuration("e2e_metrics"), "336h0m0s");

  plan = PlanExpecting(changed, true, {{"metrics", Action::kDestroy}});
  ASSERT_TRUE(host_->Apply(plan, &state_, "").ok());
  EXPECT_FALSE(HasDatabase("e2e_metrics"));
  EXPECT_TRUE(state_.resources.empty());
}

TEST_F(EndToEndTest, ReplacementsForcedByNameAndByPassword) {
  auto user = [](const std::string& password) {
    return ResourceSpec{"influxdb_user", "u",
                        {{"name", "e2e_user"}, {"password", password}}};
  };
  ASSERT_TRUE(ApplyRun(Run({Database("db", "e2e_before"), user("first-secret")})).ok());
  ASSERT_TRUE(HasDatabase("e2e_before"));

  RunConfig renamed = Run({Database("db", "e2e_after"), user("second-secret")});
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  RunPlan plan = PlanExpecting(renamed, false, {{"db", Action::kReplace}, {"u", Action::kReplace}});
  // The plan shows neither password, only that it forces the replacement.
  std::string shown = host_->RenderPlan(plan);
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("password = (sensitive) => (sensitive)   # forces replacement"),
            std::string::npos)
      << shown;
  ASSERT_TRUE(host_->Apply(plan, &state_, "").ok());
  EXPECT_FALSE(HasDatabase("e2e_before"));
  EXPECT_TRUE(HasDatabase("e2e_after"));
  // The stored state holds the password's digest, never the password.
  for (const StoredResource& r : state_.resources) {
    EXPECT_EQ(r.state_json.find("second-secret"), std::string::npos);
  }
  ASSERT_TRUE(ApplyRun(renamed, /*destroy_all=*/true).ok());
  auto users = Column("SHOW USERS");
  EXPECT_EQ(std::find(users.begin(), users.end(), "e2e_user"), users.end());
}

// The plan names each policy and grant that changes, and the attribute
// that changes inside a policy, with the password still hidden.
TEST_F(EndToEndTest, PlanShowsChangesElementByElement) {
  auto policy = [](const char* name, const char* duration, bool is_default = false) {
    return json{{"name", name}, {"duration", duration}, {"default", is_default}};
  };
  auto run = [&](json policies, const char* privilege) {
    return Run({{"influxdb_database", "db", {{"name", "e2e_plan"}, {"retention_policies", policies}}},
                {"influxdb_user",
                 "u",
                 {{"name", "e2e_planner"},
                  {"password", "pw-secret-1"},
                  {"grant", json::array({{{"database", "e2e_plan"}, {"privilege", privilege}}})}}}});
  };
  RunConfig first =
      run(json::array({policy("long_term", "8760h", true), policy("short", "24h")}), "READ");
  ASSERT_TRUE(ApplyRun(first).ok());
  RunConfig second =
      run(json::array({policy("long_term", "4380h", true), policy("mid", "48h")}), "WRITE");
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  RunPlan plan = PlanExpecting(second, false, {{"db", Action::kUpdate}, {"u", Action::kUpdate}});
  const std::string shown = host_->RenderPlan(plan);
  for (const char* line : {
           "~ retention_policies[\"long_term\"].duration = \"8760h\" => \"4380h\"\n",
           "- retention_policies[\"short\"]              = {default = false, duration = \"24h\"",
           "+ retention_policies[\"mid\"]                = {default = false, duration = \"48h\"",
           "- grant = {database = \"e2e_plan\", privilege = \"READ\"}\n",
           "+ grant = {database = \"e2e_plan\", privilege = \"WRITE\"}\n",
       }) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }
  EXPECT_EQ(shown.find("pw-secret"), std::string::npos) << shown;
  ASSERT_TRUE(host_->Apply(plan, &state_, "").ok());
  ASSERT_TRUE(ApplyRun(second, /*destroy_all=*/true).ok());
}

// A key that is not PEM is refused by configure, through the host's usual
// calls and by a host that skips preparing the settings, and no answer or
// printed line quotes it.
TEST_F(EndToEndTest, BadClientKeyIsRefusedWithoutShowingIt) {
  testing::PrivateAuthority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the certificates";
  const std::string certificate =
      testing::ReadWholeFile(authority.client().certificate_path);
  const std::string key = "-----BEGIN PRIVATE KEY-----\nS3cr3tK3yM4t3r14l\n-----END PRIVATE KEY-----\n";
  json settings = Provider();
  settings["client_certificate"] = certificate;
  settings["client_key"] = key;
  Status prepared = host_->Configure(settings);
  ASSERT_FALSE(prepared.ok());
  EXPECT_NE(prepared.message().find("invalid TLS settings: client_key: "), std::string::npos)
      << prepared.message();

  DynValue config = DynValue::Object({{"url", DynValue::String(server_->base_url())},
                                      {"username", DynValue::String("")},
                                      {"password", DynValue::String("")},
                                      {"skip_ssl_verify", DynValue::Bool(false)},
                                      {"ca_certificate", DynValue::String("")},
                                      {"client_certificate", DynValue::String(certificate)},
                                      {"client_key", DynValue::String(key)},
                                      {"timeout", DynValue::String("5m")},
                                      {"retries", DynValue::NumberInt(3)}});
  Result<std::string> bytes = EncodeMsgpack(config, config.type());
  ASSERT_TRUE(bytes.ok()) << bytes.status().message();
  zvplugin5::Configure::Request request;
  request.mutable_config()->set_msgpack(*bytes);
  zvplugin5::Configure::Response response;
  grpc::ClientContext ctx;
  ASSERT_TRUE(host_->stub().Configure(&ctx, request, &response).ok());
  ASSERT_EQ(response.diagnostics_size(), 1);
  EXPECT_NE(response.diagnostics(0).summary().find("invalid TLS settings: client_key: "),
            std::string::npos)
      << response.diagnostics(0).summary();

  std::lock_guard<std::mutex> lock(out_mu_);
  for (const std::string& text :
       std::vector<std::string>{prepared.message(), response.DebugString()}) {
    EXPECT_EQ(text.find("S3cr3t"), std::string::npos) << text;
  }
  for (const std::string& line : out_) EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
}

TEST_F(EndToEndTest, ObjectRemovedOutsideDisappearsOnRefresh) {
  ASSERT_TRUE(ApplyRun(Run({Database("gone", "e2e_gone")})).ok());
  ASSERT_TRUE(server_->Query("DROP DATABASE e2e_gone").ok());
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_TRUE(state_.resources.empty());
  // Planned again, it is created afresh.
  PlanExpecting(Run({Database("gone", "e2e_gone")}), false, {{"gone", Action::kCreate}});
}

TEST_F(EndToEndTest, FailingCreateReturnsPartialStateWithTheError) {
  // The server refuses a policy shorter than an hour after the database
  // itself was created.
  const DynType type = host_->Schema("influxdb_database")->type;
  RunConfig run = Run({Database("half", "e2e_half", "30m")});
  auto plan = host_->Plan(run, state_, false);
  ASSERT_TRUE(plan.ok()) << plan.status().message();
  Status applied = host_->Apply(*plan, &state_, "");
  ASSERT_FALSE(applied.ok());
  EXPECT_TRUE(HasDatabase("e2e_half"));
  ASSERT_EQ(state_.resources.size(), 1u) << "the partly created database was forgotten";
  Result<DynValue> stored = DecodeJSON(state_.resources[0].state_json, type);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->GetAttr("id").AsString(), "e2e_half");
  ASSERT_TRUE(ApplyRun(run, /*destroy_all=*/true).ok());
  EXPECT_FALSE(HasDatabase("e2e_half"));
}

// A grant on a database the server lacks: the apply that writes it and
// every read that finds it missing warn, naming the database; the grant is
// planned again, and is made once the database exists.
TEST_F(EndToEndTest, GrantOnMissingDatabaseWarns) {
  RunConfig run = Run({{"influxdb_user", "g",
                        {{"name", "e2e_granted"},
                         {"password", "pw"},
                         {"grant", json::array({{{"database", "e2e_nodb"},
                                                 {"privilege", "READ"}}})}}}});
  auto warnings = [this] {
    std::lock_guard<std::mutex> lock(out_mu_);
    size_t n = 0;
    for (const std::string& line : out_) {
      if (line.find("Warning") != std::string::npos &&
          line.find("\"e2e_nodb\"") != std::string::npos) {
        ++n;
      }
    }
    out_.clear();
    return n;
  };
  ASSERT_TRUE(ApplyRun(run).ok());
  EXPECT_EQ(warnings(), 1u) << "the apply";
  ASSERT_TRUE(host_->Refresh(&state_).ok());
  EXPECT_EQ(warnings(), 1u) << "the read";
  PlanExpecting(run, false, {{"g", Action::kUpdate}});

  ASSERT_TRUE(server_->Query("CREATE DATABASE e2e_nodb").ok());
  ASSERT_TRUE(ApplyRun(run).ok());
  EXPECT_EQ(warnings(), 0u);
  PlanExpecting(run, false, {{"g", Action::kNoOp}});
  ASSERT_TRUE(ApplyRun(run, /*destroy_all=*/true).ok());
  ASSERT_TRUE(server_->Query("DROP DATABASE e2e_nodb").ok());
}

// Many calls in flight on one plugin process: plans and applies from eight
// threads, and schema calls beside them.
TEST_F(EndToEndTest, ConcurrentCallsOnOnePluginProcess) {
  host_.reset();
  HostOptions options;
  options.plugin = testing::PluginBinary();
  options.parallelism = 8;
  options.out = [](const std::string&) {};
  auto host = Host::Start(options);
  ASSERT_TRUE(host.ok()) << host.status().message();
  host_ = std::move(*host);
  ASSERT_TRUE(host_->Configure(Provider()).ok());

  std::vector<ResourceSpec> dbs;
  for (int i = 0; i < 24; ++i) {
    dbs.push_back(Database("c" + std::to_string(i), "e2e_conc_" + std::to_string(i)));
  }
  std::atomic<bool> done{false};
  std::atomic<int> schema_failures{0};
  std::thread schema_caller([&] {  // joined below
    while (!done) {
      grpc::ClientContext ctx;
      zvplugin5::GetProviderSchema::Response resp;
      if (!host_->stub().GetSchema(&ctx, {}, &resp).ok() || resp.resource_schemas_size() != 4) {
        ++schema_failures;
      }
    }
  });
  Status created = ApplyRun(Run(dbs));
  Status destroyed = created.ok() ? ApplyRun(Run(dbs), true) : Status::Ok();
  done = true;
  schema_caller.join();
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_EQ(state_.resources.size(), 0u);
  ASSERT_TRUE(destroyed.ok()) << destroyed.message();
  EXPECT_EQ(schema_failures.load(), 0);
  for (const std::string& db : Column("SHOW DATABASES")) {
    EXPECT_EQ(db.rfind("e2e_conc_", 0), std::string::npos) << db;
  }
}

}  // namespace
}  // namespace zv::zvhost
