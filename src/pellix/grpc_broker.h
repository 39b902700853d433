// The connection broker of the gRPC transport.
//
// The host opens one StartStream call per connection. Over it either side
// announces a ConnInfo: "service id N listens at this address". This
// provider never asks for a further connection, but the stream must be
// served because the host always opens it.
//
// GRPCBrokerServer is the plugin's end of the stream; GRPCBroker offers the
// id-based operations on top of it.
#ifndef ZV_PELLIX_GRPC_BROKER_H_
#define ZV_PELLIX_GRPC_BROKER_H_

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/status.h"
#include "pellix/grpc_broker.grpc.pb.h"
#include "pellix/grpc_queue_server.h"
#include "pellix/grpc_server_factory.h"
#include "pellix/listener.h"
#include "pellix/server_protocol.h"
#include "pellix/tls.h"

namespace zv::pellix {

class GRPCBrokerServer {
 public:
  using Receiver = std::function<void(const plugin::ConnInfo&)>;

  // "plugin.GRPCBroker/StartStream", one call per host connection, served
  // on the queue's thread: every ConnInfo the host sends is handed to the
  // receiver there, until the call ends or Close is called; Send writes on
  // it from the sender's thread. The end of the call closes the broker.
  GRPCQueueStreamMethod Method();

  // Where what the host sends goes; without a receiver it is dropped.
  // Replacing it waits for a hand-over in progress to finish.
  void SetReceiver(Receiver receiver);
  // Sends `info` on the open stream (waiting for one); "broker closed" once
  // Close was called, "broker stream closed" when the write fails.
  Status Send(const plugin::ConnInfo& info);
  // Ends Send and the stream. Idempotent.
  void Close();

 private:
  // The stream method's three steps.
  bool Open(const std::shared_ptr<GRPCQueueStream>& stream);
  bool Receive(grpc::ByteBuffer* message);
  void Closed(GRPCQueueStream* stream);

  std::mutex mu_;  // guards receiver_, stream_, quit_
  std::condition_variable cv_;
  Receiver receiver_;
  // The open stream, if any; set while its call runs.
  std::shared_ptr<GRPCQueueStream> stream_;
  bool quit_ = false;
};

class GRPCBroker {
 public:
  // `tls` is the transport's TLS configuration, if any; `timeout` is how
  // long an announced ConnInfo waits to be dialled, and a Dial waits for its
  // announcement. Receives what the host sends on `streamer` from now on.
  GRPCBroker(GRPCBrokerServer* streamer, std::optional<TLSConfig> tls,
             std::chrono::milliseconds timeout = kBrokerTimeout);
  // Closes the broker and joins the timer threads.
  ~GRPCBroker();
  GRPCBroker(const GRPCBroker&) = delete;
  GRPCBroker& operator=(const GRPCBroker&) = delete;

  // 1, 2, 3, ..
  uint32_t NextId() { return next_id_.fetch_add(1) + 1; }

  // A fresh private listener, announced to the host as service `id`.
  Result<std::unique_ptr<Listener>> Accept(uint32_t id);

  // Serves a gRPC server from `factory` (which registers its services) as
  // service `id` until the broker is closed, then stops it gracefully. The
  // address is announced only once the server listens. Blocks; failures are
  // logged as "[ERR] plugin: plugin acceptAndServe error: %s".
  void AcceptAndServe(uint32_t id, const GRPCServerFactory& factory);

  // A client connection to what the host announced as service `id`; fails
  // with "timeout waiting for connection info" after the time-out.
  Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id);

  // Ends the stream, pending waits and AcceptAndServe. Always succeeds.
  Status Close();

 private:
  struct Pending {
    std::optional<plugin::ConnInfo> slot;  // room for one item
    bool taken = false;
  };

  // Files an announcement under its id, where it waits the time-out for a
  // Dial.
  void File(const plugin::ConnInfo& info);
  std::shared_ptr<Pending> GetOrCreatePending(uint32_t id);  // needs mu_
  void ExpireAfterTimeout(uint32_t id, std::shared_ptr<Pending> entry);
  std::shared_ptr<grpc::ChannelCredentials> DialCredentials() const;

  GRPCBrokerServer* streamer_;
  std::optional<TLSConfig> tls_;
  const std::chrono::milliseconds timeout_;
  std::atomic<uint32_t> next_id_{0};

  std::mutex mu_;  // guards streams_, closed_ and timers_
  std::condition_variable cv_;
  std::map<uint32_t, std::shared_ptr<Pending>> streams_;
  bool closed_ = false;
  // One per announcement, each ending within the time-out or at Close; owned
  // and joined by the destructor.
  std::vector<std::thread> timers_;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_GRPC_BROKER_H_
