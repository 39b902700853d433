// Cancellation: how one call learns that it should stop.
//
// A call (one host request: plan, apply, read, ...) owns one Cancellation and
// hands a pointer to it down to whatever does slow work on its behalf (an
// HTTP request, a wait). That work asks IsCancelled() at its own pace and
// gives up with Status kind kCancelled (or kTimeout, when the deadline is
// what passed) as soon as it answers true.
//
// A Cancellation becomes cancelled, for good, when any of these happens:
//  - Cancel() is called (the provider was stopped, the process is ending);
//  - the deadline given to SetDeadline passes;
//  - one of the checks given to AddCheck answers true (for example "the
//    host hung up on this gRPC call").
// Thread safety: every method may be called from any thread at any time.
#ifndef ZV_BASE_CANCELLATION_H_
#define ZV_BASE_CANCELLATION_H_

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace zv {

class Cancellation {
 public:
  using Clock = std::chrono::steady_clock;

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Cancels for good, with `reason` as the message of Check()'s failure.
  void Cancel(std::string reason = "the operation was cancelled");
  // The latest moment the work may go on to; a later call keeps the earlier
  // of the two deadlines.
  void SetDeadline(Clock::time_point deadline);
  // A check asked by every IsCancelled(); it must be cheap and thread safe.
  // `reason` is the message of Check()'s failure when it answers true.
  void AddCheck(std::function<bool()> check, std::string reason = "the call was cancelled");

  bool IsCancelled() const;
  // The deadline, when one was set.
  std::optional<Clock::time_point> Deadline() const;
  // Success while not cancelled; otherwise kCancelled with the reason, or
  // kTimeout when the deadline has passed.
  Status Check() const;

 private:
  mutable std::mutex mu_;  // guards cancelled_, reason_, deadline_ and checks_
  bool cancelled_ = false;
  std::string reason_;
  std::optional<Clock::time_point> deadline_;
  struct NamedCheck {
    std::function<bool()> check;
    std::string reason;
  };
  std::vector<NamedCheck> checks_;
};

// Check() of `c`, or success when `c` is null (work that nobody can cancel).
inline Status CheckCancelled(const Cancellation* c) { return c ? c->Check() : Status::Ok(); }

}  // namespace zv

#endif  // ZV_BASE_CANCELLATION_H_
