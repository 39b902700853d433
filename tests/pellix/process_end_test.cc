// How a serving plugin process ends when the session does not end normally:
// stop signals, calls that do not return, the host dying, and a standard
// output nobody reads. Real child processes over their real sockets; the
// dying host is a small executable of the tests.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "pellix/grpc_controller.grpc.pb.h"
#include "pellix/handshake.h"
#include "pellix/serve.h"
#include "support/plugin_binary.h"
#include "support/side_by_side.h"
#include "zvhost/host.h"
#include "zvhost/plugin_launcher.h"
#include "zvplugin5/zvplugin5.grpc.pb.h"

namespace zv::zvhost {
namespace {

using ::testing::HasSubstr;
using zv::testing::RunSideBySide;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::string BuiltExecutable(const std::string& relative) {
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return std::string(dir && *dir ? dir : ".") + "/" + relative;
}

std::string SignalName(int signo) { return std::string("SIG") + sigabbrev_np(signo); }

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to `timeout` for the child `pid` to end; its wait status.
std::optional<int> WaitExit(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

// WaitExit; a child still running after `timeout` is killed (and nullopt
// returned).
std::optional<int> WaitExitOrKill(pid_t pid, milliseconds timeout) {
  std::optional<int> status = WaitExit(pid, timeout);
  if (!status) {
    kill(pid, SIGKILL);
    WaitExit(pid, seconds(5));
  }
  return status;
}

// One line from `fd` (without its line feed), waiting up to `timeout`.
std::string ReadLine(int fd, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// The environment of a launch by the host, announcing `versions`.
EnvList LaunchEnv(const std::string& tmpdir, const std::string& versions = "5") {
  EnvList env = HostEnvironment();
  env.emplace_back(std::string(pellix::kMagicCookieKey), std::string(pellix::kMagicCookieValue));
  env.emplace_back("PLUGIN_PROTOCOL_VERSIONS", versions);
  env.emplace_back("TMPDIR", tmpdir);
  return env;
}

// Starts `argv` with exactly `env`. Descriptor 1 becomes `out` (closed when
// -1), descriptor 3 becomes `fd3` (when not -1), and standard error goes
// to the file `err_path`.
pid_t Spawn(const std::vector<std::string>& argv, const EnvList& env, int out, int fd3,
            const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out < 0) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  }
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

class ProcessEndTest : public ::testing::Test {
 protected:
  // The test plugin in `mode`; a stopped call winds down for 500 ms, and
  // the process may take `grace_ms` and then `margin_ms` to end.
  LaunchOptions TestPlugin(const std::string& mode, const std::string& grace_ms = "3000",
                           const std::string& margin_ms = "1500") {
    LaunchOptions o;
    o.executable = BuiltExecutable("tests/pellix/pellix_test_plugin");
    o.extra_env = {{"TMPDIR", scratch_.path()},
                   {"ZV_TEST_PLUGIN", mode},
                   {"ZV_TEST_WIND_DOWN_MS", "500"},
                   {"ZV_TEST_STOP_GRACE_MS", grace_ms},
                   {"ZV_TEST_STOP_MARGIN_MS", margin_ms}};
    return o;
  }
  static bool Logged(const PluginProcess& plugin, const std::string& message,
                     const std::string& reason_part = "") {
    for (const LogLine& l : plugin.StderrLines()) {
      if (!l.structured || l.message != message) continue;
      if (l.entry.value("reason", "").find(reason_part) != std::string::npos) return true;
    }
    return false;
  }
  static bool CallStarted(const PluginProcess& plugin) {
    return plugin.WaitForStderr([](const LogLine& l) { return l.message == "call started"; },
                                seconds(10));
  }

  zv::testing::ScratchDir scratch_;
};

grpc::Status GetSchema(zvplugin5::Provider::Stub& stub, milliseconds timeout) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  zvplugin5::GetProviderSchema::Request req;
  zvplugin5::GetProviderSchema::Response resp;
  return stub.GetSchema(&ctx, req, &resp);
}

// A stop signal refuses new calls, lets the call in flight return its own
// answer once the stop callback has released it, removes the socket and
// exits 1.
TEST_F(ProcessEndTest, StopSignalsEndInOrder) {
  RunSideBySide({SIGTERM, SIGHUP, SIGQUIT}, [this](int signo) {
    SCOPED_TRACE(SignalName(signo));
    auto plugin = PluginProcess::Start(TestPlugin("block-until-stopped"));
    ASSERT_TRUE(plugin.ok()) << plugin.status().message();
    const std::string socket = (*plugin)->handshake().address;
    auto stub = zvplugin5::Provider::NewStub((*plugin)->channel());
    auto first = std::async(std::launch::async, [&] { return GetSchema(*stub, seconds(30)); });
    ASSERT_TRUE(CallStarted(**plugin));

    ASSERT_EQ(kill((*plugin)->pid(), signo), 0);
    // The call in flight winds down for a while after the stop callback;
    // a new call in that time is refused rather than served. (One that
    // slipped in before the signal took effect is stuck like the first, so
    // each try gives up well within the wind-down.)
    bool refused_while_winding_down = false;
    for (int i = 0; i < 40 && !refused_while_winding_down; ++i) {
      grpc::Status s = GetSchema(*stub, milliseconds(100));
      bool winding_down = first.wait_for(milliseconds(0)) != std::future_status::ready;
      refused_while_winding_down = s.error_code() == grpc::StatusCode::UNAVAILABLE && winding_down;
      if (!winding_down) break;
    }
    EXPECT_TRUE(refused_while_winding_down);

    grpc::Status answer = first.get();
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::ABORTED) << answer.error_message();
    EXPECT_EQ(answer.error_message(), "stopped");
    std::optional<ExitStatus> end = (*plugin)->WaitForExit(seconds(10));
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->code, 1);
    EXPECT_FALSE(FileExists(socket));
    EXPECT_TRUE(Logged(**plugin, "plugin stopping", SignalName(signo)));
  });
}

