// A signal raised once and waited for by any number of threads.
#ifndef ZV_PELLIX_DONE_SIGNAL_H_
#define ZV_PELLIX_DONE_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zv::pellix {

class DoneSignal {
 public:
  // Raising again has no further effect.
  void Raise() {
    std::function<void()> on_raise;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (raised_) return;
      raised_ = true;
      cv_.notify_all();
      on_raise.swap(on_raise_);
    }
    if (on_raise) on_raise();
  }
  // Calls `on_raise` once the signal is raised: on the raising thread, or
  // here when it is raised already. Replaces one set before and not yet
  // called.
  void OnRaise(std::function<void()> on_raise) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!raised_) {
        on_raise_ = std::move(on_raise);
        return;
      }
    }
    on_raise();
  }
  bool raised() const {
    std::lock_guard<std::mutex> lock(mu_);
    return raised_;
  }
  void Wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return raised_; });
  }
  // True if raised within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return raised_; });
  }

 private:
  mutable std::mutex mu_;  // guards raised_, on_raise_
  mutable std::condition_variable cv_;
  bool raised_ = false;
  std::function<void()> on_raise_;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_DONE_SIGNAL_H_
