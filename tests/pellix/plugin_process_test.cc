// The plugin executable, started as the host starts it, over its real socket.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <future>
#include <regex>

#include "pellix/handshake.h"
#include "pellix/serve.h"
#include "pellix/tls.h"
#include "support/plugin_binary.h"
#include "support/side_by_side.h"
#include "zvhost/plugin_launcher.h"

namespace zv::zvhost {
namespace {

using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Starts plugin binaries as real child processes and checks what a host can observe: exit status,
// both output streams, the handshake line, the socket file and answers over the channel. Cases
// that should fail early, or that need just the first output line, go through RunToExit; cases
// that need a live plugin go through PluginProcess::Start, then calls on the channel, then Stop.
// Both routes point TMPDIR at the fixture's scratch directory, so tests can predict the socket
// path and look for leftovers. The last tests swap in a test plugin whose behaviour comes from
// ZV_TEST_PLUGIN.
constexpr int kServing = 1;

class PluginProcessTest : public ::testing::Test {
 protected:
  // Returns a fresh copy, so a test can change the executable, versions or time-outs without
  // affecting another launch.
  LaunchOptions Options(bool mtls = false) {
    LaunchOptions o;
    o.executable = zv::testing::PluginBinary();
    o.auto_mtls = mtls;
    o.extra_env = {{"TMPDIR", scratch_.path()}};
    return o;
  }
  // Entries in `extra` replace earlier ones of the same name, including the TMPDIR set here;
  // ListenerFailureIsAnInitErrorWithoutHandshake relies on that to move the socket elsewhere.
  EnvList EnvWith(const EnvList& extra) {
    EnvList env = HostEnvironment();
    env.emplace_back("TMPDIR", scratch_.path());
    for (const auto& [name, value] : extra) {
      // Erase before adding: with two entries of one name, the value the child sees would depend
      // on their order. A name given twice in `extra` keeps its last value.
      std::erase_if(env, [&name](const auto& e) { return e.first == name; });
      env.emplace_back(name, value);
    }
    return env;
  }
  // A failed launch is recorded without stopping the test, because ASSERT macros need a void
  // function; the caller then goes on with a default RunResult.
  RunResult Run(const EnvList& extra) {
    Result<RunResult> r = RunToExit(zv::testing::PluginBinary(), EnvWith(extra), seconds(20));
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *r : RunResult{};
  }
  // The message must match in full and come from a structured line, so plain text with the same
  // words does not count.
  static bool WaitForStructured(const PluginProcess& plugin, const std::string& message) {
    return plugin.WaitForStderr(
        [&](const LogLine& l) { return l.structured && l.message == message; }, seconds(10));
  }
  // Looks through the lines it is given without waiting, unlike WaitForStructured; a line that
  // arrives later is missed.
  static bool HasStructured(const std::vector<LogLine>& lines, const std::string& message) {
    for (const LogLine& l : lines)
      if (l.structured && l.message == message) return true;
    return false;
  }

