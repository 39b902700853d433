#include "plugin/plugins.h"

#include <grpcpp/grpcpp.h>

#include "plugin/legacy/resource_provider_server.h"

namespace zv::plugin {

namespace {

Status UnknownPlugin(const char* name) {
  return Status::Error(std::string("unknown plugin type: ") + name);
}

}  // namespace

Result<std::shared_ptr<pellix::RPCObject>> ResourceProviderPlugin::Server(
    pellix::MuxBroker* broker) {
  if (!ResourceProvider) return UnknownPlugin("provider");
  return NewResourceProviderServer(broker, ResourceProvider());
}

Result<std::shared_ptr<pellix::RPCObject>> ResourceProvisionerPlugin::Server(pellix::MuxBroker*) {
  return UnknownPlugin("provisioner");
}

Status GRPCProviderPlugin::GRPCServer(pellix::GRPCBroker*, grpc::ServerBuilder* builder) {
  if (!GRPCProvider) return UnknownPlugin("provider");
  service_ = GRPCProvider();
  if (!service_) return Status::Error("the provider factory returned no service");
  builder->RegisterService(service_.get());
  return Status::Ok();
}

Status GRPCProvisionerPlugin::GRPCServer(pellix::GRPCBroker*, grpc::ServerBuilder* builder) {
  if (!GRPCProvisioner) return UnknownPlugin("provisioner");
  service_ = GRPCProvisioner();
  if (!service_) return Status::Error("the provisioner factory returned no service");
  builder->RegisterService(service_.get());
  return Status::Ok();
}

}  // namespace zv::plugin
