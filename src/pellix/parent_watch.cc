/*
 * Polls the parent process id on a thread of its own until the id changes or the destructor sets
 * the stop flag and wakes it.
 */
#include "pellix/parent_watch.h"

#include <unistd.h>

#include <utility>

namespace zv::pellix {

ParentWatch::ParentWatch(std::chrono::milliseconds interval, std::function<void()> on_gone)
    : parent_(getppid()), interval_(interval), on_gone_(std::move(on_gone)) {
  thread_ = std::thread(&ParentWatch::Run, this);
}

ParentWatch::~ParentWatch() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  thread_.join();
}

void ParentWatch::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!cv_.wait_for(lock, interval_, [this] { return stop_; })) {
    if (getppid() == parent_) continue;
    // Unlocked first so that the destructor can set stop_ while the callback is still running.
    lock.unlock();
    on_gone_();
    return;
  }
}

}  // namespace zv::pellix
