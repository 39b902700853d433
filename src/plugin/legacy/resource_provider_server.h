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
#include "plugin/legacy/legacy_calls.h"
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
  WireResourceProviderStopResponse Stop();
  WireResourceProviderGetSchemaResponse GetSchema(const WireResourceProviderGetSchemaArgs& args);
  WireResourceProviderInputResponse Input(const WireResourceProviderInputArgs& args);
  WireResourceProviderValidateResponse Validate(const WireResourceProviderValidateArgs& args);
  WireResourceProviderValidateResourceResponse ValidateResource(
      const WireResourceProviderValidateResourceArgs& args);
  WireResourceProviderConfigureResponse Configure(
      const std::shared_ptr<zorvane::ResourceConfig>& config);
  WireResourceProviderApplyResponse Apply(const WireResourceProviderApplyArgs& args);
  WireResourceProviderDiffResponse Diff(const WireResourceProviderDiffArgs& args);
  WireResourceProviderRefreshResponse Refresh(const WireResourceProviderRefreshArgs& args);
  WireResourceProviderImportStateResponse ImportState(
      const WireResourceProviderImportStateArgs& args);
  std::vector<zorvane::ResourceType> Resources();
  WireResourceProviderValidateResourceResponse ValidateDataSource(
      const WireResourceProviderValidateResourceArgs& args);
  WireResourceProviderReadDataDiffResponse ReadDataDiff(
      const WireResourceProviderReadDataDiffArgs& args);
  WireResourceProviderReadDataApplyResponse ReadDataApply(
      const WireResourceProviderReadDataApplyArgs& args);
  std::vector<zorvane::DataSource> DataSources();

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
