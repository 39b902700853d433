/*
 * Turns the factories held by the plugin records into objects that can be served. The protocol-4
 * provider record runs its factory on each Server call and wraps the result. The protocol-5
 * records run theirs in GRPCServer and keep the service in service_; the provider's is then
 * exposed as a list of unary methods, while the provisioner's is registered on the builder. A
 * missing factory gives an unknown-plugin error.
 */
#include "plugin/plugins.h"

#include <grpcpp/grpcpp.h>

#include "plugin/legacy/resource_provider_server.h"

namespace zv::plugin {

namespace {

Status UnknownPlugin(const char* name) {
  return Status::Error(std::string("unknown plugin type: ") + name);
}

using ProviderService = zvplugin5::Provider::Service;

// The provider's method `name`, answered by the service's handler `run`.
template <class Request, class Response>
pellix::GRPCUnaryMethod ProviderMethod(
    std::shared_ptr<ProviderService> service, const char* name,
    grpc::Status (ProviderService::*run)(grpc::ServerContext*, const Request*, Response*),
    bool may_block) {
  // The path is the service prefix plus the name, for example "/zvplugin5.Provider/GetSchema". The
  // lambda holds a shared pointer, which keeps the service alive as long as the method exists, and
  // calling through the member pointer still reaches the derived class's override.
  return pellix::TypedUnaryMethod<Request, Response>(
      std::string("/zvplugin5.Provider/") + name,
      [service = std::move(service), run](grpc::ServerContext* context, const Request& request,
                                          Response* response) {
        return ((*service).*run)(context, &request, response);
      },
      may_block);
}

}  // namespace

Result<std::shared_ptr<pellix::RPCObject>> ResourceProviderPlugin::Server(
    pellix::MuxBroker* broker) {
  // Tests whether a factory was given, not what it makes; a null provider from the factory is
  // rejected by NewResourceProviderServer.
  if (!ResourceProvider) return UnknownPlugin("provider");
  return NewResourceProviderServer(broker, ResourceProvider());
}

Result<std::shared_ptr<pellix::RPCObject>> ResourceProvisionerPlugin::Server(pellix::MuxBroker*) {
  // Answers without looking at the factory, so setting one changes nothing.
  return UnknownPlugin("provisioner");
}

Status GRPCProviderPlugin::GRPCServer(pellix::GRPCBroker*, grpc::ServerBuilder* builder) {
  if (!GRPCProvider) return UnknownPlugin("provider");
  service_ = GRPCProvider();
  if (!service_) return Status::Error("the provider factory returned no service");
  // Served through UnaryMethods instead.
  (void)builder;
  return Status::Ok();
}

std::vector<pellix::GRPCUnaryMethod> GRPCProviderPlugin::UnaryMethods() {
  // The calls that only compute (schemas, validation, upgrades, plans) and
  // the stop, which only cancels, are answered on the queue's thread; those
  // that talk to the server may wait on it for minutes.
  constexpr bool kComputes = false, kTalks = true;
  // GRPCServer has to have succeeded first: each entry copies this pointer, and a null one would
  // be dereferenced when a call arrives.
  const std::shared_ptr<ProviderService>& s = service_;
  return {
      ProviderMethod(s, "GetSchema", &ProviderService::GetSchema, kComputes),
      ProviderMethod(s, "PrepareProviderConfig", &ProviderService::PrepareProviderConfig,
                     kComputes),
      ProviderMethod(s, "ValidateResourceTypeConfig",
                     &ProviderService::ValidateResourceTypeConfig, kComputes),
      ProviderMethod(s, "ValidateDataSourceConfig", &ProviderService::ValidateDataSourceConfig,
                     kComputes),
      ProviderMethod(s, "UpgradeResourceState", &ProviderService::UpgradeResourceState,
                     kComputes),
      ProviderMethod(s, "Configure", &ProviderService::Configure, kTalks),
      ProviderMethod(s, "ReadResource", &ProviderService::ReadResource, kTalks),
      ProviderMethod(s, "PlanResourceChange", &ProviderService::PlanResourceChange, kComputes),
      ProviderMethod(s, "ApplyResourceChange", &ProviderService::ApplyResourceChange, kTalks),
      ProviderMethod(s, "ImportResourceState", &ProviderService::ImportResourceState, kTalks),
      ProviderMethod(s, "ReadDataSource", &ProviderService::ReadDataSource, kTalks),
      ProviderMethod(s, "Stop", &ProviderService::Stop, kComputes),
  };
}

Status GRPCProvisionerPlugin::GRPCServer(pellix::GRPCBroker*, grpc::ServerBuilder* builder) {
  if (!GRPCProvisioner) return UnknownPlugin("provisioner");
  service_ = GRPCProvisioner();
  if (!service_) return Status::Error("the provisioner factory returned no service");
  // The builder takes a raw pointer and does not own the service, so service_ has to keep it alive
  // while the server runs.
  builder->RegisterService(service_.get());
  return Status::Ok();
}

}  // namespace zv::plugin
