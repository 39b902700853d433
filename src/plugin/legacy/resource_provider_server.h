// ResourceProviderServer: the legacy provider service.
//
// Served under "Plugin" on a brokered connection after the host dispensed
// "provider" over protocol 4. Every call "Plugin.<Operation>" is forwarded
// unchanged to the ResourceProvider; an error the operation returns travels
// back as the reply's Error (a BasicError holding its message), never as a
// failure of the call itself. "Plugin.Input" dials the host's input service
// through the broker and hands the provider a proxy to it.
//
// Holds no state of its own: concurrent calls go straight through.
#ifndef ZV_PLUGIN_LEGACY_RESOURCE_PROVIDER_SERVER_H_
#define ZV_PLUGIN_LEGACY_RESOURCE_PROVIDER_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "objrpc/records.h"
#include "objrpc/rpc_server.h"
#include "pellix/mux_broker.h"
#include "pellix/plugin.h"
#include "pellix/rpc_service.h"
#include "zorvane/resource_provider.h"

namespace zv::plugin {

class ResourceProviderServer : public pellix::RPCService {
 public:
  // `broker` must outlive every call (it is the connection's).
  ResourceProviderServer(pellix::MuxBroker* broker,
                         std::shared_ptr<zorvane::ResourceProvider> provider)
      : broker_(broker), provider_(std::move(provider)) {}

  Status RegisterRPC(objrpc::ObjRpcServer& server, const std::string& name) override;

  pellix::MuxBroker* Broker() const { return broker_; }
  const std::shared_ptr<zorvane::ResourceProvider>& Provider() const { return provider_; }

  // The calls, by the operation they forward to.
  objrpc::WireResourceProviderStopResponse Stop();
  objrpc::WireResourceProviderGetSchemaResponse GetSchema(
      const objrpc::WireResourceProviderGetSchemaArgs& args);
  objrpc::WireResourceProviderInputResponse Input(
      const objrpc::WireResourceProviderInputArgs& args);
  objrpc::WireResourceProviderValidateResponse Validate(
      const objrpc::WireResourceProviderValidateArgs& args);
  objrpc::WireResourceProviderValidateResourceResponse ValidateResource(
      const objrpc::WireResourceProviderValidateResourceArgs& args);
  objrpc::WireResourceProviderConfigureResponse Configure(
      const objrpc::WireResourceConfig& config);
  objrpc::WireResourceProviderApplyResponse Apply(
      const objrpc::WireResourceProviderApplyArgs& args);
  objrpc::WireResourceProviderDiffResponse Diff(const objrpc::WireResourceProviderDiffArgs& args);
  objrpc::WireResourceProviderRefreshResponse Refresh(
      const objrpc::WireResourceProviderRefreshArgs& args);
  objrpc::WireResourceProviderImportStateResponse ImportState(
      const objrpc::WireResourceProviderImportStateArgs& args);
  std::vector<objrpc::WireResourceType> Resources();
  objrpc::WireResourceProviderValidateResourceResponse ValidateDataSource(
      const objrpc::WireResourceProviderValidateResourceArgs& args);
  objrpc::WireResourceProviderReadDataDiffResponse ReadDataDiff(
      const objrpc::WireResourceProviderReadDataDiffArgs& args);
  objrpc::WireResourceProviderReadDataApplyResponse ReadDataApply(
      const objrpc::WireResourceProviderReadDataApplyArgs& args);
  std::vector<objrpc::WireDataSource> DataSources();

 private:
  pellix::MuxBroker* const broker_;
  const std::shared_ptr<zorvane::ResourceProvider> provider_;
};

// How an error crosses the RPC: its message, or nothing on success.
objrpc::OptError BasicError(const Status& status);

// A ResourceProviderServer holding `broker` and `provider`, as the object
// the protocol-4 "provider" record serves (plugin/plugins.cc).
Result<std::shared_ptr<pellix::RPCObject>> NewResourceProviderServer(
    pellix::MuxBroker* broker, std::shared_ptr<zorvane::ResourceProvider> provider);

}  // namespace zv::plugin

#endif  // ZV_PLUGIN_LEGACY_RESOURCE_PROVIDER_SERVER_H_