// A call that ignores the stop callback holds the process only for the
// grace and the teardown margin (200 ms each here), whether the end came
// from a signal or from the host's Shutdown.
TEST_F(ProcessEndTest, ACallThatNeverReturnsDoesNotKeepTheProcess) {
  RunSideBySide({true, false}, [this](bool by_signal) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Shutdown");
    auto plugin = PluginProcess::Start(TestPlugin("never-return", "200", "200"));
    ASSERT_TRUE(plugin.ok()) << plugin.status().message();
    const std::string socket = (*plugin)->handshake().address;
    auto stub = zvplugin5::Provider::NewStub((*plugin)->channel());
    auto stuck = std::async(std::launch::async, [&] { return GetSchema(*stub, seconds(30)); });
    ASSERT_TRUE(CallStarted(**plugin));

    std::optional<ExitStatus> end;
    if (by_signal) {
      ASSERT_EQ(kill((*plugin)->pid(), SIGTERM), 0);
      end = (*plugin)->WaitForExit(seconds(10));
    } else {
      end = (*plugin)->Stop();  // the host kills it when it is not gone in 2 s
    }
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited);
    EXPECT_FALSE(end->killed);
    EXPECT_EQ(end->code, 1);
    EXPECT_FALSE(FileExists(socket));
    EXPECT_TRUE(Logged(**plugin, "plugin did not stop in time, ending it"));
    EXPECT_FALSE(stuck.get().ok());
  });
}

// The real plugin with its provider's Configure stuck on a server that
// accepts connections and never answers: the host's Shutdown and SIGTERM
// each end the process by itself within a few seconds.
TEST_F(ProcessEndTest, TheRealPluginEndsWithAStuckConfigure) {
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(silent, 16), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Shutdown");
    auto host = Host::Start({.plugin = zv::testing::PluginBinary(),
                             .env = {{"TMPDIR", scratch_.path()}},
                             .out = [](const std::string&) {}});
    ASSERT_TRUE(host.ok()) << host.status().message();
    const PluginProcess& plugin = *(*host)->plugin();
    const std::string socket = plugin.handshake().address;
    auto configured = std::async(std::launch::async, [&] {
      return (*host)->Configure({{"url", url}, {"username", "u"}, {"password", "p"}});
    });
    // The request is in flight once the connection waits in the backlog.
    pollfd p{silent, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);

    auto start = Clock::now();
    if (by_signal) {
      ASSERT_EQ(kill(plugin.pid(), SIGTERM), 0);
    } else {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + seconds(2));
      ::plugin::Empty req, resp;
      ::plugin::GRPCController::NewStub(plugin.channel())->Shutdown(&ctx, req, &resp);
    }
    // The entry point's stop callback reaches the one provider object.
    EXPECT_TRUE(plugin.WaitForStderr(
        [](const LogLine& l) {
          return l.message == "stopping provider objects" && l.entry.value("count", 0) == 1;
        },
        seconds(10)));
    ASSERT_EQ(configured.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_FALSE(configured.get().ok());
    std::optional<ExitStatus> end = (*host)->Stop();  // `plugin` is gone from here on
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited);
    EXPECT_FALSE(end->killed);
    if (by_signal) {
      EXPECT_EQ(end->code, 1);
    }
    EXPECT_LT(took, seconds(8));
    EXPECT_FALSE(FileExists(socket));

    std::printf("[ measured ] %s with a stuck Configure: process gone after %lld ms\n",
                by_signal ? "SIGTERM" : "Shutdown", static_cast<long long>(took.count()));
    // Empty the backlog for the next round.
    int conn = accept4(silent, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) close(conn);
  }
  close(silent);
}

