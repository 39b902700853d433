#include "pellix/serve.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logging/plain.h"
#include "pellix/grpc_event_engine.h"
#include "pellix/grpc_server.h"
#include "pellix/negotiate.h"
#include "pellix/process_end.h"
#include "pellix/process_events.h"
#include "pellix/rpc_server.h"
#include "pellix/signals.h"

namespace zv::pellix {

const char kMisconfiguredText[] =
    "Misconfigured ServeConfig given to serve this plugin: no magic cookie\n"
    "key or value was set. Please notify the plugin author and report\n"
    "this as a bug.\n";
const char kNotLaunchedText[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";
const char kNoStdoutText[] =
    "This plugin's standard output is closed, so it cannot tell the program\n"
    "that started it where to connect.\n";

namespace {

// False when not everything could be written.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes the handshake line. A reader that has gone away must give an
// error here, not end the process by SIGPIPE with the socket file left
// behind, so the signal is held back in this thread for the write (and a
// pending one taken away again).
Status WriteHandshake(std::string_view line) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  bool written = WriteAll(1, line);
  int error = errno;
  timespec no_wait{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!written) return Status::Error(std::string("write: ") + std::strerror(error));
  fsync(1);  // a pipe cannot be synced; the failure is of no concern
  return Status::Ok();
}

[[noreturn]] void ExitWith(int fd, std::string_view text) {
  WriteAll(fd, text);
  std::exit(1);
}

std::string Env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// The two output pipes. Until handed over to the redirected standard
// output and error, all four ends are closed on destruction.
struct Pipes {
  int stdout_read = -1, stdout_write = -1;
  int stderr_read = -1, stderr_write = -1;
  bool handed_over = false;

  Pipes(int out_r, int out_w, int err_r, int err_w)
      : stdout_read(out_r), stdout_write(out_w), stderr_read(err_r), stderr_write(err_w) {}
  Pipes(Pipes&& other) noexcept { *this = std::move(other); }
  Pipes& operator=(Pipes&& other) noexcept {
    std::swap(stdout_read, other.stdout_read);
    std::swap(stdout_write, other.stdout_write);
    std::swap(stderr_read, other.stderr_read);
    std::swap(stderr_write, other.stderr_write);
    std::swap(handed_over, other.handed_over);
    return *this;
  }
  ~Pipes() {
    if (handed_over) return;
    for (int fd : {stdout_read, stdout_write, stderr_read, stderr_write})
      if (fd >= 0) close(fd);
  }

  // Makes the write ends the process's descriptors 1 and 2. With `drain`,
  // the read ends are drained while serving (their write ends are the
  // process's descriptors 1 and 2, so they end only with the process);
  // without, the transport reads them (the legacy one copies them to the
  // host).
  void Redirect(ProcessEvents* drain) {
    dup2(stdout_write, 1);
    dup2(stderr_write, 2);
    close(stdout_write);
    close(stderr_write);
    if (drain) {
      drain->Drain(stdout_read);
      drain->Drain(stderr_read);
    }
    handed_over = true;
  }
};

Result<Pipes> MakePipes() {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Status::Error(std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    Status s = Status::Error(std::strerror(errno));
    close(out[0]);
    close(out[1]);
    return s;
  }
  return Pipes(out[0], out[1], err[0], err[1]);
}

// Builds the automatic mutual TLS set-up from the host's client
// certificate; generation failures end the process.
TLSConfig AutoMTLS(const std::string& client_cert_pem, const logging::Logger& logger,
                   Listener* listener) {
  logger.Info("configuring server automatic mTLS");
  CertificatePool pool = ParseCertificatePool(client_cert_pem);
  if (pool.count == 0)
    logger.Error("client cert provided but failed to parse", {"cert", client_cert_pem});
  auto abandon = [&](const char* message, const Status& s) {
    logger.Error(message, {"error", s.message()});
    (void)listener->Close();
    std::exit(1);
  };
  Result<Certificate> cert = GenerateCertificate(kLocalHostName);
  if (!cert.ok()) abandon("failed to generate client certificate", cert.status());
  Status loaded = CheckKeyPair(cert->cert_pem, cert->key_pem);
  if (!loaded.ok()) abandon("failed to parse client certificate", loaded);
  Result<TLSConfig> tls = MakeTLSConfig(std::move(cert).value(), pool);
  if (!tls.ok()) abandon("failed to generate client certificate", tls.status());
  return std::move(tls).value();
}

std::unique_ptr<ServerProtocol> MakeServer(const Negotiated& negotiated,
                                           ServeConfig& config,
                                           ServerProtocolParams params) {
  if (negotiated.protocol == kProtocolGRPC)
    return std::make_unique<GRPCServer>(std::move(params), config.grpc_server);
  if (config.rpc_server) return config.rpc_server(std::move(params));
  return std::make_unique<RPCServer>(std::move(params));
}

// Everything from the socket to the end of serving. Returns the exit status
// of a failure to start, else 0.
int ServeSession(ServeConfig& config, const Negotiated& negotiated,
                 const logging::Logger& logger, ProcessEnd& end, ProcessEvents& events) {
  Result<Pipes> pipes = MakePipes();
  if (!pipes.ok())
    ExitWith(2, "Error preparing plugin: " + pipes.status().message() + "\n");

  Result<std::unique_ptr<Listener>> made = Listener::Reserve();
  if (!made.ok()) {
    logger.Error("plugin init error", {"error", made.status().message()});
    return 1;
  }
  // Closed, and its file removed, by the end of serving or at the latest by
  // ProcessEnd::Finish once this has returned (or on destruction when the
  // start fails).
  std::shared_ptr<Listener> listener = std::move(made).value();

  std::optional<TLSConfig> tls;
  if (config.tls_provider) {
    Result<std::optional<TLSConfig>> provided = config.tls_provider();
    if (!provided.ok()) {
      logger.Error("plugin tls init", {"error", provided.status().message()});
      return 1;
    }
    tls = std::move(provided).value();
  }
  std::string client_cert = Env(kEnvClientCert);
  std::string server_cert_field;
  if (!tls && !client_cert.empty()) {
    tls = AutoMTLS(client_cert, logger, listener.get());
    server_cert_field = Base64NoPad(tls->server.der);
  }

  auto done = std::make_shared<DoneSignal>();
  ServerProtocolParams params{
      .plugins = negotiated.plugins,
      .stdout_fd = pipes->stdout_read,
      .stderr_fd = pipes->stderr_read,
      .done = done,
      .listener = listener.get(),
      .tls = tls,
      .logger = logger,
      .on_host_shutdown = [&end] { end.Begin(EndReason::kHostShutdown, ""); },
      .broker_wait = config.broker_wait,
  };
  std::unique_ptr<ServerProtocol> server = MakeServer(negotiated, config, std::move(params));
  Status init = server ? server->Init()
                       : Status::Error("protocol " + std::to_string(negotiated.version) + " (" +
                                       negotiated.protocol + ") is not served by this plugin");
  if (!init.ok()) {
    logger.Error("protocol init", {"error", init.message()});
    return 1;
  }
  // Only now does the socket file exist for the end to remove.
  end.SetListener(listener);
  logger.Debug("plugin address", {"network", listener->network(), "address", listener->path()});

  std::string line = std::to_string(kCoreProtocolVersion) + "|" +
                     std::to_string(negotiated.version) + "|" + listener->network() + "|" +
                     listener->path() + "|" + negotiated.protocol + "|" + server_cert_field +
                     "\n";
  // A stop that came during the start leaves the host without an address.
  if (end.begun()) return 0;
  // Ignored from before the line goes out: a host that reads it may send
  // an interrupt at once, and it must not find the default action still set.
  IgnoreInterrupts(logger);
  Status announced = WriteHandshake(line);
  if (!announced.ok()) {
    // Nobody can ever connect: the host has no address.
    logger.Error("plugin handshake failed", {"error", announced.message()});
    return 1;
  }

  // From here on, direct writes to standard output and error go to the pipes.
  pipes->Redirect(negotiated.protocol == kProtocolGRPC ? &events : nullptr);

  // An end that began during the start stops the server at once.
  end.SetTransport([&server](std::chrono::milliseconds grace) { server->StopServing(grace); });
  server->Serve(listener.get());
  // While the transport serves on threads of its own, this thread waits for
  // the process's events in place of the event thread.
  events.RunUntil(*done);
  done->Wait();
  end.ClearTransport();
  return 0;
}

}  // namespace

int Serve(ServeConfig config) {
  const HandshakeConfig& hs = config.handshake;
  if (hs.magic_cookie_key.empty() || hs.magic_cookie_value.empty())
    ExitWith(2, kMisconfiguredText);
  if (Env(hs.magic_cookie_key) != hs.magic_cookie_value) ExitWith(2, kNotLaunchedText);
  // Checked before any descriptor is opened, which would otherwise take
  // number 1 and receive the handshake line.
  if (fcntl(1, F_GETFD) < 0) ExitWith(2, kNoStdoutText);

  // Before any gRPC server exists: the engine gRPC creates for it runs its
  // occasional tasks and timers on one thread instead of three.
  UseLeanEventEngine();
  Negotiated negotiated = NegotiateVersion(Env(kEnvProtocolVersions), config);
  for (const std::string& message : negotiated.invalid_pieces) WriteAll(2, message);

  // Both logs keep the standard error the process was started with.
  int initial_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (initial_stderr < 0) initial_stderr = 2;
  logging::SetPlainLogFd(initial_stderr);
  logging::Logger logger = config.logger.value_or(logging::New({
      .level = logging::Level::kTrace,
      .output = logging::FdSink(initial_stderr),
      .json_format = true,
  }));

  // Shared with the thread that dispatches the signals until serving is over.
  auto end = std::make_shared<ProcessEnd>(ProcessEnd::Options{
      .grace = config.stop_grace,
      .teardown_margin = config.stop_margin,
      .stop_calls = config.stop_calls,
      .logger = logger,
  });
  CatchStopSignals([end](int signo) {
    end->Begin(EndReason::kSignal, std::string("SIG") + sigabbrev_np(signo));
  });
  int status;
  {
    // Dispatches the signals, watches the host process and drains the
    // output pipes until serving is over.
    ProcessEvents events(config.parent_poll, [&end] { end->Begin(EndReason::kHostGone, ""); });
    status = ServeSession(config, negotiated, logger, *end, events);
    end->Finish();
  }
  // Serving is over and no signal is dispatched any longer: `end` is let go
  // of, so that it is destroyed here and joins its watchdog.
  CatchStopSignals(nullptr);
  return status != 0 ? status : end->ExitCode();
}

}  // namespace zv::pellix
