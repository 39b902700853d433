/*
 * Chooses the plugin set to serve by parsing the host's comma-separated versions and walking the
 * offered sets from the highest down to the first match. Unparsable pieces are collected as
 * messages for the caller and do not stop the negotiation.
 */
#include "pellix/negotiate.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "dyn/text.h"

namespace zv::pellix {
namespace {

// Signed base-10, the whole piece, no surrounding spaces.
bool ParseVersion(std::string_view piece, int* out) {
  const char* begin = piece.data();
  const char* end = begin + piece.size();
  // from_chars accepts a minus sign but no plus, so "+5" needs its sign skipped; "5 " fails
  // because parsing stops before the end.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, *out);
  return !piece.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

Negotiated NegotiateVersion(std::string_view client_versions, const ServeConfig& config) {
  Negotiated result;
  // These defaults stand when no set is offered at all.
  result.version = static_cast<int>(config.handshake.protocol_version);
  result.protocol = std::string(kProtocolNetRPC);

  std::vector<int> client;
  if (!client_versions.empty()) {
    size_t start = 0;
    for (;;) {
      // Empty pieces count as invalid: "5," yields version 5 and one message.
      size_t comma = client_versions.find(',', start);
      std::string_view piece = client_versions.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      int v = 0;
      if (ParseVersion(piece, &v)) {
        client.push_back(v);
      } else {
        result.invalid_pieces.push_back("server sent invalid plugin version " + QuoteText(piece));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }

  VersionedPlugins offered = config.versioned_plugins;
  // The plain plugin set replaces a versioned one registered under the same number.
  if (config.plugins) offered[static_cast<int>(config.handshake.protocol_version)] = *config.plugins;

  // The map is ascending; walk it from the highest version down.
  for (auto it = offered.rbegin(); it != offered.rend(); ++it) {
    // Stored before the match test, so running out of versions leaves the lowest. With 4, 5 and 6
    // offered, a host list of "3,5" stops at 5, and "9" ends at 4.
    result.version = it->first;
    result.plugins = it->second;
    if (config.grpc_server && !it->second.empty()) {
      // The first plugin speaks for the whole set, since a set holds one kind.
      bool is_grpc =
          dynamic_cast<GRPCPlugin*>(it->second.begin()->second.get()) != nullptr;
      result.protocol = std::string(is_grpc ? kProtocolGRPC : kProtocolNetRPC);
    }
    if (std::find(client.begin(), client.end(), it->first) != client.end()) break;
  }
  return result;
}

}  // namespace zv::pellix
