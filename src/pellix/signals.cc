#include "pellix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zv::pellix {
namespace {

// What dispatching acts on. Never destroyed: a signal may be dispatched
// until the process ends.
struct Actions {
  std::mutex mu;  // guards on_stop, interrupt_logger
  std::function<void(int)> on_stop;
  std::optional<logging::Logger> interrupt_logger;
  std::atomic<uint32_t> interrupts{0};
};

Actions& TheActions() {
  static Actions* actions = new Actions;
  return *actions;
}

// The write end of the pipe from the handlers to the signal thread; -1 when
// the pipe could not be made.
std::atomic<int> g_pipe_write{-1};

void OnSignal(int signo) {
  int saved = errno;
  char byte = static_cast<char>(signo);
  [[maybe_unused]] ssize_t n = write(g_pipe_write.load(), &byte, 1);
  errno = saved;
}

void Dispatch(int signo) {
  Actions& actions = TheActions();
  std::function<void(int)> on_stop;
  std::optional<logging::Logger> logger;
  {
    std::lock_guard<std::mutex> lock(actions.mu);
    on_stop = actions.on_stop;
    logger = actions.interrupt_logger;
  }
  if (signo != SIGINT) {
    if (on_stop) on_stop(signo);
    return;
  }
  uint32_t count = actions.interrupts.fetch_add(1) + 1;
  if (logger) logger->Debug("plugin received interrupt signal, ignoring", {"count", count});
}

// The two ends of the pipe from the handlers to the dispatching thread,
// made once; false when the pipe cannot be made.
struct Pipe {
  int read_fd = -1;
  bool made = false;
};

const Pipe& ThePipe() {
  static const Pipe pipe = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Pipe{};
    g_pipe_write.store(fds[1]);  // non-blocking too: a handler must never block
    return Pipe{fds[0], true};
  }();
  return pipe;
}

void Install(int signo) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

}  // namespace

void CatchStopSignals(std::function<void(int signo)> on_stop) {
  constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
  const bool catching = static_cast<bool>(on_stop);
  if (!catching)
    for (int signo : kStopSignals) signal(signo, SIG_DFL);
  {
    Actions& actions = TheActions();
    std::lock_guard<std::mutex> lock(actions.mu);
    actions.on_stop = std::move(on_stop);
  }
  if (!catching) return;
  // Without the pipe the signals keep their default action: they still end
  // the process, only not in order.
  if (!ThePipe().made) return;
  for (int signo : kStopSignals) Install(signo);
}

void IgnoreInterrupts(const logging::Logger& logger) {
  {
    Actions& actions = TheActions();
    std::lock_guard<std::mutex> lock(actions.mu);
    actions.interrupt_logger = logger;
  }
  // Caught rather than blocked: a signal sent to the process reaches any
  // thread that does not block it, and gRPC's threads exist already.
  if (!ThePipe().made) {
    signal(SIGINT, SIG_IGN);  // still never stop; only the count is lost
    return;
  }
  Install(SIGINT);
}

int SignalPipe() { return ThePipe().read_fd; }

void DispatchSignals() {
  const int fd = SignalPipe();
  if (fd < 0) return;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) Dispatch(buf[i]);
  }
}

}  // namespace zv::pellix
