// The plugin's signal handling.
//
// Signal handlers only write the signal's number into a pipe; the thread
// that waits on SignalPipe (ProcessEvents) calls DispatchSignals, so that
// what a signal causes runs as ordinary code (it may lock, allocate and
// log). The handlers are process-wide, so they catch a signal whichever
// thread receives it.
//
// Thread safety: every function may be called from any thread; the two
// that catch signals install their handlers once per call.
#ifndef ZV_PELLIX_SIGNALS_H_
#define ZV_PELLIX_SIGNALS_H_

#include <functional>

#include "logging/logger.h"

namespace zv::pellix {

// From now on SIGTERM, SIGHUP and SIGQUIT no longer end the process at
// once: each calls `on_stop` with the signal's number, from the thread
// that dispatches them. Replaces an earlier `on_stop`; a null one gives the three signals
// their default action back.
void CatchStopSignals(std::function<void(int signo)> on_stop);

// From now on SIGINT no longer ends the process; each one is counted and
// logged at debug level as "plugin received interrupt signal, ignoring"
// with the count.
void IgnoreInterrupts(const logging::Logger& logger);

// The read end of the pipe the handlers write to (made on first use);
// readable when signals wait to be dispatched. -1 when the pipe cannot be
// made: the caught signals then keep their default action.
int SignalPipe();

// Acts on the signals waiting in the pipe; returns at once when none do.
void DispatchSignals();

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SIGNALS_H_
