// Protocol version negotiation between the host's announced versions and
// the plugin sets on offer.
#ifndef ZV_PELLIX_NEGOTIATE_H_
#define ZV_PELLIX_NEGOTIATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "pellix/serve_config.h"

namespace zv::pellix {

struct Negotiated {
  int version = 0;
  std::string protocol;  // "grpc" or "netrpc"
  PluginSet plugins;
  // One message per unparsable piece of the host's list, in order:
  // "server sent invalid plugin version %q".
  std::vector<std::string> invalid_pieces;
};

// `client_versions` is the value of PLUGIN_PROTOCOL_VERSIONS (empty when
// unset). The highest offered version the host also announced wins; when
// none matches, the lowest offered version does.
Negotiated NegotiateVersion(std::string_view client_versions, const ServeConfig& config);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_NEGOTIATE_H_
