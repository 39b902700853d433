// RequestWatchdog: ends requests that run past their limit or whose call was
// cancelled, from a thread of its own.
//
// A request blocked in a read cannot look at the clock or at its
// Cancellation itself, and the HTTP client's own time-outs bound each read,
// not the whole request; so each request registers with the watchdog while
// it runs. The watchdog looks at every registered request at least every
// kPollInterval and at its deadline, and once a request is due (its
// deadline passed, its Cancellation answers true, or its own check of a
// limit answers true) it calls the request's
// interrupt function, again on every later look until the request
// unregisters. The Registration records why.
//
// The thread runs only while requests are registered (and for a short while
// after, so that back-to-back requests do not start one each); the watchdog
// owns it and joins it. Safe for concurrent use; a Registration belongs to
// the thread that made it.
#ifndef ZV_INFLUXDB_REQUEST_WATCHDOG_H_
#define ZV_INFLUXDB_REQUEST_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/cancellation.h"
#include "base/status.h"

namespace zv::influxdb {

class RequestWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  // How late a cancellation takes effect, at most.
  static constexpr std::chrono::milliseconds kPollInterval{50};

  RequestWatchdog() = default;
  ~RequestWatchdog();
  RequestWatchdog(const RequestWatchdog&) = delete;
  RequestWatchdog& operator=(const RequestWatchdog&) = delete;

 private:
  struct Entry {
    const Cancellation* cancel = nullptr;
    std::optional<Clock::time_point> deadline;
    std::function<void()> interrupt;
    std::function<bool()> past_limit;
    bool fired = false;
    bool deadline_passed = false;  // the deadline fired it
    bool limit_passed = false;     // past_limit fired it
    Status cancelled;              // the Cancellation's failure, when it fired it
  };

 public:
  // One request's watch; unregisters when destroyed, after which the
  // interrupt function is never called again.
  class Registration {
   public:
    Registration(Registration&&) = delete;
    ~Registration();
    // The deadline fired it.
    bool deadline_passed() const;
    // The request's check of a limit fired it.
    bool limit_passed() const;
    // The Cancellation fired it: its failure; success otherwise.
    Status cancelled() const;

   private:
    friend class RequestWatchdog;
    Registration(RequestWatchdog* watchdog, std::list<Entry>::iterator entry)
        : watchdog_(watchdog), entry_(entry) {}
    RequestWatchdog* watchdog_;
    std::list<Entry>::iterator entry_;
  };

  // Watches a request until the Registration ends. `cancel` may be null;
  // no `deadline`: none but the Cancellation's; `past_limit` may be empty.
  // `interrupt` and `past_limit` run on the watchdog's thread and must not
  // block.
  Registration Watch(const Cancellation* cancel, std::optional<Clock::time_point> deadline,
                     std::function<void()> interrupt, std::function<bool()> past_limit = {});

 private:
  void Run();
  // Looks at every entry once; the next moment to look again.
  Clock::time_point LookLocked(Clock::time_point now);

  // guards entries_, next_look_, running_, stopping_ and every Entry
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::list<Entry> entries_;
  Clock::time_point next_look_;  // when the thread looks next, while it runs
  bool running_ = false;   // the thread is in Run()
  bool stopping_ = false;  // the destructor asked the thread to end
  std::thread thread_;     // joined by Watch (when it has ended) or the destructor
};

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_REQUEST_WATCHDOG_H_
