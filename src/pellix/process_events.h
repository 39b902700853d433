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
// Folding these into one wait keeps the idle process at one thread for
// all of them, woken only by an event or the parent check. The wait runs
// on a thread of its own from construction; RunUntil moves it to the
// calling thread (the session's, which has nothing else to do while a
// transport serves on threads of its own).
//
// Thread safety: Drain may be called from any thread, RunUntil once, from
// the thread that owns this. The callbacks run one at a time, on the
// thread that waits. The destructor stops and joins the event thread if
// it still runs; it must not be called from a callback.
#ifndef ZV_PELLIX_PROCESS_EVENTS_H_
#define ZV_PELLIX_PROCESS_EVENTS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pellix/done_signal.h"

namespace zv::pellix {

class ProcessEvents {
 public:
  ProcessEvents(std::chrono::milliseconds parent_poll, std::function<void()> on_parent_gone);
  ~ProcessEvents();
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;

  // Reads `fd` and discards what it reads until the write end is closed or
  // the wait ends. `fd` stays owned by the caller and open until then.
  void Drain(int fd);

  // Unless `done` is raised already: stops the event thread and waits here
  // instead, until `done` is raised. Returns at once when it is.
  void RunUntil(DoneSignal& done);

 private:
  // Waits for events and acts on them until stop_ is set.
  void Run();
  void Stop();
  // Whether the parent seen at construction is gone; calls on_parent_gone_
  // the first time it is.
  void CheckParent();
  void Wake();

  const pid_t parent_;
  const std::chrono::milliseconds parent_poll_;
  const std::function<void()> on_parent_gone_;
  bool parent_gone_ = false;  // only the waiting thread uses it
  int wake_fd_ = -1;          // an eventfd: Drain and the destructor wake the poll

  std::vector<int> drains_;   // only the waiting thread uses it

  std::mutex mu_;  // guards added_, stop_
  std::vector<int> added_;  // handed to Drain, not yet taken by the wait
  bool stop_ = false;
  std::thread thread_;  // runs Run until RunUntil; joined by it or the destructor
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_PROCESS_EVENTS_H_
