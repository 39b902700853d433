/*
 * Exchanges listener addresses over one streaming call, so that further gRPC connections can be
 * opened by id. A ConnInfo from the peer passes through GRPCBrokerServer::Receive to
 * GRPCBroker::File, which keeps it until Dial takes it or it expires; Accept and AcceptAndServe
 * send theirs the other way through Send. Closing is final on both classes. The stream's end
 * closes only the GRPCBrokerServer, so AcceptAndServe keeps serving until GRPCBroker::Close.
 */
#include "pellix/grpc_broker.h"

#include "logging/plain.h"
#include "pellix/handshake.h"

namespace zv::pellix {
namespace {

Status BrokerClosed() { return Status::Error("broker closed"); }

}  // namespace

GRPCQueueStreamMethod GRPCBrokerServer::Method() {
  return {"/plugin.GRPCBroker/StartStream",
          [this](const std::shared_ptr<GRPCQueueStream>& stream) { return Open(stream); },
          [this](GRPCQueueStream*, grpc::ByteBuffer* message) { return Receive(message); },
          [this](GRPCQueueStream* stream) { Closed(stream); }};
}

bool GRPCBrokerServer::Open(const std::shared_ptr<GRPCQueueStream>& stream) {
  std::lock_guard<std::mutex> lock(mu_);
  if (quit_) return false;
  stream_ = stream;
  cv_.notify_all();
  return true;
}

bool GRPCBrokerServer::Receive(grpc::ByteBuffer* message) {
  plugin::ConnInfo info;
  if (!grpc::SerializationTraits<plugin::ConnInfo>::Deserialize(message, &info).ok())
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (quit_) return false;
  // Runs under mu_, so once SetReceiver returns, the old receiver is no longer running. The
  // receiver must not call back into this object, which would lock mu_ again.
  if (receiver_) receiver_(info);
  return true;
}

void GRPCBrokerServer::Closed(GRPCQueueStream* stream) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cleared first so that Close does not cancel a call that has already ended. The lock is
    // dropped before Close, which takes it itself.
    if (stream_.get() == stream) stream_ = nullptr;
  }
  Close();
}

void GRPCBrokerServer::SetReceiver(Receiver receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_ = std::move(receiver);
}

Status GRPCBrokerServer::Send(const plugin::ConnInfo& info) {
  std::shared_ptr<GRPCQueueStream> stream;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Blocks without a time limit until the peer opens the stream or the broker closes.
    cv_.wait(lock, [&] { return quit_ || stream_ != nullptr; });
    if (quit_) return BrokerClosed();
    // The copy keeps the stream alive while the message is written outside the lock.
    stream = stream_;
  }
  // A write that comes after the call's end fails at once.
  return stream->WriteMessage(info) ? Status::Ok() : Status::Error("broker stream closed");
}

void GRPCBrokerServer::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!quit_ && stream_ != nullptr) stream_->Cancel();
  quit_ = true;
  cv_.notify_all();
}

GRPCBroker::GRPCBroker(GRPCBrokerServer* streamer, std::optional<TLSConfig> tls,
                       std::chrono::milliseconds timeout)
    : streamer_(streamer), tls_(std::move(tls)), timeout_(timeout) {
  streamer_->SetReceiver([this](const plugin::ConnInfo& info) { File(info); });
}

GRPCBroker::~GRPCBroker() {
  // The receiver captures this object, so it is removed before anything else is torn down; after
  // this no File call can add a timer.
  streamer_->SetReceiver(nullptr);
  (void)Close();
  std::vector<std::thread> timers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joined outside the lock because each timer needs mu_ to finish. Close has set closed_, so
    // none waits out its timeout.
    timers.swap(timers_);
  }
  for (auto& t : timers) t.join();
}

// Requires mu_. Dial and File may come in either order; whichever is first makes the entry and the
// other finds it.
std::shared_ptr<GRPCBroker::Pending> GRPCBroker::GetOrCreatePending(uint32_t id) {
  auto& entry = streams_[id];
  if (!entry) entry = std::make_shared<Pending>();
  return entry;
}

void GRPCBroker::File(const plugin::ConnInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return;
  uint32_t id = info.service_id();
  std::shared_ptr<Pending> entry = GetOrCreatePending(id);
  // The first message for an id wins while its entry lives.
  if (!entry->slot.has_value()) entry->slot = info;  // else: dropped
  cv_.notify_all();
  timers_.emplace_back(&GRPCBroker::ExpireAfterTimeout, this, id, entry);
}

