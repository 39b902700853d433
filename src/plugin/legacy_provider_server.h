// The hook between the protocol-4 "provider" record and the legacy provider
// service, which the legacy object RPC serves under the name "Plugin".
// Defined beside the legacy provider service (plugin/legacy/).
#ifndef ZV_PLUGIN_LEGACY_PROVIDER_SERVER_H_
#define ZV_PLUGIN_LEGACY_PROVIDER_SERVER_H_

#include <memory>

#include "base/status.h"
#include "pellix/plugin.h"
#include "zorvane/resource_provider.h"

namespace zv::plugin {

// A ResourceProviderServer holding `broker` and `provider`.
Result<std::shared_ptr<pellix::RPCObject>> NewResourceProviderServer(
    pellix::MuxBroker* broker, std::shared_ptr<zorvane::ResourceProvider> provider);

}  // namespace zv::plugin

#endif  // ZV_PLUGIN_LEGACY_PROVIDER_SERVER_H_
