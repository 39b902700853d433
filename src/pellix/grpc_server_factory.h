// The factory a gRPC transport gets its server builder from.
#ifndef ZV_PELLIX_GRPC_SERVER_FACTORY_H_
#define ZV_PELLIX_GRPC_SERVER_FACTORY_H_

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <functional>
#include <memory>
#include <string>

namespace zv::pellix {

// The server options: where to listen, and the transport credentials (TLS,
// or insecure).
struct GRPCServerOptions {
  std::string address;  // a gRPC address, "unix:/path"
  std::shared_ptr<grpc::ServerCredentials> credentials;
};

// Returns a builder set up with exactly `options`; the caller registers its
// services and starts it.
using GRPCServerFactory =
    std::function<std::unique_ptr<grpc::ServerBuilder>(const GRPCServerOptions&)>;

// A plain builder with the listening address and credentials and nothing
// else, so that gRPC's defaults hold (4 MiB received messages at most).
std::unique_ptr<grpc::ServerBuilder> DefaultGRPCServer(const GRPCServerOptions& options);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_GRPC_SERVER_FACTORY_H_
