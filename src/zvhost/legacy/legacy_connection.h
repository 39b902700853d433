// The host's side of the legacy protocol (version 4): one connection to the
// plugin's socket carrying a multiplexer session, opened the way the host
// opens it -- the control stream, then the streams that receive the
// plugin's standard output and error, then brokered connections.
//
//   auto conn = LegacyConnection::Connect({.address = hs.address});
//   auto provider = (*conn)->DispenseProvider();   // "Dispenser.Dispense"
//   (*provider)->GetSchema({});                    // "Plugin.GetSchema"
//   (*conn)->Quit();                               // "Control.Quit"
#ifndef ZV_ZVHOST_LEGACY_LEGACY_CONNECTION_H_
#define ZV_ZVHOST_LEGACY_LEGACY_CONNECTION_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/status.h"
#include "braidel/session.h"
#include "objrpc/rpc_client.h"
#include "pellix/mux_broker.h"
#include "pellix/tls.h"
#include "zorvane/resource_provider.h"

namespace zv::zvhost {

struct LegacyConnectOptions {
  std::string address;  // the socket path of the handshake line
  // With automatic mutual TLS: the host's own certificate and the plugin's
  // (the handshake line's sixth field, as PEM).
  std::optional<pellix::Certificate> client_cert;
  std::string server_cert_pem;
  // The wait of the host's broker (see pellix::MuxBroker).
  std::chrono::milliseconds broker_wait = pellix::kBrokerTimeout;
};

class LegacyConnection {
 public:
  static Result<std::unique_ptr<LegacyConnection>> Connect(const LegacyConnectOptions& options);
  // Closes the control client, the output streams and the session.
  ~LegacyConnection();
  LegacyConnection(const LegacyConnection&) = delete;
  LegacyConnection& operator=(const LegacyConnection&) = delete;

  Status Ping();
  // Asks the plugin to end; the call may fail as the plugin goes away.
  Status Quit();
  // "Dispenser.Dispense" of `name`, then a dial of the returned id.
  Result<std::shared_ptr<braidel::Stream>> Dispense(const std::string& name);
  // Dispense("provider") as a ResourceProvider (see NewLegacyProviderClient).
  Result<std::shared_ptr<zorvane::ResourceProvider>> DispenseProvider(
      std::shared_ptr<zorvane::UIInput> input = nullptr);

  // What the plugin wrote to its standard output and error so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the plugin's standard output holds `text`.
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) const;

  pellix::MuxBroker& broker() { return *broker_; }

 private:
  LegacyConnection() = default;
  void Collect(std::shared_ptr<braidel::Stream> stream, std::string* out);

  std::shared_ptr<braidel::Session> session_;
  std::unique_ptr<objrpc::ObjRpcClient> control_;
  std::shared_ptr<braidel::Stream> output_streams_[2];
  std::unique_ptr<pellix::MuxBroker> broker_;

  mutable std::mutex mu_;  // guards stdout_, stderr_
  mutable std::condition_variable cv_;
  std::string stdout_;
  std::string stderr_;
  // Collect the two output streams until they end; joined by the
  // destructor.
  std::thread readers_[2];
};

// The plugin's "provider" over the legacy protocol: every operation is one
// "Plugin." call on `client`. An Input call serves `input` under a fresh
// broker id for the call's duration. A failed call reads as that failure
// (validation: as its only error; listings: as an empty list). The proxy
// must not outlive the connection whose broker it holds.
std::shared_ptr<zorvane::ResourceProvider> NewLegacyProviderClient(
    std::shared_ptr<objrpc::ObjRpcClient> client, pellix::MuxBroker* broker,
    std::shared_ptr<zorvane::UIInput> input);

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_LEGACY_LEGACY_CONNECTION_H_
