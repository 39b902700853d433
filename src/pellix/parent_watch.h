// ParentWatch: notices that the process which started this one has ended.
//
// When the parent ends, the kernel gives this process a new parent (init or
// a subreaper), so getppid() changes. The watch compares it with the parent
// seen at construction every `interval` and calls `on_gone` once, from its
// own thread, when it differs. (PR_SET_PDEATHSIG is no substitute: it fires
// when the parent *thread* that started us ends, which a host may do long
// before the host itself ends.)
//
// Thread safety: the destructor stops and joins the watch; `on_gone` runs on
// the watch's thread.
#ifndef ZV_PELLIX_PARENT_WATCH_H_
#define ZV_PELLIX_PARENT_WATCH_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zv::pellix {

class ParentWatch {
 public:
  ParentWatch(std::chrono::milliseconds interval, std::function<void()> on_gone);
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

 private:
  void Run();

  const pid_t parent_;
  const std::chrono::milliseconds interval_;
  const std::function<void()> on_gone_;

  std::mutex mu_;  // guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;  // runs Run; joined by the destructor
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_PARENT_WATCH_H_
