#include "objrpc/rpc_client.h"

#include "objrpc/rpc_header.h"

namespace zv::objrpc {

ObjRpcClient::ObjRpcClient(std::shared_ptr<ByteStream> stream)
    : stream_(std::move(stream)), decoder_(stream_.get()) {
  reader_ = std::thread([this] { ReadReplies(); });
}

ObjRpcClient::~ObjRpcClient() {
  Close();
  reader_.join();
}

void ObjRpcClient::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutdown_.ok()) shutdown_ = Status::Error(kRpcShutdownText);
  }
  (void)stream_->Close();
}

Status ObjRpcClient::Call(const std::string& service_method,
                          const GobType* arg_type, const GobValue& arg,
                          const GobType* reply_type, GobValue* reply) {
  Pending pending{reply_type};
  uint64_t seq;
  {
    std::lock_guard<std::mutex> write_lock(write_mu_);
    seq = next_seq_;
    std::string bytes;
    RpcRequestHeader header{service_method, seq};
    Status st =
        encoder_.Encode(GobTypeOf<RpcRequestHeader>(), ToGob(header), &bytes);
    if (st.ok()) st = encoder_.Encode(arg_type, arg, &bytes);
    // Nothing was written and the encoder kept its state: the connection
    // is still good for other calls.
    ZV_RETURN_IF_ERROR(st);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!shutdown_.ok()) return shutdown_;
      pending_[seq] = &pending;
    }
    ++next_seq_;
    st = stream_->Write(bytes.data(), bytes.size());
    if (!st.ok()) {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.erase(seq);
      return st;
    }
  }
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return pending.done; });
  if (!pending.status.ok()) return pending.status;
  *reply = std::move(pending.reply);
  return Status::Ok();
}

void ObjRpcClient::ReadReplies() {
  Status failure;
  while (true) {
    Result<GobValue> raw = decoder_.Decode(GobTypeOf<RpcResponseHeader>());
    if (!raw.ok()) {
      failure = raw.status();
      break;
    }
    Result<RpcResponseHeader> header = FromGob<RpcResponseHeader>(*raw);
    if (!header.ok()) {
      failure = header.status();
      break;
    }
    Pending* call = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = pending_.find(header->Seq);
      if (it != pending_.end()) {
        call = it->second;
        pending_.erase(it);
      }
    }
    Status st;
    GobValue reply;
    if (call == nullptr || !header->Error.empty()) {
      // No one waits for this reply, or it is an error with a dummy body.
      st = decoder_.Skip();
    } else {
      Result<GobValue> body = decoder_.Decode(call->reply_type);
      if (body.ok()) reply = std::move(*body);
      else st = body.status();
    }
    if (call != nullptr) {
      std::lock_guard<std::mutex> lock(mu_);
      call->status = !header->Error.empty()
                         ? Status::Error(header->Error)
                         : (st.ok() ? Status::Ok()
                                    : Status::Error("reading body " + st.message()));
      call->reply = std::move(reply);
      call->done = true;
      cv_.notify_all();
    }
    if (!st.ok()) {
      failure = st;
      break;
    }
  }
  FailAll(failure);
}

void ObjRpcClient::FailAll(const Status& failure) {
  // The connection has already failed; `failure` is what callers learn.
  (void)stream_->Close();
  std::lock_guard<std::mutex> lock(mu_);
  // As net/rpc: calls in flight learn why the connection ended (an end of
  // stream we did not ask for is "unexpected EOF"); later calls, and calls
  // cut off by our own Close, get "connection is shut down".
  bool closing = !shutdown_.ok();
  Status pending_status =
      closing ? shutdown_
              : failure.Is(Status::Kind::kEndOfStream) ? Status::Error("unexpected EOF")
                                                       : failure;
  if (!closing) shutdown_ = Status::Error(kRpcShutdownText);
  for (auto& [seq, call] : pending_) {
    call->status = pending_status;
    call->done = true;
  }
  pending_.clear();
  cv_.notify_all();
}

}  // namespace zv::objrpc
