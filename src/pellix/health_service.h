// HealthService: the standard gRPC health service of the plugin server.
//
// Served on the transport's own server, so that health checks cost no
// threads beyond the server's (gRPC's built-in health service runs on the
// callback API, which keeps a completion queue and threads of its own for
// it). The empty name and "plugin" are SERVING; Check answers NOT_FOUND
// "service name unknown" for any other name, and Watch sends
// SERVICE_UNKNOWN for it. Watch sends the status once and then holds the
// stream until the client goes or the server cancels it.
//
// Thread safety: the gRPC server calls the methods concurrently; they share
// no state that changes.
#ifndef ZV_PELLIX_HEALTH_SERVICE_H_
#define ZV_PELLIX_HEALTH_SERVICE_H_

#include "pellix/grpc_health.grpc.pb.h"

namespace zv::pellix {

class HealthService final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext* context,
                     const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;
  grpc::Status Watch(grpc::ServerContext* context,
                     const grpc::health::v1::HealthCheckRequest* request,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_HEALTH_SERVICE_H_
