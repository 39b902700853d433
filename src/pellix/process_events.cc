/*
 * Runs a poll loop that turns signals, the loss of the parent process and output on drained pipes
 * into callbacks or discarded reads. Other threads never touch the loop's own state: they leave a
 * descriptor or the stop flag under the mutex, then write to an eventfd so that the poll returns
 * and the loop picks it up.
 */
#include "pellix/process_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "pellix/signals.h"

namespace zv::pellix {
namespace {

// Reads what is there; false once the descriptor has ended (or failed).
bool ReadAndDiscard(int fd) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  // Zero bytes means end of file; an interrupted or empty read keeps the descriptor in the poll.
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

}  // namespace

ProcessEvents::ProcessEvents(std::chrono::milliseconds parent_poll,
                             std::function<void()> on_parent_gone)
    : parent_(getppid()), parent_poll_(parent_poll), on_parent_gone_(std::move(on_parent_gone)) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread(&ProcessEvents::Run, this);
}

ProcessEvents::~ProcessEvents() {
  Stop();
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, since the loop polls this descriptor until it returns.
  if (wake_fd_ >= 0) close(wake_fd_);
}

void ProcessEvents::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  Wake();
}

void ProcessEvents::RunUntil(DoneSignal& done) {
  if (done.raised()) return;
  Stop();
  // Joined before Run starts here, so that drains_ and parent_gone_ pass to this thread without a
  // lock.
  thread_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared before OnRaise is set up; clearing it later could erase a stop that a raise had just
    // requested.
    stop_ = false;
  }
  // Raised from now on, it ends the wait; raised already, it has ended it.
  done.OnRaise([this] { Stop(); });
  Run();
}

void ProcessEvents::Drain(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    added_.push_back(fd);
  }
  Wake();
}

void ProcessEvents::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void ProcessEvents::CheckParent() {
  if (parent_gone_ || getppid() == parent_) return;
  parent_gone_ = true;
  if (on_parent_gone_) on_parent_gone_();
}

void ProcessEvents::Run() {
  using Clock = std::chrono::steady_clock;
  const int signal_fd = SignalPipe();
  std::vector<int>& drains = drains_;
  Clock::time_point next_check = Clock::now() + parent_poll_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
      drains.insert(drains.end(), added_.begin(), added_.end());
      added_.clear();
    }
    // The fixed entries first: the wake-up, then the signals.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    for (int fd : drains) fds.push_back({fd, POLLIN, 0});
    // Rounded up: with 0.4 ms left it waits 1 ms, where truncating to 0 would spin until the check
    // is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now());
    int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    if (ready < 0 && errno != EINTR) return;
    if (Clock::now() >= next_check) {
      CheckParent();
      next_check = Clock::now() + parent_poll_;
    }
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      uint64_t count;
      // Resets the counter, however many wakes it summed; left nonzero, it would make every later
      // poll return at once.
      [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
    }
    if (fds[1].revents != 0) DispatchSignals();
    // A drained pipe whose writers are all gone leaves the poll for good.
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents != 0 && !ReadAndDiscard(fds[i].fd)) std::erase(drains, fds[i].fd);
  }
}

}  // namespace zv::pellix
