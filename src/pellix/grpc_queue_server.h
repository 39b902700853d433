// GRPCQueueServer: the methods of the plugin's gRPC server, served on one
// completion queue by a thread of its own.
//
// The synchronous server hands every call from the thread that polled it
// to another that runs the handler, waking threads and switching between
// them on each call; here the queue's one thread polls, reads the request,
// runs a short unary handler itself and sends the answer. A unary method
// that may block (one that waits on the network, possibly for minutes) and
// every stream method run on a worker instead, so that the queue's thread
// stays free for the other calls and for the notices that calls were
// cancelled: there are as many workers as such calls ever ran at once,
// started only when none was idle. A stream that lasts as long as its
// connection and only now and then carries a message (the host's broker
// stream) is served on the queue's thread instead, holding no worker while
// it waits. With every method served here, the server needs no
// synchronous pollers at all.
//
// The methods are matched by their full name ("/package.Service/Method");
// a call to any other method not served otherwise answers UNIMPLEMENTED.
//
// Thread safety: Register, Start and Stop are called once each, in this
// order, from the thread that owns the server. Handlers run concurrently
// (each call on one thread); a queue-served stream's callbacks run on the
// queue's thread.
#ifndef ZV_PELLIX_GRPC_QUEUE_SERVER_H_
#define ZV_PELLIX_GRPC_QUEUE_SERVER_H_

#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
// The serialization of protobuf messages.
#include <grpcpp/impl/codegen/proto_utils.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::pellix {

struct GRPCUnaryMethod {
  // `request` may be consumed.
  using Handler = std::function<grpc::Status(grpc::ServerContext* context,
                                             grpc::ByteBuffer* request,
                                             grpc::ByteBuffer* response)>;
  std::string name;  // "/package.Service/Method"
  // Decodes the request, answers it and encodes the answer. The context's
  // IsCancelled turns true once the host has cancelled the call (or its
  // deadline passed), as seen by the queue's thread; a handler that does
  // not block never sees it change.
  Handler handler;
  // Runs on a worker rather than on the queue's thread.
  bool may_block = true;
};

// A unary method whose handler takes and gives messages of type Request and
// Response.
template <class Request, class Response>
GRPCUnaryMethod TypedUnaryMethod(
    std::string name,
    std::function<grpc::Status(grpc::ServerContext*, const Request&, Response*)> run,
    bool may_block) {
  auto handler = [run = std::move(run)](grpc::ServerContext* context, grpc::ByteBuffer* in,
                                        grpc::ByteBuffer* out) -> grpc::Status {
    Request request;
    grpc::Status s = grpc::SerializationTraits<Request>::Deserialize(in, &request);
    if (!s.ok()) return s;
    Response response;
    s = run(context, request, &response);
    if (!s.ok()) return s;
    bool own_buffer;
    return grpc::SerializationTraits<Response>::Serialize(response, out, &own_buffer);
  };
  return {std::move(name), std::move(handler), may_block};
}

// What writes to the client of a stream call.
class GRPCStreamWriter {
 public:
  virtual ~GRPCStreamWriter() = default;
  // Waits until `message` is sent; false once the call has ended.
  virtual bool Write(const grpc::ByteBuffer& message) = 0;

  template <class T>
  bool WriteMessage(const T& message) {
    grpc::ByteBuffer buffer;
    bool own_buffer;
    return grpc::SerializationTraits<T>::Serialize(message, &buffer, &own_buffer).ok() &&
           Write(buffer);
  }
};

// The call of a stream method, as its handler sees it on its worker.
class GRPCServerStream : public GRPCStreamWriter {
 public:
  virtual grpc::ServerContext* context() = 0;
  // Waits for the client's next message; false once the client has sent
  // its last one or the call has ended. One Read at a time.
  virtual bool Read(grpc::ByteBuffer* message) = 0;
  // One Write at a time, alongside one Read.
  bool Write(const grpc::ByteBuffer& message) override = 0;

  template <class T>
  bool ReadMessage(T* message) {
    grpc::ByteBuffer buffer;
    return Read(&buffer) && grpc::SerializationTraits<T>::Deserialize(&buffer, message).ok();
  }
};

