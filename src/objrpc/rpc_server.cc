#include "objrpc/rpc_server.h"

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "objrpc/gob_decoder.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/rpc_header.h"

namespace zv::objrpc {

Status ObjRpcServer::RegisterMethod(const std::string& service,
                                    const std::string& method, Method m) {
  if (service.empty() || method.empty() ||
      service.find('.') != std::string::npos) {
    return Status::Error("rpc: bad service or method name: " + service + "." +
                         method);
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, added] = services_[service].emplace(method, std::move(m));
  if (!added) {
    return Status::Error("rpc: method already defined: " + service + "." + method);
  }
  return Status::Ok();
}

bool ObjRpcServer::HasService(const std::string& service) const {
  std::lock_guard<std::mutex> lock(mu_);
  return services_.count(service) != 0;
}

Result<ObjRpcServer::Method> ObjRpcServer::Lookup(
    const std::string& service_method) const {
  size_t dot = service_method.rfind('.');
  if (dot == std::string::npos) {
    return Status::Error("rpc: service/method request ill-formed: " +
                         service_method);
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto service = services_.find(service_method.substr(0, dot));
  if (service == services_.end()) {
    return Status::Error("rpc: can't find service " + service_method);
  }
  auto method = service->second.find(service_method.substr(dot + 1));
  if (method == service->second.end()) {
    return Status::Error("rpc: can't find method " + service_method);
  }
  return method->second;
}

// One served stream: its decoder (read by the serving loop only), its
// encoder and the workers that run its calls.
class ObjRpcServer::Connection {
 public:
  Connection(const ObjRpcServer& server, ByteStream& stream)
      : server_(server), stream_(stream), decoder_(&stream) {}

  Status Run() {
    Status result = ReadCalls();
    {
      std::lock_guard<std::mutex> lock(jobs_mu_);
      closing_ = true;
    }
    jobs_cv_.notify_all();
    // Workers answer every call still queued before they leave.
    for (std::thread& worker : workers_) worker.join();
    // Why serving ended is `result`; a failed close adds nothing to act on.
    (void)stream_.Close();
    return result;
  }

 private:
  struct Job {
    RpcRequestHeader header;
    Method method;
    GobValue arg;
  };

  Status ReadCalls() {
    while (true) {
      Result<GobValue> raw = decoder_.Decode(GobTypeOf<RpcRequestHeader>());
      if (!raw.ok()) {
        if (raw.status().Is(Status::Kind::kEndOfStream)) return Status::Ok();
        return raw.status();
      }
      Result<RpcRequestHeader> header = FromGob<RpcRequestHeader>(*raw);
      if (!header.ok()) return header.status();
      Result<Method> method = server_.Lookup(header->ServiceMethod);
      if (!method.ok()) {
        // The argument is still on the stream: read past it.
        ZV_RETURN_IF_ERROR(decoder_.Skip());
        SendError(*header, method.status().message());
        continue;
      }
      Result<GobValue> arg = decoder_.Decode(method->arg_type);
      if (!arg.ok()) {
        // The stream is out of step now: answer this call, then stop.
        SendError(*header, arg.status().message());
        return arg.status();
      }
      StartCall(std::move(*header), std::move(*method), std::move(*arg));
    }
  }

  // Hands the call to a parked worker, or starts one when every worker is
  // busy, so a call never waits behind another (a handler may block on a
  // later call of the same peer). Parked workers are reused because
  // starting and ending a thread per call cost more than the call itself.
  void StartCall(RpcRequestHeader header, Method method, GobValue arg) {
    bool start_worker;
    {
      std::lock_guard<std::mutex> lock(jobs_mu_);
      jobs_.push_back(Job{std::move(header), std::move(method), std::move(arg)});
      start_worker = jobs_.size() > idle_workers_;
    }
    if (start_worker) {
      workers_.emplace_back([this] { Work(); });
    } else {
      jobs_cv_.notify_one();
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(jobs_mu_);
    while (true) {
      if (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        RunCall(job);
        lock.lock();
        continue;
      }
      if (closing_) return;
      ++idle_workers_;
      jobs_cv_.wait(lock);
      --idle_workers_;
    }
  }

  void RunCall(const Job& job) {
    GobValue reply;
    Status st = job.method.handler(job.arg, &reply);
    if (st.ok()) {
      SendReply(job.header, job.method.reply_type, reply);
    } else {
      SendError(job.header, st.message());
    }
  }

  void SendReply(const RpcRequestHeader& request, const GobType* reply_type,
                 const GobValue& reply) {
    std::lock_guard<std::mutex> lock(write_mu_);
    RpcResponseHeader header{request.ServiceMethod, request.Seq, ""};
    std::string bytes;
    Status st = encoder_.Encode(GobTypeOf<RpcResponseHeader>(), ToGob(header), &bytes);
    if (st.ok()) st = encoder_.Encode(reply_type, reply, &bytes);
    if (!st.ok()) {
      // A reply that does not fit its type is the handler's fault; the
      // caller learns of it as the call's error.
      bytes.clear();
      WriteError(request, "rpc: gob error encoding body: " + st.message(), &bytes);
    }
    Write(bytes);
  }

  void SendError(const RpcRequestHeader& request, const std::string& text) {
    std::lock_guard<std::mutex> lock(write_mu_);
    std::string bytes;
    WriteError(request, text, &bytes);
    Write(bytes);
  }

  // Requires write_mu_.
  void WriteError(const RpcRequestHeader& request, const std::string& text,
                  std::string* bytes) {
    RpcResponseHeader header{request.ServiceMethod, request.Seq, text};
    Status st = encoder_.Encode(GobTypeOf<RpcResponseHeader>(), ToGob(header), bytes);
    if (st.ok()) st = encoder_.Encode(GobTypeOf<WireEmpty>(), ToGob(WireEmpty{}), bytes);
  }

  // Requires write_mu_. A failed write means the peer is gone; the read
  // loop notices that on its own.
  void Write(const std::string& bytes) {
    if (!bytes.empty()) (void)stream_.Write(bytes.data(), bytes.size());
  }

  const ObjRpcServer& server_;
  ByteStream& stream_;
  GobDecoder decoder_;
  // Started by the reading thread as calls need them; joined by Run. A
  // connection keeps as many as it once had calls in flight at a time.
  std::vector<std::thread> workers_;

  std::mutex jobs_mu_;  // guards jobs_, idle_workers_ and closing_
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;      // calls read and not yet taken by a worker
  size_t idle_workers_ = 0;   // workers waiting on jobs_cv_
  bool closing_ = false;      // no more calls will be read

  std::mutex write_mu_;  // guards encoder_ and writes to stream_
  GobEncoder encoder_;
};

Status ObjRpcServer::Serve(ByteStream& stream) {
  Connection connection(*this, stream);
  return connection.Run();
}

}  // namespace zv::objrpc
