// The host's side of the plugin launch, for the project's host tool and the
// end-to-end tests.
//
// PluginProcess::Start runs the plugin executable as a child process with the
// host's environment plus the handshake variables, reads and checks the
// handshake line as the host does, connects one gRPC channel to the socket
// (with automatic mutual TLS when asked) and opens the broker stream. The
// child's standard error is collected line by line. Stop ends the child as
// the host does: close the broker, call Shutdown, wait 2 seconds, kill.
//
//   auto plugin = PluginProcess::Start({.executable = path, .auto_mtls = true});
//   if (!plugin.ok()) ...
//   auto stub = SomeService::NewStub((*plugin)->channel());
#ifndef ZV_ZVHOST_PLUGIN_LAUNCHER_H_
#define ZV_ZVHOST_PLUGIN_LAUNCHER_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "base/status.h"
#include "logging/logger.h"
#include "pellix/grpc_broker.grpc.pb.h"
#include "pellix/tls.h"

namespace zv::zvhost {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct LaunchOptions {
  std::string executable;
  // The host's versions, as announced in PLUGIN_PROTOCOL_VERSIONS.
  std::string versions = "5,4";
  bool auto_mtls = false;
  // What to announce in PLUGIN_CLIENT_CERT instead of the launcher's own
  // certificate (to see a certificate outside the pool refused).
  std::optional<std::string> announced_client_cert;
  // Set after the handshake variables, replacing any of the same name.
  EnvList extra_env;
  std::set<std::string> allowed_protocols = {"grpc"};
  std::chrono::milliseconds handshake_timeout{10000};
  // How long Connect waits for the socket to take the connection.
  std::chrono::milliseconds connect_timeout{5000};
  // How long Stop waits after Shutdown before it kills the plugin.
  std::chrono::milliseconds shutdown_grace{2000};
  // Connect and open the broker stream right after the handshake.
  bool connect = true;
};

// The six fields of the handshake line.
struct HandshakeFields {
  std::string line;  // as read, without the line feed
  int core_version = 0;
  int app_version = 0;
  std::string network;
  std::string address;
  std::string protocol;
  std::string server_cert;  // field 6, base64 without padding; may be empty
};

// One line of the child's standard error.
struct LogLine {
  std::string raw;
  bool structured = false;  // a JSON object with @message, @level, @timestamp
  logging::Level level = logging::Level::kDebug;
  std::string message;   // "@message", or the text after the level tag
  nlohmann::json entry;  // the whole object when structured
};

struct ExitStatus {
  bool exited = false;  // by itself, with `code`; else by `signal`
  int code = -1;
  int signal = 0;
  bool killed = false;  // the launcher had to kill it
};

// Checks `line` as the host does, against the announced `versions`.
Result<HandshakeFields> ParseHandshake(std::string_view line, std::string_view versions,
                                       const std::set<std::string>& allowed_protocols);
// Parses one standard-error line as the host does.
LogLine ParseLogLine(std::string line);

class PluginProcess {
 public:
  static Result<std::unique_ptr<PluginProcess>> Start(LaunchOptions options);
  // Stops the child if Stop was not called.
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  // One channel to the socket, then the broker's StartStream.
  Status Connect();

  const HandshakeFields& handshake() const { return handshake_; }
  // Null until connected.
  std::shared_ptr<grpc::Channel> channel() const { return channel_; }
  pid_t pid() const { return pid_; }
  const pellix::Certificate& client_certificate() const { return client_cert_; }

  // The standard-error lines so far.
  std::vector<LogLine> StderrLines() const;
  // Waits until a line satisfies `match`; false on time-out.
  bool WaitForStderr(const std::function<bool(const LogLine&)>& match,
                     std::chrono::milliseconds timeout) const;
  // Lines of standard output after the handshake line.
  std::vector<std::string> StdoutLines() const;

  // Sends SIGINT to the child.
  Status Interrupt() const;
  // True if the child has exited (reaping it).
  bool Exited();
  // Waits up to `timeout` for the child to exit by itself.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);

  // Ends the session as the host does and returns how the child ended.
  ExitStatus Stop();

 private:
  PluginProcess() = default;
  Status Launch(const LaunchOptions& options);
  Status ReadHandshake(const LaunchOptions& options);
  void CloseBroker();
  void ReadStderr();
  void ReadStdout();

  LaunchOptions options_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> exit_;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_rest_;  // read past the handshake line
  HandshakeFields handshake_;
  pellix::Certificate client_cert_;

  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<grpc::ClientContext> broker_context_;
  std::unique_ptr<grpc::ClientReaderWriter<::plugin::ConnInfo, ::plugin::ConnInfo>> broker_stream_;
  std::thread broker_reader_;  // drains the broker stream; joined by CloseBroker

  // Each reads one output pipe of the child until it ends; joined by Stop.
  std::thread stderr_reader_;
  std::thread stdout_reader_;

  mutable std::mutex mu_;  // guards stderr_lines_ and stdout_lines_
  mutable std::condition_variable cv_;
  std::vector<LogLine> stderr_lines_;
  std::vector<std::string> stdout_lines_;
};

// Runs `executable` with exactly `env` and no handshake expectations, until
// it exits or `timeout` passes (then it is killed). With `until_stdout_line`,
// a child that has written a whole line to its standard output is killed
// then too (a served handshake, which would otherwise run until the
// time-out).
struct RunResult {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};
Result<RunResult> RunToExit(const std::string& executable, const EnvList& env,
                            std::chrono::milliseconds timeout, bool until_stdout_line = false);

// The host's environment without the handshake variables, as a base for
// RunToExit.
EnvList HostEnvironment();

// A health Check of `service`: the serving status number of the standard
// health protocol (1 = SERVING), or the call's failure.
Result<int> CheckHealth(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& service);

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_PLUGIN_LAUNCHER_H_
