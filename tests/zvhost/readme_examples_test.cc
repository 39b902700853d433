// The README's examples of adopting a server and of a subscription, run as
// a reader would run them: the statements on a real server, the run files
// and the zvhost command lines exactly as written there, and the plan
// compared with the one the README shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"

namespace zv::zvhost {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

// The indented block that follows "<!-- example: NAME -->" in the README,
// without its indentation.
std::string Example(const std::string& name) {
  const char* source = std::getenv("ZV_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/README.md");
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "<!-- example: " + name + " -->";
      continue;
    }
    if (line.empty()) {
      if (!out.empty()) out += "\n";
      continue;
    }
    if (line.rfind("    ", 0) != 0) break;
    out += line.substr(4) + "\n";
  }
  while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
  EXPECT_FALSE(out.empty()) << "the README has no example " << name;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ReadmeExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = zv::testing::InfluxdFixture::Start();
    ASSERT_TRUE(started.ok()) << started.status().message();
    server_ = std::move(*started);
  }

  // Writes the run file of example `name` as `file`, pointed at the test's
  // server.
  void WriteRun(const std::string& name, const std::string& file) {
    json run = json::parse(Example(name));
    run["provider"]["url"] = server_->base_url();
    std::ofstream(scratch_.path() + "/" + file) << run.dump(2);
  }

  // Runs a zvhost command line as the shell reads it, in the scratch
  // directory; its exit status and what it printed.
  std::pair<int, std::string> Shell(const std::string& command_line) {
    EXPECT_EQ(command_line.rfind("zvhost ", 0), 0u) << command_line;
    std::string command = "cd '" + scratch_.path() + "' && '" +
                          std::getenv("ZV_BINARY_DIR") + "/zvhost'" +
                          command_line.substr(6) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  void Exec(const std::string& statement) const {
    auto answer = server_->Query(statement);
    ASSERT_TRUE(answer.ok()) << statement;
    ASSERT_THAT(*answer, ::testing::Not(HasSubstr("\"error\""))) << statement;
  }

  zv::testing::ScratchDir scratch_;
  std::unique_ptr<zv::testing::InfluxdFixture> server_;
};

// The same commands over either protocol; protocol 4 renders its plan in
// its own form.
class ReadmeAdoptTest : public ReadmeExamplesTest,
                        public ::testing::WithParamInterface<std::string> {};

TEST_P(ReadmeAdoptTest, AdoptingAServerMadeByHand) {
  const std::string protocol = GetParam().empty() ? "" : " --protocol " + GetParam();
  for (const std::string& statement : Lines(Example("adopt-server"))) Exec(statement);
  WriteRun("adopt-run", "adopt.json");
  for (const std::string& command : Lines(Example("adopt-import"))) {
    auto [code, out] = Shell(command + protocol);
    EXPECT_EQ(code, 0) << command << "\n" << out;
  }
  auto [code, plan] = Shell("zvhost plan adopt.json" + protocol);
  EXPECT_EQ(code, 0) << plan;
  if (protocol.empty()) {
    EXPECT_EQ(plan, Example("adopt-first-plan"));
  } else {
    EXPECT_THAT(plan, HasSubstr("~ influxdb_user.grafana (update in place)\n"
                                "      password: (sensitive) => (sensitive)\n"
                                "Plan: 0 to add, 1 to change, 0 to replace, 0 to destroy."));
  }
  std::tie(code, plan) = Shell("zvhost apply adopt.json" + protocol);
  EXPECT_EQ(code, 0) << plan;
  std::tie(code, plan) = Shell("zvhost plan adopt.json" + protocol);
  EXPECT_EQ(plan, "No changes.\n");
}

INSTANTIATE_TEST_SUITE_P(Protocols, ReadmeAdoptTest, ::testing::Values("", "4"));

TEST_F(ReadmeExamplesTest, Subscription) {
  WriteRun("subscription-run", "subscription.json");
  auto [code, out] = Shell("zvhost apply subscription.json");
  ASSERT_EQ(code, 0) << out;
  EXPECT_THAT(out, HasSubstr("influxdb_subscription.to_kapacitor: creation complete"));
  Result<std::string> listed = server_->Query("SHOW SUBSCRIPTIONS");
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(*listed, HasSubstr(R"(["week","to_kapacitor","ANY",["udp://127.0.0.1:9100","http://127.0.0.1:9092"]])"));
  std::tie(code, out) = Shell("zvhost plan subscription.json");
  EXPECT_EQ(out, "No changes.\n");
}

}  // namespace
}  // namespace zv::zvhost
