// A signal raised once and waited for by any number of threads.
#ifndef ZV_PELLIX_DONE_SIGNAL_H_
#define ZV_PELLIX_DONE_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zv::pellix {

class DoneSignal {
 public:
  // Raising again has no further effect.
  void Raise() {
    std::lock_guard<std::mutex> lock(mu_);
    raised_ = true;
    cv_.notify_all();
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
  mutable std::mutex mu_;  // guards raised_
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_DONE_SIGNAL_H_
