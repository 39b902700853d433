// The process entry: serves the InfluxDB provider to the host that
// launched us. Reads no arguments; exits 0 once the host has ended the
// session, non-zero when the plugin could not start or was stopped otherwise
// (a signal, the host gone).
#include <absl/synchronization/mutex.h>

#include <csignal>
#include <memory>

#include "influxdb/provider.h"
#include "plugin/serve.h"

int main() {
#ifdef NDEBUG
  // Debian builds absl with its mutex deadlock detection on: every lock
  // taken by gRPC records itself in a global graph of lock order, which
  // costs on every call and finds nothing in a release build.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif
  // A server that closes a pooled connection must not kill us: TLS writes
  // go through write(), which raises SIGPIPE on a closed socket.
  std::signal(SIGPIPE, SIG_IGN);
  zv::plugin::ServeOpts opts;
  opts.ProviderFunc = []() -> std::shared_ptr<zv::zorvane::ResourceProvider> {
    return zv::influxdb::Provider();
  };
  return zv::plugin::Serve(std::move(opts));
}
