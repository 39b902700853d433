// ProcessEvents: the one thread that waits for what the serving process
// reacts to outside of calls.
//
// It waits, in one poll, for
//   - the stop and interrupt signals (pellix/signals.h hands them over
//     through a pipe; they are dispatched here, as ordinary code);
//   - the host process going away: the process which started this one has
//     ended when getppid() differs from the parent seen at construction
//     (the kernel gives an orphan a new parent, init or a subreaper); it is
//     checked every `parent_poll`, and `on_parent_gone` is called once.
//     (PR_SET_PDEATHSIG is no substitute: it fires when the parent *thread*
//     that started us ends, which a host may do long before the host itself
//     ends.)
//   - the read ends handed to Drain, read and discarded until they end, so
//     that a direct writer to the redirected standard output or error never
//     blocks on a full pipe.
// Folding these into one thread keeps the idle process at one thread for
// all of them, woken only by an event or the parent check.
//
// Thread safety: Drain may be called from any thread. The callbacks run on
// the event thread, one at a time. The destructor stops and joins the
// thread; it must not be called from a callback.
#ifndef ZV_PELLIX_PROCESS_EVENTS_H_
#define ZV_PELLIX_PROCESS_EVENTS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::pellix {

class ProcessEvents {
 public:
  ProcessEvents(std::chrono::milliseconds parent_poll, std::function<void()> on_parent_gone);
  ~ProcessEvents();
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;

  // Reads `fd` and discards what it reads until the write end is closed or
  // the thread stops. `fd` stays owned by the caller and open until then.
  void Drain(int fd);

 private:
  void Run();
  // Whether the parent seen at construction is gone; calls on_parent_gone_
  // the first time it is.
  void CheckParent();
  void Wake();

  const pid_t parent_;
  const std::chrono::milliseconds parent_poll_;
  const std::function<void()> on_parent_gone_;
  bool parent_gone_ = false;  // only the event thread uses it
  int wake_fd_ = -1;          // an eventfd: Drain and the destructor wake the poll

  std::mutex mu_;  // guards added_, stop_
  std::vector<int> added_;  // handed to Drain, not yet taken by the thread
  bool stop_ = false;
  std::thread thread_;  // runs Run; joined by the destructor
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_PROCESS_EVENTS_H_
