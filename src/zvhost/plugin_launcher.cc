/*
 * Starts a plugin as a child process, reads the handshake line from its standard output,
 * optionally opens a gRPC channel to it, and shuts it down again. PluginProcess::Start runs
 * Launch, ReadHandshake and Connect in that order and calls Stop if either of the last two fails.
 * One thread per output pipe collects lines under a shared mutex, and waiters are woken through a
 * condition variable. The child's exit status is cached once it has been reaped, and Stop joins
 * the threads before closing the pipes. RunToExit is a separate, simpler path for a program that
 * is just run and captured.
 */
#include "zvhost/plugin_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "pellix/grpc_controller.grpc.pb.h"
#include "pellix/grpc_health.grpc.pb.h"
#include "pellix/handshake.h"
#include "dyn/text.h"

extern char** environ;

namespace zv::zvhost {
namespace {

using Clock = std::chrono::steady_clock;

// Limits the call in CheckHealth; PluginProcess::Connect takes its own limit from the launch
// options.
constexpr std::chrono::seconds kConnectTimeout{5};
// A sixth field longer than this is a certificate.
constexpr size_t kMinCertFieldLength = 50;

// Reads errno, so it must be called before anything else that can change it.
Status Errno(const std::string& what) {
  return Status::Error(what + ": " + std::strerror(errno));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts the text only if strtol consumes all of it, so "4x" and the empty string are refused.
// `out` is left untouched on failure.
bool ParseInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  // strtol needs a terminating zero, which a view into a longer line does not have.
  std::string text(s);
  char* end = nullptr;
  // strtol sets errno on failure but does not clear it on success, so an old value would look like
  // an error.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = static_cast<int>(v);
  return true;
}

// A running child whose standard output and error are pipes to us.
struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the executable with no arguments and exactly the given environment; nothing is inherited
// from the host's own. On success the caller owns both read ends and must reap the pid.
Result<Child> Spawn(const std::string& executable, const EnvList& env) {
  // Everything the child needs is built before the spawn.
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // Filled in a second loop, once env_text has stopped growing. A reallocation would move the
  // strings and leave these pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = executable;
  char* argv[] = {exe.data(), nullptr};

  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2 on
  // descriptors 1 and 2 stay open there.
  if (pipe2(out, O_CLOEXEC) != 0) return Errno("pipe");
  if (pipe2(err, O_CLOEXEC) != 0) {
    // Taken before the closes, which may overwrite errno.
    Status s = Errno("pipe");
    close(out[0]);
    close(out[1]);
    return s;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with the default action for SIGINT, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  // An ignored signal stays ignored across an exec, so a host that ignores SIGPIPE would otherwise
  // pass that on to the plugin.
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The signal mask is inherited as well; the empty one lets the plugin receive signals that the
  // spawning thread has blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The host must give up its copies of the write ends, or its reads would not see end of file
  // when the child exits.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    // posix_spawn returns the error number instead of setting errno, so Errno is not usable here.
    return Status::Error("start " + executable + ": " + std::strerror(rc));
  }
  return Child{pid, out[0], err[0]};
}

// A status that is neither an exit nor a death by signal leaves the default fields.
ExitStatus Decode(int wait_status) {
  ExitStatus s;
  if (WIFEXITED(wait_status)) {
    s.exited = true;
    s.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    s.signal = WTERMSIG(wait_status);
  }
  return s;
}

// Waits up to `timeout` for `pid` to end.
std::optional<ExitStatus> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
  // The child is polled every 10 milliseconds. The deadline is tested after the poll, so a timeout
  // of 0 still makes one check, which PluginProcess::Exited relies on.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return Decode(status);
    // A failure such as there being no such child ends the wait with an empty status, as more
    // polling would not help.
    if (r < 0 && errno != EINTR) return ExitStatus{};
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// SIGKILL cannot be caught, so the blocking wait needs no time limit. `killed` tells the caller
// that the host ended the process.
ExitStatus KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ExitStatus s = Decode(status);
  s.killed = true;
  return s;
}

// Reads `fd` until it ends, handing every complete line (and a last
// unterminated one) to `on_line`.
void ReadLines(int fd, std::string pending, const std::function<void(std::string)>& on_line) {
  // `pending` carries text over from one read to the next. With "a\nb" in it, "a" is handed out
  // and "b" waits for its newline or the end of the stream. Lines already in it on entry are
  // handed out before the first read.
  char buf[4096];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      on_line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just as end of file does.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
  }
  if (!pending.empty()) on_line(pending);
}

