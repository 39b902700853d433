#include "pellix/grpc_unary.h"

#include <utility>

namespace zv::pellix {

// One call from its request to its end. Every tag the queue returns for it
// is one of its two Steps; it is deleted once both its last operation and
// the notice that it is done have come back, both on the queue's thread.
struct GRPCUnaryServer::Call {
  enum class Stage { kRequested, kReading, kAnswering };
  struct Step {
    Call* call;
    bool done_notice;
  };

  grpc::GenericServerContext context;
  grpc::GenericServerAsyncReaderWriter stream{&context};
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  const GRPCUnaryMethod* method = nullptr;  // null: not one of ours
  Stage stage = Stage::kRequested;
  Step step{this, false};
  Step done{this, true};
  bool finished = false;  // the last operation came back
  bool noticed = false;   // the done notice came back
};

GRPCUnaryServer::GRPCUnaryServer(std::vector<GRPCUnaryMethod> methods) {
  for (GRPCUnaryMethod& m : methods) {
    std::string name = m.name;
    methods_.emplace(std::move(name), std::move(m));
  }
}

GRPCUnaryServer::~GRPCUnaryServer() { Stop(); }

void GRPCUnaryServer::Register(grpc::ServerBuilder* builder) {
  builder->RegisterAsyncGenericService(&service_);
  cq_ = builder->AddCompletionQueue();
}

void GRPCUnaryServer::Start() {
  workers_ = std::make_unique<Workers>();
  thread_ = std::thread(&GRPCUnaryServer::Poll, this);
}

void GRPCUnaryServer::Stop() {
  if (!thread_.joinable()) return;
  // A handler still winding down answers on the queue, which must still
  // be open and polled for it.
  workers_.reset();
  cq_->Shutdown();
  thread_.join();
}

void GRPCUnaryServer::RequestCall() {
  auto* call = new Call;
  call->context.AsyncNotifyWhenDone(&call->done);
  service_.RequestCall(&call->context, &call->stream, cq_.get(), cq_.get(), &call->step);
}

void GRPCUnaryServer::Poll() {
  RequestCall();
  void* tag;
  bool ok;
  while (cq_->Next(&tag, &ok)) {
    auto* step = static_cast<Call::Step*>(tag);
    Call* call = step->call;
    if (step->done_notice) {
      call->noticed = true;
    } else if (call->stage == Call::Stage::kRequested) {
      // A request that never started (the server is stopping) gets no done
      // notice.
      if (!ok) {
        delete call;
        continue;
      }
      RequestCall();
      auto method = methods_.find(call->context.method());
      if (method == methods_.end()) {
        call->stage = Call::Stage::kAnswering;
        call->stream.Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""), &call->step);
        continue;
      }
      call->method = &method->second;
      call->stage = Call::Stage::kReading;
      call->stream.Read(&call->request, &call->step);
      continue;
    } else if (call->stage == Call::Stage::kReading) {
      call->stage = Call::Stage::kAnswering;
      if (!ok) {
        call->stream.Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"),
                            &call->step);
      } else if (call->method->may_block) {
        workers_->Run([this, call] { Answer(call); });
      } else {
        Answer(call);
      }
      continue;
    } else {
      call->finished = true;
    }
    if (call->finished && call->noticed) delete call;
  }
}

void GRPCUnaryServer::Answer(Call* call) {
  grpc::Status status = call->method->handler(&call->context, &call->request, &call->response);
  if (!status.ok()) {
    call->stream.Finish(status, &call->step);
    return;
  }
  call->stream.WriteAndFinish(call->response, grpc::WriteOptions(), status, &call->step);
}

GRPCUnaryServer::Workers::~Workers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_all();
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

void GRPCUnaryServer::Workers::Run(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.push_back(std::move(job));
  // Every queued job needs a waiting worker; one more is started when the
  // waiting ones are all spoken for.
  if (static_cast<size_t>(idle_) >= jobs_.size()) {
    cv_.notify_one();
  } else {
    threads_.emplace_back(&Workers::Work, this);
  }
}

void GRPCUnaryServer::Workers::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    while (jobs_.empty() && !quit_) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    if (jobs_.empty()) return;  // quitting, and nothing is left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace zv::pellix
