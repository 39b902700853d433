#include "pellix/grpc_queue_server.h"

#include <utility>

#include "base/deferred_work.h"

namespace zv::pellix {

// One call from its request to its end. Every tag the queue returns for it
// is one of its Steps. The call is deleted once both its last operation and
// the notice that it is done have come back, both on the queue's thread.
struct GRPCQueueServer::Call {
  enum class Stage { kRequested, kReading, kAnswering };
  enum class Kind {
    kProgress,  // the request, a unary call's read, the answer
    kDone,      // the notice that the call is over
    kRead,      // a stream handler's Read
    kWrite,     // a stream handler's Write
  };
  struct Step {
    Call* call;
    Kind kind;
  };

  grpc::GenericServerContext context;
  grpc::GenericServerAsyncReaderWriter stream{&context};
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  const GRPCUnaryMethod* unary = nullptr;
  // A stream served on the queue's thread: its method, its writers' side
  // and the message being read.
  const GRPCQueueStreamMethod* queued = nullptr;
  std::shared_ptr<QueueStream> queue_stream;
  grpc::ByteBuffer message;
  Stage stage = Stage::kRequested;
  Step progress{this, Kind::kProgress};
  Step done{this, Kind::kDone};
  Step read{this, Kind::kRead};
  Step write{this, Kind::kWrite};
  bool finished = false;  // the last operation came back
  bool noticed = false;   // the done notice came back
  // What a unary handler left for later (see DeferredWork): run once the
  // answer is sent, so that it competes neither with the answer's writing
  // nor, on the queue's thread, with the calls that follow.
  std::function<void()> after_answer;

  // What a stream handler waits for on its worker.
  std::mutex op_mu;  // guards read_pending, write_pending, read_ok, write_ok
  std::condition_variable op_cv;
  bool read_pending = false, write_pending = false;
  bool read_ok = false, write_ok = false;
};

class GRPCQueueServer::Stream final : public GRPCServerStream {
 public:
  explicit Stream(Call* call) : call_(call) {}
  grpc::ServerContext* context() override { return &call_->context; }
  bool Read(grpc::ByteBuffer* message) override {
    return Await(&call_->read_pending, &call_->read_ok,
                 [&] { call_->stream.Read(message, &call_->read); });
  }
  bool Write(const grpc::ByteBuffer& message) override {
    return Await(&call_->write_pending, &call_->write_ok,
                 [&] { call_->stream.Write(message, &call_->write); });
  }

 private:
  // Starts an operation and waits for the queue's thread to see it back.
  template <class Start>
  bool Await(bool* pending, const bool* ok, Start start) {
    {
      std::lock_guard<std::mutex> lock(call_->op_mu);
      *pending = true;
    }
    start();
    std::unique_lock<std::mutex> lock(call_->op_mu);
    call_->op_cv.wait(lock, [&] { return !*pending; });
    return *ok;
  }

  Call* call_;
};

// The writers' side of a queue-served stream. It stays open until the
// call's reading is over; the call is finished only once no write is
// under way, so that a write never meets a finished call.
class GRPCQueueServer::QueueStream final : public GRPCQueueStream {
 public:
  explicit QueueStream(Call* call) : call_(call) {}

  bool Write(const grpc::ByteBuffer& message) override {
    std::lock_guard<std::mutex> one_at_a_time(write_mu_);
    std::unique_lock<std::mutex> lock(mu_);
    if (!open_) return false;
    pending_ = true;
    call_->stream.Write(message, &call_->write);
    cv_.wait(lock, [this] { return !pending_; });
    return ok_;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_) call_->context.TryCancel();
  }

  // On the queue's thread: a write came back. True when the call, closed
  // meanwhile, may be finished now.
  bool WriteDone(bool ok) {
    std::lock_guard<std::mutex> lock(mu_);
    ok_ = ok;
    pending_ = false;
    cv_.notify_all();
    return !open_;
  }

  // On the queue's thread: no write may start from now on. True when none
  // is under way, so that the call may be finished now.
  bool Close() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
    return !pending_;
  }

 private:
  Call* const call_;  // used only while open_ or pending_
  std::mutex write_mu_;  // guards the writing side: held through each Write
  std::mutex mu_;        // guards open_, pending_, ok_
  std::condition_variable cv_;
  bool open_ = true;
  bool pending_ = false;
  bool ok_ = false;
};

GRPCQueueServer::GRPCQueueServer(std::vector<GRPCUnaryMethod> unary,
                                 std::vector<GRPCStreamMethod> streams,
                                 std::vector<GRPCQueueStreamMethod> queue_streams) {
  for (GRPCUnaryMethod& m : unary) {
    std::string name = m.name;
    unary_.emplace(std::move(name), std::move(m));
  }
  for (GRPCStreamMethod& m : streams) {
    std::string name = m.name;
    streams_.emplace(std::move(name), std::move(m));
  }
  for (GRPCQueueStreamMethod& m : queue_streams) {
    std::string name = m.name;
    queue_streams_.emplace(std::move(name), std::move(m));
  }
}

GRPCQueueServer::~GRPCQueueServer() { Stop(); }

void GRPCQueueServer::Register(grpc::ServerBuilder* builder) {
  builder->RegisterAsyncGenericService(&service_);
  cq_ = builder->AddCompletionQueue();
}

void GRPCQueueServer::Start() {
  workers_ = std::make_unique<Workers>();
  thread_ = std::thread(&GRPCQueueServer::Poll, this);
}

void GRPCQueueServer::Stop() {
  if (!thread_.joinable()) return;
  // A handler still winding down answers on the queue, which must still
  // be open and polled for it.
  workers_->Close();
  stop_alarm_.Set(cq_.get(), std::chrono::system_clock::now(), &stop_alarm_);
  thread_.join();
  workers_.reset();
}

