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
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/status.h"
#include "pellix/grpc_broker.grpc.pb.h"
#include "pellix/grpc_server_factory.h"
#include "pellix/listener.h"
#include "pellix/server_protocol.h"
#include "pellix/tls.h"

namespace zv::pellix {

class GRPCBrokerServer final : public plugin::GRPCBroker::Service {
 public:
  // One call per host connection: a sender thread writes what Send queues;
  // this thread reads and hands items to Recv. Closes the broker on return.
  grpc::Status StartStream(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) override;

  // Sends `info` on the open stream (waiting for one); "broker closed" once
  // Close was called.
  Status Send(const plugin::ConnInfo& info);
  // The next ConnInfo the host sent; "broker closed" once Close was called.
  Result<plugin::ConnInfo> Recv();
  // Ends Send, Recv and the stream. Idempotent.
  void Close();

 private:
  struct SendItem {
    plugin::ConnInfo info;
    bool taken = false;
    bool done = false;
    Status result;
  };

  void RunSender(grpc::ServerContext* context,
                 grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream,
                 const bool* call_ended);

  std::mutex mu_;  // guards send_, recv_, quit_ and the call_ended flags
  std::condition_variable cv_;
  std::deque<std::shared_ptr<SendItem>> send_;
  std::optional<plugin::ConnInfo> recv_;  // one item handed over at a time
  bool quit_ = false;
};

class GRPCBroker {
 public:
  // `tls` is the transport's TLS configuration, if any; `timeout` is how
  // long an announced ConnInfo waits to be dialled, and a Dial waits for its
  // announcement.
  GRPCBroker(GRPCBrokerServer* streamer, std::optional<TLSConfig> tls,
             std::chrono::milliseconds timeout = kBrokerTimeout)
      : streamer_(streamer), tls_(std::move(tls)), timeout_(timeout) {}
  // Closes the broker and joins the timer threads.
  ~GRPCBroker();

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

  // Ends Run, pending waits and AcceptAndServe. Always succeeds.
  Status Close();

  // The receive loop: files every announcement under its id, where it waits
  // the time-out for a Dial. Returns when the streamer is closed.
  void Run();

 private:
  struct Pending {
    std::optional<plugin::ConnInfo> slot;  // room for one item
    bool taken = false;
  };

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
