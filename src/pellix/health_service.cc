#include "pellix/health_service.h"

#include <chrono>
#include <thread>

#include "pellix/grpc_health.pb.h"

namespace zv::pellix {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

// How often a held Watch stream looks whether it has ended.
constexpr std::chrono::milliseconds kWatchPoll{100};

}  // namespace

GRPCUnaryMethod HealthCheckMethod() {
  return TypedUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
      "/grpc.health.v1.Health/Check",
      [](grpc::ServerContext*, const HealthCheckRequest& request,
         HealthCheckResponse* response) {
        if (!Known(request.service()))
          return grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown");
        response->set_status(HealthCheckResponse::SERVING);
        return grpc::Status::OK;
      },
      /*may_block=*/false);
}

GRPCStreamMethod HealthWatchMethod() {
  return {"/grpc.health.v1.Health/Watch", [](GRPCServerStream* stream) {
            HealthCheckRequest request;
            if (!stream->ReadMessage(&request))
              return grpc::Status(grpc::StatusCode::INTERNAL, "no request message");
            HealthCheckResponse response;
            response.set_status(Known(request.service())
                                    ? HealthCheckResponse::SERVING
                                    : HealthCheckResponse::SERVICE_UNKNOWN);
            if (!stream->WriteMessage(response)) return grpc::Status::OK;
            // The status never changes while the server runs; the stream
            // ends with the call (the client going, or the server's stop
            // cancelling it).
            while (!stream->context()->IsCancelled()) std::this_thread::sleep_for(kWatchPoll);
            return grpc::Status(grpc::StatusCode::CANCELLED, "health watch ended");
          }};
}

}  // namespace zv::pellix