void GRPCQueueServer::RequestCall() {
  auto* call = new Call;
  call->context.AsyncNotifyWhenDone(&call->done);
  service_.RequestCall(&call->context, &call->stream, cq_.get(), cq_.get(), &call->progress);
}

void GRPCQueueServer::Poll() {
  RequestCall();
  void* tag;
  bool ok;
  // Once the queue is shut down, no operation may start: what still comes
  // back only ends its call (the server was shut down first, so every call
  // still gets its done notice).
  bool shut_down = false;
  while (cq_->Next(&tag, &ok)) {
    if (tag == &stop_alarm_) {
      shut_down = true;
      cq_->Shutdown();
      continue;
    }
    auto* step = static_cast<Call::Step*>(tag);
    Call* call = step->call;
    switch (step->kind) {
      case Call::Kind::kRead:
        if (call->queued) {
          QueueStreamRead(call, ok, shut_down);
          break;
        }
        [[fallthrough]];
      case Call::Kind::kWrite: {
        if (call->queued) {
          if (call->queue_stream->WriteDone(ok)) EndQueueStream(call, shut_down);
          break;
        }
        std::lock_guard<std::mutex> lock(call->op_mu);
        const bool read = step->kind == Call::Kind::kRead;
        (read ? call->read_ok : call->write_ok) = ok;
        (read ? call->read_pending : call->write_pending) = false;
        call->op_cv.notify_all();
        continue;
      }
      case Call::Kind::kDone:
        call->noticed = true;
        break;
      case Call::Kind::kProgress:
        if (call->stage == Call::Stage::kRequested) {
          // A request that never started (the server is stopping) gets no
          // done notice.
          if (!ok) {
            delete call;
            continue;
          }
          if (!shut_down) {
            RequestCall();
            Dispatch(call);
            continue;
          }
          call->stage = Call::Stage::kAnswering;
          call->finished = true;
          break;
        }
        if (call->stage == Call::Stage::kReading && shut_down) {
          call->stage = Call::Stage::kAnswering;
          call->finished = true;
          break;
        }
        if (call->stage == Call::Stage::kReading) {
          call->stage = Call::Stage::kAnswering;
          if (!ok) {
            call->stream.Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"),
                                &call->progress);
          } else if (call->unary->may_block) {
            if (!workers_->Run([this, call] { Answer(call); })) Refuse(call);
          } else {
            Answer(call);
          }
          continue;
        }
        call->finished = true;
        break;
    }
    if (call->finished && call->noticed) End(call);
  }
}

void GRPCQueueServer::Dispatch(Call* call) {
  const std::string method = call->context.method();
  if (auto unary = unary_.find(method); unary != unary_.end()) {
    call->unary = &unary->second;
    call->stage = Call::Stage::kReading;
    call->stream.Read(&call->request, &call->progress);
    return;
  }
  call->stage = Call::Stage::kAnswering;
  if (auto queued = queue_streams_.find(method); queued != queue_streams_.end()) {
    call->queued = &queued->second;
    call->queue_stream = std::make_shared<QueueStream>(call);
    if (!call->queued->on_start(call->queue_stream)) {
      call->queue_stream->Close();
      call->stream.Finish(grpc::Status::OK, &call->progress);
      return;
    }
    call->stream.Read(&call->message, &call->read);
    return;
  }
  if (auto streamed = streams_.find(method); streamed != streams_.end()) {
    const GRPCStreamMethod* m = &streamed->second;
    const bool started = workers_->Run([call, m] {
      Stream stream(call);
      call->stream.Finish(m->handler(&stream), &call->progress);
    });
    if (!started) Refuse(call);
    return;
  }
  call->stream.Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""), &call->progress);
}

void GRPCQueueServer::QueueStreamRead(Call* call, bool ok, bool shut_down) {
  if (ok && !shut_down && call->queued->on_message(call->queue_stream.get(), &call->message)) {
    call->stream.Read(&call->message, &call->read);
    return;
  }
  call->queued->on_end(call->queue_stream.get());
  if (call->queue_stream->Close()) EndQueueStream(call, shut_down);
}

void GRPCQueueServer::EndQueueStream(Call* call, bool shut_down) {
  if (shut_down) {
    call->finished = true;
    return;
  }
  call->stream.Finish(grpc::Status::OK, &call->progress);
}

void GRPCQueueServer::Refuse(Call* call) {
  call->stream.Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the server is stopping"),
                      &call->progress);
}

void GRPCQueueServer::Answer(Call* call) {
  DeferredWork deferred;
  grpc::Status status = call->unary->handler(&call->context, &call->request, &call->response);
  call->after_answer = deferred.Take();
  if (status.ok()) {
    call->stream.WriteAndFinish(call->response, grpc::WriteOptions(), status, &call->progress);
  } else {
    call->stream.Finish(status, &call->progress);
  }
}

void GRPCQueueServer::End(Call* call) {
  std::function<void()> work = std::move(call->after_answer);
  delete call;
  if (!work) return;
  // The work runs once, wherever it runs; the job only shares it.
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  if (!workers_->Run([shared] { (*shared)(); })) (*shared)();
}

void GRPCQueueServer::Workers::Close() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_all();
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

bool GRPCQueueServer::Workers::Run(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (quit_) return false;
  jobs_.push_back(std::move(job));
  // Every queued job needs a waiting worker; one more is started when the
  // waiting ones are all spoken for.
  if (static_cast<size_t>(idle_) >= jobs_.size()) {
    cv_.notify_one();
  } else {
    threads_.emplace_back(&Workers::Work, this);
  }
  return true;
}

void GRPCQueueServer::Workers::Work() {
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
