// GRPCServer: the protocol-5 ("grpc") transport.
//
// Init builds one gRPC server on the listener's path with the health,
// broker and controller services and the services of the plugin set. The
// server serves on threads of its own, so Serve returns at once; once the
// server is asked to stop (the host's Shutdown call, or StopServing) a
// thread of its own stops it and raises the done signal. The host's Shutdown first calls
// the params' on_host_shutdown, which lets the process end even when a call
// never returns.
#ifndef ZV_PELLIX_GRPC_SERVER_H_
#define ZV_PELLIX_GRPC_SERVER_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pellix/grpc_broker.h"
#include "pellix/grpc_controller.grpc.pb.h"
#include "pellix/grpc_server_factory.h"
#include "pellix/grpc_queue_server.h"
#include "pellix/health_service.h"
#include "pellix/server_protocol.h"

namespace zv::pellix {

class GRPCServer final : public ServerProtocol {
 public:
  GRPCServer(ServerProtocolParams params, GRPCServerFactory factory);
  // Stops the server at once and waits for it.
  ~GRPCServer() override;

  std::string Config() const override;
  Status Init() override;
  void Serve(Listener* listener) override;

  // Immediate stop: the listener and every connection close and calls in
  // flight are cancelled without waiting for them. Returns at once; the
  // stopping thread does the stopping, so that this is safe to call from
  // inside a call.
  void Stop();
  // Stops accepting and lets calls in flight finish.
  void GracefulStop();
  // Closes the broker (ending the host's broker stream) and stops
  // accepting; calls still in flight after `grace` are cancelled. The
  // first of the three stops to be asked for is the one taken.
  void StopServing(std::chrono::milliseconds grace) override;

  GRPCBroker* broker() { return broker_.get(); }

 private:
  // Registers the plugins' services on `builder` and adds their unary
  // methods to `unary`.
  Status RegisterPlugins(grpc::ServerBuilder* builder, std::vector<GRPCUnaryMethod>* unary);
  // "plugin.GRPCController/Shutdown": lets the host end the process.
  GRPCUnaryMethod ShutdownMethod();

  ServerProtocolParams params_;
  GRPCServerFactory factory_;

  std::unique_ptr<GRPCBrokerServer> broker_server_;
  std::unique_ptr<GRPCBroker> broker_;
  // The health, broker and controller methods and the plugins' unary
  // methods.
  std::unique_ptr<GRPCQueueServer> queue_;
  std::unique_ptr<grpc::Server> server_;

  // Stops at `deadline`, or gracefully (waiting for every call) when unset.
  void RequestStop(std::optional<std::chrono::system_clock::time_point> deadline);
  // Starts the stopping thread once Serve was called and a stop asked for.
  void StartStopping();  // needs mu_
  // Shuts the server down, waits for it and raises the done signal.
  void StopAndWait(std::optional<std::chrono::system_clock::time_point> deadline,
                   Listener* listener);

  std::mutex mu_;  // guards stop_, deadline_, listener_, stopping_
  bool stop_ = false;
  std::optional<std::chrono::system_clock::time_point> deadline_;
  Listener* listener_ = nullptr;  // set by Serve
  std::thread stopping_;  // runs StopAndWait; joined by the destructor
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_GRPC_SERVER_H_
