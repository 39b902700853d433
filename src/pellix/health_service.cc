#include "pellix/health_service.h"

#include <chrono>
#include <thread>

namespace zv::pellix {
namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

// How often a held Watch stream looks whether it has ended; the sync API
// has no notification for it.
constexpr std::chrono::milliseconds kWatchPoll{100};

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext*,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  HealthCheckResponse* response) {
  if (!Known(request->service()))
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown");
  response->set_status(HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  HealthCheckResponse response;
  response.set_status(Known(request->service()) ? HealthCheckResponse::SERVING
                                                : HealthCheckResponse::SERVICE_UNKNOWN);
  if (!writer->Write(response)) return grpc::Status::OK;
  // The status never changes while the server runs; the stream ends with
  // the call (the client going, or the server's stop cancelling it).
  while (!context->IsCancelled()) std::this_thread::sleep_for(kWatchPoll);
  return grpc::Status(grpc::StatusCode::CANCELLED, "health watch ended");
}

}  // namespace zv::pellix
