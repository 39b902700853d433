/*
 * Defines NewResourceProviderServer to ignore both arguments and return an error instead of an
 * object.
 */
#include "plugin/legacy_provider_server.h"

namespace zv::plugin {

Result<std::shared_ptr<pellix::RPCObject>> NewResourceProviderServer(
    pellix::MuxBroker*, std::shared_ptr<zorvane::ResourceProvider>) {
  return Status::Error("the legacy provider service is not available");
}

}  // namespace zv::plugin