// Reads `fd` until it ends; `on_read`, when given, sees each piece read.
std::string ReadAll(int fd, const std::function<void(std::string_view)>& on_read = nullptr) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (on_read) on_read(std::string_view(buf, static_cast<size_t>(n)));
  }
}

// Names the variables of the plugin handshake, which HostEnvironment must not pass on.
bool IsHandshakeVariable(const std::string& name) {
  return name == pellix::kMagicCookieKey || name == pellix::kEnvProtocolVersions ||
         name == pellix::kEnvClientCert || name == pellix::kEnvMinPort ||
         name == pellix::kEnvMaxPort;
}

// `base` with every entry of `extra` set, replacing one of the same name.
EnvList Merge(EnvList base, const EnvList& extra) {
  for (const auto& [k, v] : extra) {
    // Erasing before adding keeps each name of `extra` unique in the result, and if `extra`
    // repeats a name its last entry wins.
    std::erase_if(base, [&](const auto& e) { return e.first == k; });
    base.emplace_back(k, v);
  }
  return base;
}

}  // namespace

// Copies this process's environment without the handshake variables. Launch appends its own, so an
// inherited one would appear twice, and an inherited client certificate would reach the plugin
// even when mutual TLS is off.
EnvList HostEnvironment() {
  EnvList env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (IsHandshakeVariable(name)) continue;
    env.emplace_back(name, entry.substr(eq + 1));
  }
  return env;
}

// Splits the line at '|' into core version, application version, network, address, protocol and
// server certificate, of which the last two may be missing. "1|4|unix|/tmp/p|netrpc" gives five
// parts and leaves the certificate empty.
Result<HandshakeFields> ParseHandshake(std::string_view line, std::string_view versions,
                                       const std::set<std::string>& allowed_protocols) {
  HandshakeFields f;
  line = Trim(line);
  f.line = std::string(line);
  std::vector<std::string> parts;
  size_t start = 0;
  // Stops after five bars, so the sixth part takes the rest of the line, with any further bars in
  // it.
  while (parts.size() < 5) {
    size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) break;
    parts.emplace_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  parts.emplace_back(line.substr(start));
  if (parts.size() < 4)
    return Status::Error("unrecognized remote plugin message: " + std::string(line));
  if (!ParseInt(parts[0], &f.core_version) || f.core_version != pellix::kCoreProtocolVersion)
    return Status::Error("incompatible core API version with plugin: " + parts[0]);
  bool known = false;
  if (ParseInt(parts[1], &f.app_version)) {
    size_t pos = 0;
    // Walks the comma-separated list the plugin was offered. For "4,5" the pieces start at 0 and
    // 2, then `pos` becomes 4, past the length of 3, and the loop ends. A piece that is not a
    // number is passed over.
    while (pos <= versions.size()) {
      size_t comma = versions.find(',', pos);
      if (comma == std::string_view::npos) comma = versions.size();
      int v = 0;
      if (ParseInt(versions.substr(pos, comma - pos), &v) && v == f.app_version) known = true;
      pos = comma + 1;
    }
  }
  if (!known) return Status::Error("incompatible API version with plugin: " + parts[1]);
  f.network = parts[2];
  f.address = parts[3];
  if (f.network != "unix" && f.network != "tcp")
    return Status::Error("unknown address type: " + f.network);
  // A line of four parts means net/rpc by default, and that default must still be among the
  // allowed protocols.
  f.protocol = parts.size() > 4 ? parts[4] : std::string(pellix::kProtocolNetRPC);
  if (!allowed_protocols.count(f.protocol))
    return Status::Error("unsupported plugin protocol " + QuoteText(f.protocol));
  if (parts.size() > 5) f.server_cert = parts[5];
  return f;
}