  // Belongs to the fixture, so it outlives the plugin objects local to a test body. Loop rounds
  // within one test share the directory.
  zv::testing::ScratchDir scratch_;
};

TEST_F(PluginProcessTest, RefusesToRunWithoutTheLaunchProof) {
  // No cookie, a wrong one, and the right one with a trailing space, which shows that the value is
  // compared exactly.
  const EnvList cases[] = {
      {},
      {{std::string(pellix::kMagicCookieKey), "wrong"}},
      {{std::string(pellix::kMagicCookieKey), std::string(pellix::kMagicCookieValue) + " "}},
  };
  for (const EnvList& env : cases) {
    RunResult r = Run(env);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, pellix::kNotLaunchedText);
    // Comparing with the constant alone would follow any edit to it; the fixed length makes a
    // changed text fail here.
    EXPECT_EQ(r.stderr_text.size(), 168u);
  }
  EXPECT_EQ(std::string(pellix::kMisconfiguredText).size(), 150u);
}

TEST_F(PluginProcessTest, NegotiatesVersionFiveWhenAnnounced) {
  // The first two lists show that order does not matter; in the third, the unreadable entry is
  // reported and skipped, and 5 is still found.
  for (const char* versions : {"5,4", "4,5", "x,5"}) {
    LaunchOptions o = Options();
    o.versions = versions;
    auto plugin = PluginProcess::Start(o);
    ASSERT_TRUE(plugin.ok()) << versions << ": " << plugin.status().message();
    EXPECT_EQ((*plugin)->handshake().app_version, 5) << versions;
    EXPECT_EQ((*plugin)->handshake().protocol, "grpc") << versions;
    ExitStatus end = (*plugin)->Stop();
    EXPECT_TRUE(end.exited && end.code == 0) << versions;
    bool reported = false;
    for (const LogLine& l : (*plugin)->StderrLines())
      reported |= l.raw.find("server sent invalid plugin version \"x\"") != std::string::npos;
    // Checks both directions: the report must appear for "x,5" and must be absent for the two
    // well-formed lists.
    EXPECT_EQ(reported, std::string(versions) == "x,5") << versions;
  }
}

// Version 4 is chosen. Served by the legacy transport, the handshake line
// names it (and the plugin is killed here once it is out); without that transport
// the server fails to initialise, prints no line and exits 1.
TEST_F(PluginProcessTest, FallsBackToVersionFour) {
  const std::string cookie(pellix::kMagicCookieValue);
  // An unsupported version, an explicit 4 and no announcement at all should lead to the same
  // choice.
  const EnvList cases[] = {
      {{std::string(pellix::kMagicCookieKey), cookie}, {"PLUGIN_PROTOCOL_VERSIONS", "3"}},
      {{std::string(pellix::kMagicCookieKey), cookie}, {"PLUGIN_PROTOCOL_VERSIONS", "4"}},
      {{std::string(pellix::kMagicCookieKey), cookie}},
  };
  // The pattern ends in a line feed because it is matched against raw output; the handshake's
  // `line` field, matched in HandshakeLineWithoutTLS, has none.
  const std::regex legacy_line("1\\|4\\|unix\\|" + scratch_.path() + "/plugin[0-9]{9}\\|netrpc\\|\n");
  // Side by side: a served case runs until its handshake line is out.
  std::vector<std::future<Result<RunResult>>> runs;
  // The tasks hold references into `cases`. That holds even if an ASSERT returns early, since
  // `runs` is destroyed first and a future from std::async waits for its task.
  for (const EnvList& env : cases)
    runs.push_back(std::async(std::launch::async, [this, &env] {
      return RunToExit(zv::testing::PluginBinary(), EnvWith(env), seconds(20),
                       /*until_stdout_line=*/true);
    }));
  for (auto& run : runs) {
    Result<RunResult> r = run.get();
    ASSERT_TRUE(r.ok());
    if (r->stdout_text.empty()) {
      EXPECT_TRUE(r->status.exited && r->status.code == 1);
      EXPECT_THAT(r->stderr_text, HasSubstr(R"("@message":"protocol init")"));
      EXPECT_THAT(r->stderr_text, HasSubstr("protocol 4 (netrpc)"));
    } else {
      EXPECT_TRUE(std::regex_match(r->stdout_text, legacy_line)) << r->stdout_text;
    }
  }
}

TEST_F(PluginProcessTest, ListenerFailureIsAnInitErrorWithoutHandshake) {
  // A Unix socket path on Linux has room for 108 bytes. The 100 letters, the slash before them and
  // "/plugin" with nine digits already make 117, whatever the scratch path adds.
  std::string deep = scratch_.path() + "/" + std::string(100, 'd');
  // The directory has to exist, so that the path length is what fails and not a missing directory,
  // which is the second case.
  ASSERT_TRUE(std::filesystem::create_directory(deep));
  const std::pair<std::string, const char*> cases[] = {
      {deep, "socket path too long"},
      {scratch_.path() + "/missing", "No such file or directory"},
  };
  for (const auto& [tmpdir, error] : cases) {
    RunResult r =
        Run({{std::string(pellix::kMagicCookieKey), std::string(pellix::kMagicCookieValue)},
             {"PLUGIN_PROTOCOL_VERSIONS", "5"},
             {"TMPDIR", tmpdir}});
    EXPECT_TRUE(r.status.exited && r.status.code == 1) << tmpdir;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_THAT(r.stderr_text, HasSubstr(R"("@message":"plugin init error")"));
    EXPECT_THAT(r.stderr_text, HasSubstr(error));
  }
}

TEST_F(PluginProcessTest, HandshakeLineWithoutTLS) {
  auto plugin = PluginProcess::Start(Options());
  ASSERT_TRUE(plugin.ok()) << plugin.status().message();
  const HandshakeFields& hs = (*plugin)->handshake();
  std::regex shape("1\\|5\\|unix\\|" + scratch_.path() + "/plugin[0-9]{9}\\|grpc\\|");
  EXPECT_TRUE(std::regex_match(hs.line, shape)) << hs.line;

  struct stat st;
  // lstat does not follow links, so a symbolic link to a socket would fail the next check.
  ASSERT_EQ(lstat(hs.address.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  // The mask keeps the group and other bits: mode 0700 gives 0, while 0755 gives 055 and fails.
  EXPECT_EQ(st.st_mode & 077, 0u) << "socket open to other users";

  // Standard error is read on its own thread: the line may come after the
  // handshake line.
  EXPECT_TRUE(WaitForStructured(**plugin, "plugin address"));
  ExitStatus end = (*plugin)->Stop();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.killed);
  EXPECT_NE(access(hs.address.c_str(), F_OK), 0) << "socket file left behind";
}

TEST_F(PluginProcessTest, HealthServesPluginAndEmptyName) {
  for (bool mtls : {false, true}) {
    auto plugin = PluginProcess::Start(Options(mtls));
    ASSERT_TRUE(plugin.ok()) << plugin.status().message();
    for (const char* service : {"", "plugin"}) {
      Result<int> health = CheckHealth((*plugin)->channel(), service);
      ASSERT_TRUE(health.ok()) << health.status().message();
      EXPECT_EQ(*health, kServing) << "mtls=" << mtls << " service=" << service;
    }
    // An unknown service name must give an error rather than some health value.
    EXPECT_FALSE(CheckHealth((*plugin)->channel(), "other").ok());
  }
}

TEST_F(PluginProcessTest, AutomaticMutualTLSCertificate) {
  auto plugin = PluginProcess::Start(Options(true));
  ASSERT_TRUE(plugin.ok()) << plugin.status().message();
  const std::string& field = (*plugin)->handshake().server_cert;
  EXPECT_GT(field.size(), 50u);
  EXPECT_EQ(field.find('='), std::string::npos);
  Result<std::string> der = pellix::DecodeBase64NoPad(field);
  ASSERT_TRUE(der.ok());
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this separate one;
  // `der` must stay alive during the call.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  // With a null first argument a new certificate is allocated, which the test owns and frees
  // below.
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(cert, nullptr);
  // The result is 1 for a match, 0 for none and negative on error, so a plain truth test would let
  // errors pass.
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  X509_free(cert);
  EXPECT_TRUE(WaitForStructured(**plugin, "configuring server automatic mTLS"));
}

TEST_F(PluginProcessTest, RefusesAClientCertificateOutsideThePool) {
  // A well-formed certificate that differs from the one the host presents, so parsing succeeds and
  // the refusal must come from the mismatch.
  Result<pellix::Certificate> other = pellix::GenerateCertificate("localhost");
  ASSERT_TRUE(other.ok());
  const std::string garbage = "not a certificate";
  auto refused = [&](const std::string& announced) {
    SCOPED_TRACE(announced == garbage ? "garbage" : "other certificate");
    LaunchOptions o = Options(true);
    o.announced_client_cert = announced;
    // Keeps Start from connecting, so it can succeed on the handshake alone and the refusal shows
    // up in the explicit Connect below.
    o.connect = false;
    // A refused connection is refused at once, and an accepted one over the
    // local socket takes milliseconds; the host's own waits (5 s to
    // connect, 2 s before it kills) would only add time.
    o.connect_timeout = milliseconds(300);
    o.shutdown_grace = milliseconds(100);
    auto plugin = PluginProcess::Start(o);
    ASSERT_TRUE(plugin.ok()) << plugin.status().message();
    EXPECT_FALSE((*plugin)->Connect().ok());
    EXPECT_EQ(HasStructured((*plugin)->StderrLines(), "client cert provided but failed to parse"),
              announced == garbage);
    // The refusal does not end the plugin; without a connection the host
    // cannot ask it to shut down, so it ends it by force.
    EXPECT_FALSE((*plugin)->Exited());
    EXPECT_TRUE((*plugin)->Stop().killed);
  };
  // Side by side: each case waits out its connect time-out and grace.
  zv::testing::RunSideBySide({other->cert_pem, garbage}, refused);
}

TEST_F(PluginProcessTest, InterruptAfterHandshakeIsCountedAndIgnored) {
  auto plugin = PluginProcess::Start(Options());
  ASSERT_TRUE(plugin.ok()) << plugin.status().message();
  // Waits for the log line before the next signal, because a second SIGINT sent while the first is
  // still pending would merge with it and the count would stay at 1.
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE((*plugin)->Interrupt().ok());
    bool logged = (*plugin)->WaitForStderr(
        [i](const LogLine& l) {
          // A line without a count reads as 0, which cannot match because `i` starts at 1.
          return l.message == "plugin received interrupt signal, ignoring" &&
                 l.entry.value("count", 0) == i;
        },
        seconds(5));
    EXPECT_TRUE(logged) << "interrupt " << i;
  }
  EXPECT_FALSE((*plugin)->Exited());
  Result<int> health = CheckHealth((*plugin)->channel(), "plugin");
  EXPECT_TRUE(health.ok() && *health == kServing);
  ExitStatus end = (*plugin)->Stop();
  EXPECT_TRUE(end.exited && end.code == 0 && !end.killed);
}

TEST_F(PluginProcessTest, ShutdownWithTLSEndsTheProcessAndRemovesTheSocket) {
  auto plugin = PluginProcess::Start(Options(true));
  ASSERT_TRUE(plugin.ok()) << plugin.status().message();
  std::string path = (*plugin)->handshake().address;
  // Proves that the file exists first; otherwise its absence after Stop would say nothing about
  // removal.
  ASSERT_EQ(access(path.c_str(), F_OK), 0);
  ExitStatus end = (*plugin)->Stop();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.killed);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  for (const LogLine& l : (*plugin)->StderrLines())
    EXPECT_TRUE(l.structured) << "unexpected stderr line: " << l.raw;
}

