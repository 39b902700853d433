/*
 * Keeps a list of running requests and interrupts those that are due, from one background thread
 * that Watch starts on demand. The list, the flags and the callbacks are all handled under one
 * mutex, so once a Registration's destructor has returned, its interrupt is neither running nor
 * able to start. For the same reason a callback must not call Watch or touch a Registration of
 * this watchdog: it would block on the mutex its own thread holds.
 */
#include "influxdb/request_watchdog.h"

#include <algorithm>
#include <utility>

namespace zv::influxdb {
namespace {

// How long the thread stays after the last request unregistered.
constexpr std::chrono::milliseconds kLinger{2000};

}  // namespace

RequestWatchdog::~RequestWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, since Run needs it to wake up and see `stopping_`. Registrations must
  // be gone by now because their destructors use this object.
  if (thread_.joinable()) thread_.join();
}

RequestWatchdog::Registration RequestWatchdog::Watch(const Cancellation* cancel,
                                                     std::optional<Clock::time_point> deadline,
                                                     std::function<void()> interrupt,
                                                     std::function<bool()> past_limit) {
  std::unique_lock<std::mutex> lock(mu_);
  entries_.push_back(Entry{cancel, deadline, std::move(interrupt), std::move(past_limit)});
  // List iterators stay valid while other entries come and go.
  auto entry = std::prev(entries_.end());
  if (!running_) {
    // A thread that ended on its own is joined before the next starts.
    if (thread_.joinable()) thread_.join();
    // Set before the lock is released, so a concurrent Watch cannot start a second thread.
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  } else if (deadline && *deadline < next_look_) {
    wake_.notify_all();  // it would sleep past this deadline
  }
  return Registration(this, entry);
}

RequestWatchdog::Registration::~Registration() {
  std::lock_guard<std::mutex> lock(watchdog_->mu_);
  watchdog_->entries_.erase(entry_);
}

bool RequestWatchdog::Registration::deadline_passed() const {
  std::lock_guard<std::mutex> lock(watchdog_->mu_);
  return entry_->deadline_passed;
}

bool RequestWatchdog::Registration::limit_passed() const {
  std::lock_guard<std::mutex> lock(watchdog_->mu_);
  return entry_->limit_passed;
}

Status RequestWatchdog::Registration::cancelled() const {
  std::lock_guard<std::mutex> lock(watchdog_->mu_);
  return entry_->cancelled;
}

// Requires `mu_`. With a deadline 20 ms away the next look is in 20 ms; with one 80 ms away, in 50
// ms.
RequestWatchdog::Clock::time_point RequestWatchdog::LookLocked(Clock::time_point now) {
  Clock::time_point next = now + kPollInterval;
  for (Entry& entry : entries_) {
    if (!entry.fired) {
      if (entry.deadline && now >= *entry.deadline) {
        // The first cause found is final, and a passed deadline wins over a cancellation seen in
        // the same look.
        entry.fired = entry.deadline_passed = true;
      } else if (Status s = CheckCancelled(entry.cancel); !s.ok()) {
        entry.fired = true;
        entry.cancelled = std::move(s);
      } else if (entry.past_limit && entry.past_limit()) {
        entry.fired = entry.limit_passed = true;
      } else if (entry.deadline) {
        next = std::min(next, *entry.deadline);
      }
    }
    // Once due, every look interrupts again: the first may have come while
    // the request was between steps, with nothing yet to interrupt.
    if (entry.fired) entry.interrupt();
  }
  return next;
}

void RequestWatchdog::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  Clock::time_point idle_since = Clock::now();
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    if (entries_.empty() && now - idle_since >= kLinger) break;
    if (!entries_.empty()) idle_since = now;
    next_look_ = LookLocked(now);
    // Waiting releases `mu_`, which lets requests register and unregister between looks.
    wake_.wait_until(lock, next_look_);
  }
  running_ = false;
}

}  // namespace zv::influxdb