// Reads a line as a JSON log entry if it has the three "@" keys, and as plain text otherwise.
// `raw` keeps the full line in both cases.
LogLine ParseLogLine(std::string line) {
  LogLine l;
  l.raw = std::move(line);
  // With exceptions turned off, malformed JSON yields a discarded value that is not an object, so
  // ordinary text falls through to the tag search.
  nlohmann::json j = nlohmann::json::parse(l.raw, nullptr, false);
  if (j.is_object() && j.contains("@message") && j.contains("@level") &&
      j.contains("@timestamp")) {
    l.structured = true;
    l.entry = j;
    l.message = j["@message"].is_string() ? j["@message"].get<std::string>() : "";
    std::string level = j["@level"].is_string() ? j["@level"].get<std::string>() : "";
    l.level = logging::LevelFromString(level);
    return l;
  }
  static constexpr std::pair<std::string_view, logging::Level> kTags[] = {
      {"[TRACE]", logging::Level::kTrace}, {"[DEBUG]", logging::Level::kDebug},
      {"[INFO]", logging::Level::kInfo},   {"[WARN]", logging::Level::kWarn},
      {"[ERROR]", logging::Level::kError},
  };
  l.message = l.raw;
  for (const auto& [tag, level] : kTags) {
    size_t at = l.raw.find(tag);
    // The plain-text log puts a date before the tag.
    if (at != std::string::npos && at <= 20) {
      l.level = level;
      // The date and the tag are dropped from the message.
      l.message = std::string(Trim(std::string_view(l.raw).substr(at + tag.size())));
      break;
    }
  }
  return l;
}

// Returns a plugin that has completed its handshake and, if asked for, is connected. The object
// exists before the launch, so its destructor cleans up on each early return.
Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(LaunchOptions options) {
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  p->options_ = std::move(options);
  ZV_RETURN_IF_ERROR(p->Launch(p->options_));
  Status handshake = p->ReadHandshake(p->options_);
  if (!handshake.ok()) {
    // Stopping first lets the error reader run to the end of the pipe, so the message below
    // includes what the plugin wrote just before it ended.
    p->Stop();
    std::string err;
    for (const LogLine& l : p->StderrLines()) err += "\n  " + l.raw;
    return Status::Error(handshake.message() + (err.empty() ? "" : "; stderr:" + err));
  }
  if (p->options_.connect) {
    Status connected = p->Connect();
    if (!connected.ok()) {
      p->Stop();
      return connected;
    }
  }
  return p;
}

// Builds the environment in layers, with `extra_env` merged last so that a caller can override
// even the handshake variables set here.
Status PluginProcess::Launch(const LaunchOptions& options) {
  EnvList env = HostEnvironment();
  env.emplace_back(pellix::kMagicCookieKey, pellix::kMagicCookieValue);
  env.emplace_back(pellix::kEnvMinPort, "10000");
  env.emplace_back(pellix::kEnvMaxPort, "25000");
  env.emplace_back(pellix::kEnvProtocolVersions, options.versions);
  if (options.auto_mtls) {
    // The certificate is made afresh for each launch and kept for Connect. The plugin is told
    // about this one unless the options announce another, in which case the two sides differ on
    // purpose.
    ZV_ASSIGN_OR_RETURN(client_cert_, pellix::GenerateCertificate(pellix::kLocalHostName));
    env.emplace_back(pellix::kEnvClientCert,
                     options.announced_client_cert.value_or(client_cert_.cert_pem));
  }
  env = Merge(std::move(env), options.extra_env);
  ZV_ASSIGN_OR_RETURN(Child child, Spawn(options.executable, env));
  pid_ = child.pid;
  stdout_fd_ = child.stdout_fd;
  stderr_fd_ = child.stderr_fd;
  // Started before the handshake is read, because a plugin that filled the error pipe would block
  // and never print its line.
  stderr_reader_ = std::thread(&PluginProcess::ReadStderr, this);
  return Status::Ok();
}

