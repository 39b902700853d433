// The standard gRPC health service of the plugin server, as methods of its
// queue server (pellix/grpc_queue_server.h), so that health checks cost no
// threads beyond the queue's (gRPC's built-in health service runs on the
// callback API, which keeps a completion queue and threads of its own).
//
// The empty name and "plugin" are SERVING. Check answers NOT_FOUND
// "service name unknown" for any other name; Watch sends SERVICE_UNKNOWN
// for it. Watch sends the status once and then holds the stream until the
// client goes or the server cancels it.
#ifndef ZV_PELLIX_HEALTH_SERVICE_H_
#define ZV_PELLIX_HEALTH_SERVICE_H_

#include "pellix/grpc_queue_server.h"

namespace zv::pellix {

// Answered on the queue's thread.
GRPCUnaryMethod HealthCheckMethod();
GRPCStreamMethod HealthWatchMethod();

}  // namespace zv::pellix

#endif  // ZV_PELLIX_HEALTH_SERVICE_H_
