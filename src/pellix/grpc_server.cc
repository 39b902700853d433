#include "pellix/grpc_server.h"

#include "dyn/text.h"

namespace zv::pellix {

std::unique_ptr<grpc::ServerBuilder> DefaultGRPCServer(const GRPCServerOptions& options) {
  auto builder = std::make_unique<grpc::ServerBuilder>();
  builder->AddListeningPort(options.address, options.credentials);
  // The host keeps several calls in flight at once. With gRPC's default of
  // at most two idle pollers, every burst of calls starts threads and ends
  // them again when the burst is over; keeping enough pollers for a typical
  // host's parallelism avoids a thread start per call.
  builder->SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 4);
  builder->SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, 16);
  return builder;
}

GRPCServer::GRPCServer(ServerProtocolParams params, GRPCServerFactory factory)
    : params_(std::move(params)), factory_(std::move(factory)) {}

GRPCServer::~GRPCServer() {
  {
    // No stopping thread starts after this.
    std::lock_guard<std::mutex> lock(mu_);
    listener_ = nullptr;
  }
  if (stopping_.joinable()) stopping_.join();
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
  if (broker_) (void)broker_->Close();
  if (server_) server_->Wait();
  if (queue_) queue_->Stop();
}

std::string GRPCServer::Config() const {
  // Nothing fills these: the output pipes are not forwarded under gRPC.
  return "{\"stdout_addr\":\"\",\"stderr_addr\":\"\"}\n";
}

Status GRPCServer::RegisterPlugins(grpc::ServerBuilder* builder,
                                   std::vector<GRPCUnaryMethod>* unary) {
  for (const auto& [name, object] : params_.plugins) {
    auto* grpc_plugin = dynamic_cast<GRPCPlugin*>(object.get());
    if (grpc_plugin == nullptr)
      return Status::Error(QuoteText(name) + " is not a GRPC-compatible plugin");
    Status s = grpc_plugin->GRPCServer(broker_.get(), builder);
    if (!s.ok())
      return Status::Error("error registering " + QuoteText(name) + ": " + s.message());
    for (GRPCUnaryMethod& m : grpc_plugin->UnaryMethods()) unary->push_back(std::move(m));
  }
  return Status::Ok();
}

GRPCUnaryMethod GRPCServer::ShutdownMethod() {
  // Answered on the queue's thread: it only begins the end.
  return TypedUnaryMethod<plugin::Empty, plugin::Empty>(
      "/plugin.GRPCController/Shutdown",
      [this](grpc::ServerContext*, const plugin::Empty&, plugin::Empty*) {
        if (params_.on_host_shutdown) params_.on_host_shutdown();
        Stop();
        return grpc::Status::OK;
      },
      /*may_block=*/false);
}

Status GRPCServer::Init() {
  std::shared_ptr<grpc::ServerCredentials> creds =
      params_.tls ? ServerCredentials(*params_.tls) : grpc::InsecureServerCredentials();
  std::unique_ptr<grpc::ServerBuilder> builder =
      factory_({"unix:" + params_.listener->path(), creds});

  broker_server_ = std::make_unique<GRPCBrokerServer>();
  broker_ = std::make_unique<GRPCBroker>(broker_server_.get(), params_.tls, params_.broker_wait);
  std::vector<GRPCUnaryMethod> unary{HealthCheckMethod(), ShutdownMethod()};
  ZV_RETURN_IF_ERROR(RegisterPlugins(builder.get(), &unary));
  // Everything of ours is served on the one queue; the synchronous server
  // runs only for services a plugin registers on the builder itself.
  queue_ = std::make_unique<GRPCQueueServer>(
      std::move(unary), std::vector{HealthWatchMethod()}, std::vector{broker_server_->Method()});
  queue_->Register(builder.get());

  // gRPC binds the socket itself (it cannot adopt one), under the private
  // file-creation mask.
  Status bound = params_.listener->BindPrivately([&]() -> Status {
    server_ = builder->BuildAndStart();
    return server_ ? Status::Ok()
                   : Status::Error("cannot listen on " + params_.listener->path());
  });
  if (!bound.ok()) {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
    return bound;
  }
  if (queue_) queue_->Start();
  return Status::Ok();
}

void GRPCServer::Serve(Listener* listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = listener;
  StartStopping();
}

void GRPCServer::StartStopping() {
  if (!stop_ || listener_ == nullptr || stopping_.joinable()) return;
  stopping_ = std::thread(&GRPCServer::StopAndWait, this, deadline_, listener_);
}

void GRPCServer::StopAndWait(std::optional<std::chrono::system_clock::time_point> deadline,
                             Listener* listener) {
  // Either form refuses new calls at once and returns only when every
  // handler has returned.
  if (deadline) {
    server_->Shutdown(*deadline);
  } else {
    server_->Shutdown();
  }
  server_->Wait();
  if (queue_) queue_->Stop();
  // The server has stopped; removing the socket file is best effort.
  (void)listener->Close();
  params_.done->Raise();
}

void GRPCServer::Stop() { RequestStop(std::chrono::system_clock::now()); }

void GRPCServer::GracefulStop() { RequestStop(std::nullopt); }

void GRPCServer::StopServing(std::chrono::milliseconds grace) {
  // The host's broker stream lasts as long as its connection; closing the
  // broker ends it, so that it does not hold the stop for the whole grace.
  if (broker_) (void)broker_->Close();
  RequestStop(std::chrono::system_clock::now() + grace);
}

void GRPCServer::RequestStop(std::optional<std::chrono::system_clock::time_point> deadline) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stop_) return;
  stop_ = true;
  deadline_ = deadline;
  StartStopping();
}

}  // namespace zv::pellix