// Collects standard output until the first newline, with one deadline for the whole wait rather
// than one per read.
Status PluginProcess::ReadHandshake(const LaunchOptions& options) {
  auto deadline = Clock::now() + options.handshake_timeout;
  std::string got;
  size_t nl;
  while ((nl = got.find('\n')) == std::string::npos) {
    // Recomputed on each turn, so slow partial output does not extend the wait. A remainder under
    // one millisecond rounds to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Status::OfKind(Status::Kind::kTimeout, "timeout waiting for plugin handshake");
    pollfd pfd{stdout_fd_, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Errno("poll");
    // Goes back to the deadline test, which reports the timeout.
    if (r == 0) continue;
    char buf[4096];
    ssize_t n = read(stdout_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error("plugin exited before we could connect");
    got.append(buf, static_cast<size_t>(n));
  }
  // One read may bring more than the handshake line. The rest is kept for the reader thread and
  // must be set before that thread starts, as it reads the field without a lock.
  stdout_rest_ = got.substr(nl + 1);
  // Started before the line is parsed, so output keeps being drained even if the handshake is
  // rejected.
  stdout_reader_ = std::thread(&PluginProcess::ReadStdout, this);
  ZV_ASSIGN_OR_RETURN(handshake_, ParseHandshake(got.substr(0, nl), options.versions,
                                                 options.allowed_protocols));
  return Status::Ok();
}

// Opens the channel in the clear, or with mutual TLS when the handshake carries a certificate. The
// broker stream starts last, once the channel is known to work.
Status PluginProcess::Connect() {
  std::string target = handshake_.network == "unix" ? "unix:" + handshake_.address
                                                    : handshake_.address;
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  grpc::ChannelArguments args;
  if (handshake_.server_cert.size() > kMinCertFieldLength) {
    ZV_ASSIGN_OR_RETURN(std::string der, pellix::DecodeBase64NoPad(handshake_.server_cert));
    ZV_ASSIGN_OR_RETURN(std::string server_pem, pellix::CertificateDERToPEM(der));
    if (client_cert_.cert_pem.empty())
      return Status::Error("the plugin uses TLS but no client certificate was made");
    creds = pellix::ClientCredentials(client_cert_, server_pem);
    // The target is a socket path or an address, so the name checked against the certificate is
    // replaced by the one used for generated certificates.
    args.SetSslTargetNameOverride(std::string(pellix::kLocalHostName));
  }
  auto channel = grpc::CreateCustomChannel(target, creds, args);
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + options_.connect_timeout))
    return Status::Error("cannot connect to the plugin at " + target);
  channel_ = channel;
  broker_context_ = std::make_unique<grpc::ClientContext>();
  broker_stream_ = ::plugin::GRPCBroker::NewStub(channel_)->StartStream(broker_context_.get());
  // The thread holds a plain pointer to the stream, so CloseBroker has to join it before the
  // stream is destroyed.
  broker_reader_ = std::thread([stream = broker_stream_.get()] {
    ::plugin::ConnInfo info;
    while (stream->Read(&info)) {
      // This host never dials what the plugin announces.
    }
  });
  return Status::Ok();
}

// Cancelling makes the blocked Read return, which lets the thread be joined. Finish comes after
// the reads have ended, and the stream is released before its context. A second call finds no
// stream and returns.
void PluginProcess::CloseBroker() {
  if (!broker_stream_) return;
  broker_stream_->WritesDone();
  broker_context_->TryCancel();
  if (broker_reader_.joinable()) broker_reader_.join();
  broker_stream_->Finish();
  broker_stream_.reset();
  broker_context_.reset();
}

void PluginProcess::ReadStderr() {
  ReadLines(stderr_fd_, "", [this](std::string line) {
    // Parsed outside the lock, so readers of the list do not wait for JSON parsing.
    LogLine parsed = ParseLogLine(std::move(line));
    std::lock_guard<std::mutex> lock(mu_);
    stderr_lines_.push_back(std::move(parsed));
    cv_.notify_all();
  });
}

void PluginProcess::ReadStdout() {
  ReadLines(stdout_fd_, stdout_rest_, [this](std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    stdout_lines_.push_back(std::move(line));
    cv_.notify_all();
  });
}

std::vector<LogLine> PluginProcess::StderrLines() const {
  // A copy is returned, since the reader thread may still be appending to the list.
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_lines_;
}

std::vector<std::string> PluginProcess::StdoutLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stdout_lines_;
}

// Also considers lines logged before the call. `match` runs with the mutex held, so it must not
// call StderrLines or StdoutLines on the same object.
bool PluginProcess::WaitForStderr(const std::function<bool(const LogLine&)>& match,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Kept across wake-ups so that each line is tested once; the index stays valid because lines are
  // only appended.
  size_t checked = 0;
  return cv_.wait_for(lock, timeout, [&] {
    for (; checked < stderr_lines_.size(); ++checked)
      if (match(stderr_lines_[checked])) return true;
    return false;
  });
}

