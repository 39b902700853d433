// DeferredWork: what a call leaves for after its answer is on its way.
//
// Freeing the values a large request built (hundreds of thousands of small
// blocks) takes a sixth of the call, and giving the heap back to the system
// takes more; neither changes the answer. A server opens a DeferredWork on
// the thread that runs a handler; whatever the handler (or code below it)
// passes to Defer or Release while it is open is queued on it. Once the
// server has queued the answer it calls Take and runs the work where it
// likes: on the same thread, or on another so that the next call is not
// kept waiting.
//
// Without an open DeferredWork, Defer runs the work at once and Release
// destroys at once, so code that defers needs no server that knows of it.
// Scopes nest: the innermost collects.
//
// Thread safety: a DeferredWork belongs to the thread that opened it, and
// Defer and Release queue on that thread's innermost scope. The work that
// Take returns may run on any thread.
#ifndef ZV_BASE_DEFERRED_WORK_H_
#define ZV_BASE_DEFERRED_WORK_H_

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv {

class DeferredWork {
 public:
  // Opens a scope on this thread.
  DeferredWork();
  // Runs, in order, the work that was not taken, then closes the scope.
  ~DeferredWork();
  DeferredWork(const DeferredWork&) = delete;
  DeferredWork& operator=(const DeferredWork&) = delete;

  // The work queued so far, as one function running it in order; empty
  // when nothing was queued. The scope stays open.
  std::function<void()> Take();

  // Queues `work` on this thread's innermost scope, or runs it now.
  static void Defer(std::function<void()> work);

  // Defers the destruction of `values`, which are moved into the work.
  template <class... T>
  static void Release(T&&... values) {
    auto held = std::make_shared<std::tuple<std::decay_t<T>...>>(std::forward<T>(values)...);
    Defer([held = std::move(held)]() mutable { held.reset(); });
  }

 private:
  std::vector<std::function<void()>> work_;
  DeferredWork* outer_;
};

// Releases the variables it names when it goes out of scope: declared after
// them, it is destroyed before them, and moves them into DeferredWork::Release,
// so that they are left empty and cheap to destroy. It names the variables
// it is given by reference: they must not be used after it is destroyed.
template <class... T>
class ReleasedAtExit {
 public:
  explicit ReleasedAtExit(T&... values) : values_(values...) {}
  ~ReleasedAtExit() {
    std::apply([](T&... v) { DeferredWork::Release(std::move(v)...); }, values_);
  }
  ReleasedAtExit(const ReleasedAtExit&) = delete;
  ReleasedAtExit& operator=(const ReleasedAtExit&) = delete;

 private:
  std::tuple<T&...> values_;
};

}  // namespace zv

#endif  // ZV_BASE_DEFERRED_WORK_H_
