// The plugin's signal handling.
//
// Signal handlers only write the signal's number into a pipe; one thread of
// this module's own reads the pipe and acts, so that what a signal causes
// runs as ordinary code (it may lock, allocate and log). The handlers are
// process-wide, so they catch a signal whichever thread receives it.
//
// Thread safety: both functions may be called from any thread; each
// installs its handlers once per call.
#ifndef ZV_PELLIX_SIGNALS_H_
#define ZV_PELLIX_SIGNALS_H_

#include <functional>

#include "logging/logger.h"

namespace zv::pellix {

// From now on SIGTERM, SIGHUP and SIGQUIT no longer end the process at
// once: each calls `on_stop` with the signal's number, from the signal
// thread. Replaces an earlier `on_stop`; a null one gives the three signals
// their default action back.
void CatchStopSignals(std::function<void(int signo)> on_stop);

// From now on SIGINT no longer ends the process; each one is counted and
// logged at debug level as "plugin received interrupt signal, ignoring"
// with the count.
void IgnoreInterrupts(const logging::Logger& logger);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SIGNALS_H_
