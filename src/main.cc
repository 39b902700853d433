// The process entry: serves the InfluxDB provider to the host that
// launched us. Reads no arguments; exits 0 once the host has ended the
// session, non-zero when the plugin could not start or was stopped otherwise
// (a signal, the host gone). Tuning settings from the environment are read
// here, once, and passed down (see the README's list).
#include <absl/synchronization/mutex.h>

#include <csignal>
#include <memory>

#include "base/env.h"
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
  zv::influxdb::ProviderOptions provider_options;
  provider_options.retry_pause =
      zv::MillisecondsFromEnv("ZV_INFLUXDB_RETRY_PAUSE_MS").value_or(provider_options.retry_pause);
  zv::plugin::ServeOpts opts;
  opts.ProviderFunc = [provider_options]() -> std::shared_ptr<zv::zorvane::ResourceProvider> {
    return zv::influxdb::Provider(provider_options);
  };
  return zv::plugin::Serve(std::move(opts));
}
