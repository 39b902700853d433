// ProcessEnd: the orderly, time-bounded end of a serving plugin process.
//
// Whatever ends the session calls Begin once with its reason: the host's
// Shutdown call, a stop signal (SIGTERM, SIGHUP, SIGQUIT), or the host
// process going away. Begin, in this order:
//   1. removes the socket file, so that no new connection can be made;
//   2. asks the transport to take no new calls and to give the calls in
//      flight their grace (none for the host's Shutdown, which cancels them
//      at once; `grace` otherwise) before it cancels them;
//   3. calls the entry point's stop callback, which cancels the provider's
//      work so that the calls in flight return;
//   4. arms a watchdog. If Finish has not been reached by the grace plus
//      the teardown margin, the watchdog logs which end was overdue and
//      ends the process with status 1 on the spot: a call that never
//      returns must not keep the process alive.
// The serving code then winds down as usual and calls Finish when
// everything is torn down.
//
// Thread safety: every method may be called from any thread, Begin also
// concurrently with itself (only the first call counts).
#ifndef ZV_PELLIX_PROCESS_END_H_
#define ZV_PELLIX_PROCESS_END_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "logging/logger.h"
#include "pellix/listener.h"

namespace zv::pellix {

enum class EndReason { kHostShutdown, kSignal, kHostGone };

// Stops a transport: no new calls from now on; calls still running after
// the given grace are cancelled. Must not block.
using TransportStop = std::function<void(std::chrono::milliseconds grace)>;

class ProcessEnd {
 public:
  struct Options {
    // What calls in flight get to return after a stop signal or the host
    // going away.
    std::chrono::milliseconds grace{3000};
    // How long teardown may take beyond the grace before the watchdog ends
    // the process. After the host's Shutdown this is the whole bound, and
    // the host kills a plugin still there 2 s later.
    std::chrono::milliseconds teardown_margin{1500};
    // Cancels the calls in flight, given `logger`; may be absent.
    std::function<void(const logging::Logger&)> stop_calls;
    logging::Logger logger;
  };

  explicit ProcessEnd(Options options);
  // Finish, then joins the watchdog.
  ~ProcessEnd();
  ProcessEnd(const ProcessEnd&) = delete;
  ProcessEnd& operator=(const ProcessEnd&) = delete;

  // The listener whose file Begin removes, once its socket is bound. When
  // the end has begun already, it is closed at once.
  void SetListener(std::shared_ptr<Listener> listener);
  // How Begin stops the serving transport. When the end has begun already,
  // `stop` is called at once. ClearTransport must be called before the
  // transport goes away; it waits for a Begin that is using it.
  void SetTransport(TransportStop stop);
  void ClearTransport();

  // Starts the end for `reason`; `detail` names its cause in the log (the
  // signal, for instance). Later calls, and calls after Finish, do nothing.
  void Begin(EndReason reason, const std::string& detail);
  bool begun() const;

  // Everything is torn down: closes the listener (removing its file) and
  // stands the watchdog down. Idempotent.
  void Finish();

  // The process's exit status for the end that was taken: 0 when none
  // began or the host ended the session, 1 otherwise.
  int ExitCode() const;

 private:
  // The reason of the end that began, if one did.
  std::optional<EndReason> BegunFor() const;
  // What calls in flight get to return at an end for `reason`.
  std::chrono::milliseconds GraceFor(EndReason reason) const;
  void Watch(std::chrono::milliseconds bound, std::string what);

  const Options options_;

  mutable std::mutex mu_;  // guards begun_, finished_, reason_, watchdog_
  std::condition_variable finished_cv_;
  bool begun_ = false;
  bool finished_ = false;
  EndReason reason_ = EndReason::kHostShutdown;
  std::thread watchdog_;  // started by Begin, joined by the destructor

  // Held while Begin uses the listener and the transport, so that
  // ClearTransport can wait for it to be done with them. Taken before mu_
  // where both are held.
  std::mutex hooks_mu_;  // guards listener_, transport_
  std::shared_ptr<Listener> listener_;
  TransportStop transport_;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_PROCESS_END_H_