// The test plugin: the same server with behaviour picked by ZV_TEST_PLUGIN.
std::string TestPlugin() {
  // Unset and empty are treated alike: both give "./tests/pellix/pellix_test_plugin", relative to
  // the working directory.
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return std::string(dir && *dir ? dir : ".") + "/tests/pellix/pellix_test_plugin";
}

TEST_F(PluginProcessTest, DirectWritesAfterHandshakeGoToDrainedPipes) {
  LaunchOptions o = Options();
  o.executable = TestPlugin();
  o.extra_env.emplace_back("ZV_TEST_PLUGIN", "write-directly");
  auto plugin = PluginProcess::Start(o);
  ASSERT_TRUE(plugin.ok()) << plugin.status().message();
  // 1 MiB on each descriptor would block on an undrained pipe long before
  // the log line.
  EXPECT_TRUE((*plugin)->WaitForStderr(
      [](const LogLine& l) {
        // The plugin logs "[INFO] direct writes done"; the prefix is expected to arrive as the
        // level and the rest as the message.
        return l.level == zv::logging::Level::kInfo && l.message == "direct writes done";
      }, seconds(10)));
  EXPECT_TRUE((*plugin)->StdoutLines().empty());
  for (const LogLine& l : (*plugin)->StderrLines())
    EXPECT_EQ(l.raw.find("xxxx"), std::string::npos) << "direct stderr reached the host";
  EXPECT_EQ((*plugin)->Stop().code, 0);
}