// A method whose requests, answers or both are streams. Its handler runs on
// a worker and ends the call with the status it returns.
struct GRPCStreamMethod {
  std::string name;  // "/package.Service/Method"
  std::function<grpc::Status(GRPCServerStream* stream)> handler;
};

// The call of a stream method served on the queue's thread, as the threads
// that write to its client see it. It may be kept past the call's end;
// writing then fails. Write may be called from any thread but the queue's,
// by several at once (the writes are taken one at a time).
class GRPCQueueStream : public GRPCStreamWriter {
 public:
  // Cancels the call; its end follows on the queue's thread.
  virtual void Cancel() = 0;
};

// A stream method that holds no thread while it waits for the client: the
// queue's thread hands each message the client sends to the method, and
// other threads write to the client. Every callback runs on the queue's
// thread and must not block. The call ends with an OK status once no
// write is under way.
struct GRPCQueueStreamMethod {
  std::string name;  // "/package.Service/Method"
  // The call has begun; false ends it at once (and on_end is not called).
  std::function<bool(const std::shared_ptr<GRPCQueueStream>& stream)> on_start;
  // A message from the client; false ends the call.
  std::function<bool(GRPCQueueStream* stream, grpc::ByteBuffer* message)> on_message;
  // The call is ending: its client has sent its last message, it was
  // cancelled, on_message ended it or the server is stopping. Writes fail
  // from now on.
  std::function<void(GRPCQueueStream* stream)> on_end;
};

class GRPCQueueServer {
 public:
  GRPCQueueServer(std::vector<GRPCUnaryMethod> unary, std::vector<GRPCStreamMethod> streams,
                  std::vector<GRPCQueueStreamMethod> queue_streams = {});
  // Stop, if Start was called and Stop was not.
  ~GRPCQueueServer();
  GRPCQueueServer(const GRPCQueueServer&) = delete;
  GRPCQueueServer& operator=(const GRPCQueueServer&) = delete;

  // Before the server is built: takes every call no other service serves,
  // on a completion queue of its own.
  void Register(grpc::ServerBuilder* builder);
  // Once the server is started: starts the queue's thread.
  void Start();
  // Once the server's Shutdown has returned: waits for the workers' calls
  // to return, then drains the queue and joins its thread.
  void Stop();

 private:
  struct Call;
  class Stream;
  class QueueStream;
  // Runs jobs on threads that are started only when every one is busy.
  class Workers {
   public:
    ~Workers() { Close(); }
    // Runs `job` on a worker; false once Close has begun (the job is then
    // not run).
    bool Run(std::function<void()> job);
    // Finishes the queued jobs, then joins every worker. Idempotent.
    void Close();

   private:
    void Work();
    std::mutex mu_;  // guards jobs_, idle_, quit_, threads_
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0;  // workers waiting for a job
    bool quit_ = false;
    std::vector<std::thread> threads_;  // joined by the destructor
  };

  void RequestCall();
  void Poll();
  // Ends the call on the queue's thread: its handler cannot run any more.
  void Refuse(Call* call);
  // Where a call goes once it has arrived.
  void Dispatch(Call* call);
  // Runs the call's handler and queues its answer.
  void Answer(Call* call);
  // Deletes a call that is over, and hands what its handler left for later
  // (see DeferredWork) to a worker.
  void End(Call* call);
  void RunStream(Call* call);
  // A queue-served stream's read came back; false when the call is over.
  void QueueStreamRead(Call* call, bool ok, bool shut_down);
  // Ends a queue-served stream's call, once no write is under way: it is
  // finished, or only marked finished when the queue is shut down.
  void EndQueueStream(Call* call, bool shut_down);

  std::map<std::string, GRPCUnaryMethod, std::less<>> unary_;
  std::map<std::string, GRPCStreamMethod, std::less<>> streams_;
  std::map<std::string, GRPCQueueStreamMethod, std::less<>> queue_streams_;
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::unique_ptr<Workers> workers_;
  // Set by Stop once the workers are joined; the queue's thread, and only
  // it, shuts the queue down when the alarm comes back, so that it never
  // starts an operation on a queue that is shut down.
  grpc::Alarm stop_alarm_;
  std::thread thread_;  // runs Poll; joined by Stop
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_GRPC_QUEUE_SERVER_H_
