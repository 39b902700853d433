// The zvhost executable itself: its verbs over a run file, and the
// demonstration the README's main job runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "support/private_authority.h"
#include "zvhost/demo.h"
#include "zvhost/host_files.h"

namespace zv::zvhost {
namespace {

std::string BinaryDir() {
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return dir && *dir ? dir : ".";
}

// Runs zvhost with `args` through the shell, after `env` (variable
// settings in shell syntax); returns its exit status and what it printed.
std::pair<int, std::string> Zvhost(const std::string& args, const std::string& env = "") {
  std::string command = env + " " + BinaryDir() + "/zvhost " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ZvhostCli, PlanApplyRefreshDestroyOverARunFile) {
  auto server = testing::InfluxdFixture::Start({});
  ASSERT_TRUE(server.ok()) << server.status().message();
  testing::ScratchDir dir;
  const std::string run_path = dir.path() + "/run.json";
  {
    std::ofstream run(run_path);
    run << nlohmann::json{
        {"provider", {{"url", (*server)->base_url()}}},
        {"resources",
         {{{"type", "influxdb_database"},
           {"name", "cli"},
           {"attributes",
            {{"name", "cli_db"},
             {"retention_policies", {{{"name", "rp"}, {"duration", "1h"}}}}}}}}}};
  }
  // A value the schema does not have is reported with its path.
  const std::string bad_path = dir.path() + "/bad.json";
  std::ofstream(bad_path) << nlohmann::json{
      {"provider", {{"url", (*server)->base_url()}}},
      {"resources",
       {{{"type", "influxdb_database"},
         {"name", "bad"},
         {"attributes",
          {{"name", "bad"},
           {"retention_policies", {{{"name", "rp"}, {"duration", "1h"}, {"bogus", 1}}}}}}}}}};
  auto [code, out] = Zvhost("plan " + bad_path);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("unexpected attribute \"bogus\""), std::string::npos) << out;
  EXPECT_NE(out.find("(at .retention_policies[0]"), std::string::npos) << out;

  std::tie(code, out) = Zvhost("schema " + run_path);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("resource influxdb_database"), std::string::npos) << out;

  std::tie(code, out) = Zvhost("plan " + run_path);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("+ influxdb_database.cli will be created"), std::string::npos) << out;

  std::tie(code, out) = Zvhost("apply " + run_path);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("influxdb_database.cli: creation complete"), std::string::npos) << out;
  auto state = LoadStateFile(run_path + ".zvstate");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->resources.size(), 1u);

  std::tie(code, out) = Zvhost("plan " + run_path);
  EXPECT_NE(out.find("No changes."), std::string::npos) << out;

  ASSERT_TRUE((*server)->Query("DROP DATABASE cli_db").ok());
  std::tie(code, out) = Zvhost("refresh " + run_path);
  EXPECT_EQ(code, 0) << out;
  state = LoadStateFile(run_path + ".zvstate");
  EXPECT_TRUE(state->resources.empty());

  std::tie(code, out) = Zvhost("apply " + run_path);
  ASSERT_EQ(code, 0) << out;
  std::tie(code, out) = Zvhost("destroy " + run_path);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("- influxdb_database.cli will be destroyed"), std::string::npos) << out;
  auto dbs = (*server)->FirstColumn("SHOW DATABASES");
  ASSERT_TRUE(dbs.ok());
  EXPECT_EQ(std::count(dbs->begin(), dbs->end(), "cli_db"), 0);
}

TEST(ZvhostCli, UnreachableServerIsReported) {
  testing::ScratchDir dir;
  const std::string run_path = dir.path() + "/run.json";
  std::ofstream(run_path) << R"({"provider": {"url": "http://127.0.0.1:1"}, "resources": []})";
  auto [code, out] = Zvhost("plan " + run_path);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("error pinging server"), std::string::npos) << out;
}