TEST_F(PluginProcessTest, InterruptBeforeHandshakeEndsTheProcess) {
  // Calls RunToExit itself because Run is tied to the production binary.
  Result<RunResult> r = RunToExit(
      TestPlugin(),
      EnvWith({{std::string(pellix::kMagicCookieKey), std::string(pellix::kMagicCookieValue)},
               {"PLUGIN_PROTOCOL_VERSIONS", "5"},
               {"ZV_TEST_PLUGIN", "interrupt-early"}}),
      seconds(20));
  ASSERT_TRUE(r.ok());
  // The process must die from the signal itself, not catch it and exit with a code.
  EXPECT_FALSE(r->status.exited);
  EXPECT_EQ(r->status.signal, SIGINT);
  EXPECT_EQ(r->stdout_text, "");
}

TEST_F(PluginProcessTest, RegistrationFailuresAreProtocolInitErrors) {
  // The backslashes are part of the expected text: the error sits inside a JSON string in the log,
  // where quotes are escaped.
  const std::pair<const char*, const char*> cases[] = {
      {"fail-register", R"(error registering \"provider\": no provider today)"},
      {"mixed-kinds", R"(\"zlegacy\" is not a GRPC-compatible plugin)"},
  };
  for (const auto& [mode, error] : cases) {
    Result<RunResult> r = RunToExit(
        TestPlugin(),
        EnvWith({{std::string(pellix::kMagicCookieKey), std::string(pellix::kMagicCookieValue)},
                 {"PLUGIN_PROTOCOL_VERSIONS", "5"},
                 {"ZV_TEST_PLUGIN", mode}}),
        seconds(20));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->status.exited && r->status.code == 1) << mode;
    EXPECT_EQ(r->stdout_text, "") << mode;
    EXPECT_THAT(r->stderr_text, HasSubstr(R"("@message":"protocol init")")) << mode;
    EXPECT_THAT(r->stderr_text, HasSubstr(error)) << mode;
  }
  // Both modes share the scratch directory, so one check after the loop shows that neither left a
  // socket file.
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path()));
}

}  // namespace
}  // namespace zv::zvhost