Status PluginProcess::Interrupt() const {
  if (kill(pid_, SIGINT) != 0) return Errno("kill");
  return Status::Ok();
}

bool PluginProcess::Exited() {
  // The status is cached because a child can be reaped just once; waiting for it again would fail.
  if (!exit_) exit_ = WaitPid(pid_, std::chrono::milliseconds(0));
  return exit_.has_value();
}

std::optional<ExitStatus> PluginProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (!exit_) exit_ = WaitPid(pid_, timeout);
  return exit_;
}

// Ends the plugin in stages: close the broker, ask it to shut down, wait, then kill. Repeated
// calls return the cached status, which lets the destructor call it unconditionally.
ExitStatus PluginProcess::Stop() {
  if (pid_ > 0 && !exit_) {
    CloseBroker();
    if (channel_) {
      grpc::ClientContext ctx;
      // The grace period applies to this call and again to the wait for the exit, so a plugin that
      // ignores both is killed after about twice that time.
      ctx.set_deadline(std::chrono::system_clock::now() + options_.shutdown_grace);
      ::plugin::Empty req, resp;
      // The plugin closes the connection while answering; the answer does
      // not matter.
      ::plugin::GRPCController::NewStub(channel_)->Shutdown(&ctx, req, &resp);
    }
    channel_.reset();
    // Without a channel there was no shutdown call, and this wait gives the plugin its time to end
    // after whatever the caller did to stop it.
    exit_ = WaitPid(pid_, options_.shutdown_grace);
    if (!exit_) exit_ = KillAndReap(pid_);
  }
  // Covers a plugin already seen to have exited, for which the block above is skipped.
  CloseBroker();
  // Joined before the descriptors are closed, because a descriptor number closed under a running
  // reader could be reused for something else.
  if (stderr_reader_.joinable()) stderr_reader_.join();
  if (stdout_reader_.joinable()) stdout_reader_.join();
  for (int* fd : {&stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return exit_.value_or(ExitStatus{});
}

PluginProcess::~PluginProcess() { Stop(); }

// Runs a program to its end and captures both outputs. Running out of time is not an error: the
// process is killed and the result carries a status marked as killed. With `until_stdout_line` the
// same happens soon after its first full line.
Result<RunResult> RunToExit(const std::string& executable, const EnvList& env,
                            std::chrono::milliseconds timeout, bool until_stdout_line) {
  ZV_ASSIGN_OR_RETURN(Child child, Spawn(executable, env));
  RunResult result;
  std::atomic<bool> line_out{false};
  // Both pipes are drained at the same time, as a child blocked on a full pipe would not exit.
  std::thread err_reader([&] { result.stderr_text = ReadAll(child.stderr_fd); });
  std::thread out_reader([&] {
    result.stdout_text = ReadAll(child.stdout_fd, [&](std::string_view read) {
      if (read.find('\n') != std::string_view::npos) line_out = true;
    });
  });
  // WaitPid in short slices, so that a line on standard output is noticed.
  std::optional<ExitStatus> status;
  const auto deadline = Clock::now() + timeout;
  // The body runs before the time is tested, so even a timeout of 0 gives the child one slice.
  do {
    status = WaitPid(child.pid, std::chrono::milliseconds(10));
  } while (!status && Clock::now() < deadline && !(until_stdout_line && line_out));
  result.status = status ? *status : KillAndReap(child.pid);
  // The threads write into `result`, so it may be read and returned only after both joins.
  out_reader.join();
  err_reader.join();
  close(child.stdout_fd);
  close(child.stderr_fd);
  return result;
}

// Returns the serving status as the protocol's enum number. An answer of "not serving" is
// therefore a successful result, and only a failed call is an error.
Result<int> CheckHealth(const std::shared_ptr<grpc::Channel>& channel,
                        const std::string& service) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kConnectTimeout);
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  grpc::health::v1::HealthCheckResponse resp;
  grpc::Status s = grpc::health::v1::Health::NewStub(channel)->Check(&ctx, req, &resp);
  if (!s.ok()) return Status::Error("health check: " + s.error_message());
  return static_cast<int>(resp.status());
}

}  // namespace zv::zvhost