void GRPCBroker::ExpireAfterTimeout(uint32_t id, std::shared_ptr<Pending> entry) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout_, [&] { return entry->taken || closed_; });
  auto it = streams_.find(id);
  // Compares entries, not just ids: if two messages shared an old entry, its second timer may wake
  // after a new entry was filed under the same id, and must leave that one alone.
  if (it != streams_.end() && it->second == entry) streams_.erase(it);
}

Result<std::unique_ptr<Listener>> GRPCBroker::Accept(uint32_t id) {
  ZV_ASSIGN_OR_RETURN(std::unique_ptr<Listener> listener, Listener::Listen());
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network(listener->network());
  info.set_address(listener->path());
  ZV_RETURN_IF_ERROR(streamer_->Send(info));
  return listener;
}

void GRPCBroker::AcceptAndServe(uint32_t id, const GRPCServerFactory& factory) {
  auto fail = [](const Status& s) {
    logging::PlainLogf("[ERR] plugin: plugin acceptAndServe error: %s",
                       s.message().c_str());
  };
  Result<std::unique_ptr<Listener>> listener = Listener::Reserve();
  if (!listener.ok()) return fail(listener.status());
  std::shared_ptr<grpc::ServerCredentials> creds =
      tls_ ? ServerCredentials(*tls_) : grpc::InsecureServerCredentials();
  std::unique_ptr<grpc::ServerBuilder> builder =
      factory({"unix:" + (*listener)->path(), creds});
  std::unique_ptr<grpc::Server> server;
  Status bound = (*listener)->BindPrivately([&]() -> Status {
    // The server is started before its address is sent, so the peer can connect as soon as it
    // learns the path.
    server = builder->BuildAndStart();
    return server ? Status::Ok()
                  : Status::Error("cannot listen on " + (*listener)->path());
  });
  if (!bound.ok()) return fail(bound);
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network((*listener)->network());
  info.set_address((*listener)->path());
  Status sent = streamer_->Send(info);
  if (!sent.ok()) {
    server->Shutdown();
    return fail(sent);
  }
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Holds the calling thread for as long as the server runs; only Close releases it.
    cv_.wait(lock, [&] { return closed_; });
  }
  server->Shutdown();  // graceful: waits for calls in flight
  server->Wait();
}

std::shared_ptr<grpc::ChannelCredentials> GRPCBroker::DialCredentials() const {
  if (!tls_) return grpc::InsecureChannelCredentials();
  return ClientCredentials(tls_->server, tls_->client_ca_pem);
}

Result<std::shared_ptr<grpc::Channel>> GRPCBroker::Dial(uint32_t id) {
  plugin::ConnInfo info;
  {
    std::unique_lock<std::mutex> lock(mu_);
    std::shared_ptr<Pending> entry = GetOrCreatePending(id);
    // The timeout applies here and again to connecting, so with 5 seconds Dial can take about 10.
    // Close also ends this wait.
    bool arrived = cv_.wait_for(lock, timeout_,
                                [&] { return entry->slot.has_value() || closed_; });
    if (!arrived || !entry->slot.has_value()) {
      // Forget the entry this Dial made, so that waiting leaves nothing.
      auto it = streams_.find(id);
      if (it != streams_.end() && it->second == entry) streams_.erase(it);
      return Status::OfKind(Status::Kind::kTimeout,
                            "timeout waiting for connection info");
    }
    info = *entry->slot;
    // Wakes the timer, which drops the entry. After that, another Dial of this id needs a new
    // message, even if this one fails to connect.
    entry->taken = true;
    cv_.notify_all();
  }
  std::string target;
  if (info.network() == "unix") {
    target = "unix:" + info.address();
  } else if (info.network() == "tcp") {
    target = info.address();
  } else {
    return Status::Error("Unknown address type: " + info.address());
  }
  grpc::ChannelArguments args;
  // The certificate is checked against this name, since the target is a socket path or a bare
  // address.
  if (tls_) args.SetSslTargetNameOverride(std::string(kLocalHostName));
  auto channel = grpc::CreateCustomChannel(target, DialCredentials(), args);
  // Connect now, so that an unreachable address fails here rather than on
  // the first call.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + timeout_))
    return Status::Error("failed to dial " + target);
  return channel;
}

Status GRPCBroker::Close() {
  // Called before mu_ is taken: File runs with the streamer's lock held and then takes mu_, so the
  // opposite order could deadlock.
  streamer_->Close();
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
  return Status::Ok();
}

}  // namespace zv::pellix