TEST(ZvhostCli, HelpAndOptionsBeforeOrAfterTheRunFile) {
  testing::ScratchDir dir;
  const std::string run = dir.path() + "/run.json";
  std::ofstream(run) << R"({"provider": {}, "resources": []})";
  struct Case {
    std::string args;
    int code;
    std::string output;  // a part of what is printed
  };
  // A plugin that does not exist shows where --plugin was taken from.
  const std::string missing = "start /nonexistent/plugin";
  for (const Case& c : {
           Case{"--help", 0, "usage: zvhost schema|plan|apply|refresh|destroy"},
           Case{"-h", 0, "Options may come before or after"},
           Case{"plan " + run + " --help", 0, "usage: zvhost"},
           Case{"", 2, "a verb and a run file are needed"},
           Case{"plan", 2, "a verb and a run file are needed"},
           Case{"plan " + run + " extra", 2, "a verb and a run file are needed"},
           Case{"frobnicate " + run, 2, "unknown verb frobnicate"},
           Case{"plan " + run + " --bogus 1", 2, "unknown option --bogus"},
           Case{"plan " + run + " --state", 2, "option --state needs a value"},
           Case{"plan " + run + " --protocol 3", 2, "--protocol takes 4 or 5"},
           Case{"schema " + run + " --plugin /nonexistent/plugin", 1, missing},
           Case{"schema --plugin /nonexistent/plugin " + run, 1, missing},
           Case{"--plugin /nonexistent/plugin --parallelism 2 schema " + run, 1, missing},
       }) {
    auto [code, out] = Zvhost(c.args);
    EXPECT_EQ(code, c.code) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << c.args << "\n" << out;
  }
}

// As the README shows it: a server with a certificate from a private
// authority, trusted through INFLUXDB_CA_CERTIFICATE, which the plugin
// started by zvhost reads from the environment.
TEST(ZvhostCli, PrivateAuthorityFromTheEnvironment) {
  testing::PrivateAuthority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the certificates";
  auto server = testing::InfluxdFixture::Start(
      {.https_certificate = authority.server().certificate_path,
       .https_private_key = authority.server().private_key_path});
  ASSERT_TRUE(server.ok()) << server.status().message();
  testing::ScratchDir dir;
  const std::string run = dir.path() + "/run.json";
  std::ofstream(run) << nlohmann::json{
      {"provider", {{"url", (*server)->base_url()}}},
      {"resources",
       {{{"type", "influxdb_database"}, {"name", "tls"}, {"attributes", {{"name", "tls_db"}}}}}}};
  const std::string trusting = "INFLUXDB_CA_CERTIFICATE=\"$(cat " + authority.ca_path() + ")\"";

  auto [code, out] = Zvhost("apply " + run);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("certificate"), std::string::npos) << out;
  std::tie(code, out) = Zvhost("apply " + run, trusting);
  ASSERT_EQ(code, 0) << out;
  auto dbs = (*server)->FirstColumn("SHOW DATABASES");
  ASSERT_TRUE(dbs.ok()) << dbs.status().message();
  EXPECT_EQ(std::count(dbs->begin(), dbs->end(), "tls_db"), 1);
  std::tie(code, out) = Zvhost("destroy " + run, trusting);
  EXPECT_EQ(code, 0) << out;
}

TEST(ZvhostDemo, RunsToTheEnd) {
  std::string printed;
  Status s = RunDemo(testing::PluginBinary(), [&](const std::string& line) { printed += line + "\n"; });
  ASSERT_TRUE(s.ok()) << s.message() << "\n" << printed;
  EXPECT_NE(printed.find("Plan: 3 to add"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Plan: 0 to add, 2 to change"), std::string::npos) << printed;
  EXPECT_NE(printed.find("3 to destroy"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[\"long_term\",\"4380h0m0s\""), std::string::npos) << printed;
  EXPECT_NE(printed.find("[\"metrics\",\"WRITE\"]"), std::string::npos) << printed;
  EXPECT_NE(printed.find("+ password = (sensitive)"), std::string::npos) << printed;
}

}  // namespace
}  // namespace zv::zvhost
