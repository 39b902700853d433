// GRPCProviderServer: the "zvplugin5.Provider" service over one schema-level
// Provider.
//
// Every call decodes the request's MessagePack values against the implied
// type of the block concerned, turns them into the helper layer's flat
// records, runs the matching Provider operation and turns the result back.
// No call fails at the transport level: every failure travels as a
// diagnostic in the response, and a failing step ends the call with the
// response as it stands. Requests the host never sends (an unknown type
// name, an absent value, a wholly unknown configuration) get an error
// diagnostic too.
//
// The server holds nothing but the provider; calls run concurrently on
// gRPC's threads and share only what the provider guards itself.
#ifndef ZV_HELPER_PLUGIN_GRPC_PROVIDER_H_
#define ZV_HELPER_PLUGIN_GRPC_PROVIDER_H_

#include <memory>

#include <grpcpp/grpcpp.h>

#include "helper/schema/provider.h"
#include "zvplugin5/zvplugin5.grpc.pb.h"

namespace zv::helper_plugin {

class GRPCProviderServer final : public zvplugin5::Provider::Service {
 public:
  // Sets the provider's Proto5 option, before any call can reach it: a
  // provider is built for one server and is served in protocol 5 from here on.
  explicit GRPCProviderServer(std::shared_ptr<schema::Provider> provider);

  const std::shared_ptr<schema::Provider>& provider() const { return provider_; }

  // The methods below read nothing from the gRPC context but the call's
  // deadline and whether the host cancelled it, which cancel the server
  // requests the call makes (as Stop does); in-process callers may pass
  // null. Each always returns OK.

  grpc::Status GetSchema(grpc::ServerContext*, const zvplugin5::GetProviderSchema::Request* req,
                         zvplugin5::GetProviderSchema::Response* resp) override;
  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const zvplugin5::PrepareProviderConfig::Request* req,
                                     zvplugin5::PrepareProviderConfig::Response* resp) override;
  grpc::Status ValidateResourceTypeConfig(
      grpc::ServerContext*, const zvplugin5::ValidateResourceTypeConfig::Request* req,
      zvplugin5::ValidateResourceTypeConfig::Response* resp) override;
  grpc::Status ValidateDataSourceConfig(
      grpc::ServerContext*, const zvplugin5::ValidateDataSourceConfig::Request* req,
      zvplugin5::ValidateDataSourceConfig::Response* resp) override;
  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const zvplugin5::UpgradeResourceState::Request* req,
                                    zvplugin5::UpgradeResourceState::Response* resp) override;
  grpc::Status Configure(grpc::ServerContext*, const zvplugin5::Configure::Request* req,
                         zvplugin5::Configure::Response* resp) override;
  grpc::Status ReadResource(grpc::ServerContext*, const zvplugin5::ReadResource::Request* req,
                            zvplugin5::ReadResource::Response* resp) override;
  grpc::Status PlanResourceChange(grpc::ServerContext*,
                                  const zvplugin5::PlanResourceChange::Request* req,
                                  zvplugin5::PlanResourceChange::Response* resp) override;
  grpc::Status ApplyResourceChange(grpc::ServerContext*,
                                   const zvplugin5::ApplyResourceChange::Request* req,
                                   zvplugin5::ApplyResourceChange::Response* resp) override;
  grpc::Status ImportResourceState(grpc::ServerContext*,
                                   const zvplugin5::ImportResourceState::Request* req,
                                   zvplugin5::ImportResourceState::Response* resp) override;
  grpc::Status ReadDataSource(grpc::ServerContext*, const zvplugin5::ReadDataSource::Request* req,
                              zvplugin5::ReadDataSource::Response* resp) override;
  grpc::Status Stop(grpc::ServerContext*, const zvplugin5::Stop::Request* req,
                    zvplugin5::Stop::Response* resp) override;

 private:
  const std::shared_ptr<schema::Provider> provider_;
};

}  // namespace zv::helper_plugin

#endif  // ZV_HELPER_PLUGIN_GRPC_PROVIDER_H_
