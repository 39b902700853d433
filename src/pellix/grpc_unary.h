// GRPCUnaryServer: the unary methods of the plugin's services, served on one
// completion queue of the gRPC server by a thread of its own.
//
// The synchronous server hands every call from the thread that polled it
// to another that runs the handler, waking threads and switching between
// them on each call; here the queue's one thread polls, reads the request,
// runs a short handler itself and sends the answer. A method that may block
// (one that waits on the network, possibly for minutes) runs on a worker
// instead, so that the queue's thread stays free for the other calls and
// for the notices that calls were cancelled: there are as many workers as
// such calls ever ran at once, started only when none was idle.
//
// The methods are matched by their full name ("/package.Service/Method");
// a call to any other method not served otherwise answers UNIMPLEMENTED.
//
// Thread safety: Register, Start and Stop are called once each, in this
// order, from the thread that owns the server. Handlers run concurrently
// (each call on one thread).
#ifndef ZV_PELLIX_GRPC_UNARY_H_
#define ZV_PELLIX_GRPC_UNARY_H_

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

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

class GRPCUnaryServer {
 public:
  explicit GRPCUnaryServer(std::vector<GRPCUnaryMethod> methods);
  // Stop, if Start was called and Stop was not.
  ~GRPCUnaryServer();
  GRPCUnaryServer(const GRPCUnaryServer&) = delete;
  GRPCUnaryServer& operator=(const GRPCUnaryServer&) = delete;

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
  // Runs jobs on threads that are started only when every one is busy.
  class Workers {
   public:
    ~Workers();  // finishes the queued jobs, then joins every worker
    void Run(std::function<void()> job);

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
  void Answer(Call* call);

  std::map<std::string, GRPCUnaryMethod, std::less<>> methods_;
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::unique_ptr<Workers> workers_;
  std::thread thread_;  // runs Poll; joined by Stop
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_GRPC_UNARY_H_