// SIGTERM while the plugin is still starting: it ends with status 1
// (whether or not it got to print its handshake line) and leaves no socket.
TEST_F(ProcessEndTest, AStopSignalDuringTheStartEndsItInOrder) {
  EnvList env = LaunchEnv(scratch_.path());
  env.emplace_back("ZV_TEST_PLUGIN", "terminate-early");
  Result<RunResult> r =
      RunToExit(BuiltExecutable("tests/pellix/pellix_test_plugin"), env, seconds(20));
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_TRUE(r->status.exited);
  EXPECT_EQ(r->status.code, 1);
  EXPECT_THAT(r->stderr_text, HasSubstr("signal (SIGTERM)"));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.path())) << "socket file left behind";
}

// The socket path of a handshake line, "1|5|unix|<path>|grpc|...".
std::string SocketOf(const std::string& line) {
  size_t start = line.find("|unix|");
  if (start == std::string::npos) return "";
  start += 6;
  return line.substr(start, line.find('|', start) - start);
}

// The real plugin, idle, under either transport: a stop signal ends it in
// order, with status 1 and no socket left.
TEST_F(ProcessEndTest, AnIdlePluginStopsOnASignalUnderEitherProtocol) {
  for (const char* versions : {"5", "4"}) {
    SCOPED_TRACE(versions);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string err = scratch_.path() + "/stderr";
    pid_t pid = Spawn({zv::testing::PluginBinary()}, LaunchEnv(scratch_.path(), versions), out[1],
                      -1, err);
    close(out[1]);
    ASSERT_GT(pid, 0);
    const std::string socket = SocketOf(ReadLine(out[0], seconds(10)));
    close(out[0]);
    ASSERT_TRUE(FileExists(socket));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    std::optional<int> status = WaitExitOrKill(pid, seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_FALSE(FileExists(socket));
    EXPECT_THAT(ReadFile(err), HasSubstr("signal (SIGTERM)"));
  }
}

// The host is killed while the plugin serves: the plugin notices that it
// was re-parented, removes its socket and exits 1 within a couple of
// seconds. The test process makes itself the plugin's new parent (a
// subreaper) to see how and when it ends.
TEST_F(ProcessEndTest, ThePluginEndsWhenItsHostDies) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int out[2], ids[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ids, O_CLOEXEC), 0);
  const std::string err = scratch_.path() + "/stderr";
  pid_t host =
      Spawn({BuiltExecutable("tests/pellix/pellix_dying_host"), zv::testing::PluginBinary()},
            LaunchEnv(scratch_.path()), out[1], ids[1], err);
  close(out[1]);
  close(ids[1]);
  ASSERT_GT(host, 0);
  pid_t plugin = std::atoi(ReadLine(ids[0], seconds(10)).c_str());
  const std::string socket = SocketOf(ReadLine(out[0], seconds(10)));
  ASSERT_TRUE(FileExists(socket)) << socket;

  ASSERT_EQ(kill(host, SIGKILL), 0);
  ASSERT_TRUE(WaitExit(host, seconds(5)).has_value());
  auto start = Clock::now();
  std::optional<int> status = WaitExitOrKill(plugin, seconds(10));
  auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(status.has_value()) << "the plugin outlived its host by 10 s";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_LT(took, seconds(3));
  EXPECT_FALSE(FileExists(socket));
  EXPECT_THAT(ReadFile(err), HasSubstr("host process gone"));
  std::printf("[ measured ] host killed: plugin gone after %lld ms\n",
              static_cast<long long>(took.count()));
  close(out[0]);
  close(ids[0]);
}

// With nobody to read the handshake line the host can never connect, so
// the plugin exits 1 and leaves no socket: standard output closed from the
// start, or a pipe whose reader has gone.
TEST_F(ProcessEndTest, ExitsWhenTheHandshakeCannotBeWritten) {
  int reader_gone[2];
  ASSERT_EQ(pipe2(reader_gone, O_CLOEXEC), 0);
  close(reader_gone[0]);
  const std::pair<int, const char*> cases[] = {
      {-1, pellix::kNoStdoutText},
      {reader_gone[1], R"("@message":"plugin handshake failed")"},
  };
  for (const auto& [out, report] : cases) {
    SCOPED_TRACE(report);
    const std::string err = scratch_.path() + "/stderr";
    pid_t pid = Spawn({zv::testing::PluginBinary()}, LaunchEnv(scratch_.path()), out, -1, err);
    ASSERT_GT(pid, 0);
    std::optional<int> status = WaitExitOrKill(pid, seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_THAT(ReadFile(err), HasSubstr(report));
    std::filesystem::remove(err);
    EXPECT_TRUE(std::filesystem::is_empty(scratch_.path())) << "socket file left behind";
  }
  close(reader_gone[1]);
}

}  // namespace
}  // namespace zv::zvhost
