// ServerProtocol: the transport a negotiated protocol version is served by.
#ifndef ZV_PELLIX_SERVER_PROTOCOL_H_
#define ZV_PELLIX_SERVER_PROTOCOL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "logging/logger.h"
#include "pellix/done_signal.h"
#include "pellix/listener.h"
#include "pellix/plugin.h"
#include "pellix/tls.h"

namespace zv::pellix {

// How long a broker keeps an announced connection for its taker, and how
// long a taker waits for its announcement, unless told otherwise.
inline constexpr std::chrono::milliseconds kBrokerTimeout{5000};

class ServerProtocol {
 public:
  virtual ~ServerProtocol() = default;
  // Not used by the handshake.
  virtual std::string Config() const = 0;
  // Builds the server; called once, before the handshake line is printed.
  virtual Status Init() = 0;
  // Serves until the server stops, then raises the done signal; a
  // transport that serves and stops on threads of its own returns at once
  // and raises it once stopped. Called once, after Init succeeded, on the
  // thread that runs the session (StopServing comes from others).
  virtual void Serve(Listener* listener) = 0;
  // Takes no new calls from now on and lets Serve end; calls still running
  // after `grace` are cancelled. Returns at once; may be called from any
  // thread, before or during Serve.
  virtual void StopServing(std::chrono::milliseconds grace) = 0;
};

// What Serve hands to the transport it builds.
struct ServerProtocolParams {
  PluginSet plugins;
  // Read ends of the pipes behind the redirected standard output and error;
  // owned by Serve. Serve drains them under gRPC; the legacy transport reads
  // them itself and copies them to the host.
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::shared_ptr<DoneSignal> done;
  // Owned by Serve and outlives the server. Its path is reserved but not
  // yet bound: the transport binds it in Init (the gRPC server itself, or
  // Listener::BindSocket for a transport that accepts connections).
  Listener* listener = nullptr;
  // The TLS configuration. A netrpc transport must run a TLS server
  // handshake on every accepted connection when this is present.
  std::optional<TLSConfig> tls;
  logging::Logger logger;
  // Called when the host asks the transport to end the session, before it
  // stops; may be absent.
  std::function<void()> on_host_shutdown;
  // The wait of the transport's broker (see GRPCBroker, MuxBroker).
  std::chrono::milliseconds broker_wait = kBrokerTimeout;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SERVER_PROTOCOL_H_
