// The settings both sides of the launch handshake agree on.
#ifndef ZV_PELLIX_HANDSHAKE_H_
#define ZV_PELLIX_HANDSHAKE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::pellix {

// The version of the handshake line itself (its first field).
constexpr int kCoreProtocolVersion = 1;

// The launch proof: the host sets this variable to this value. It is not a
// secret; it only keeps people from starting the plugin by hand.
inline constexpr std::string_view kMagicCookieKey = "ZV_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "20911c360f33a2f5e21c7b42544869caa09c709529ad88deb9adbd209ae42515";

// The legacy application protocol: the starting and fallback version.
constexpr uint32_t kLegacyProtocolVersion = 4;

// The conventional name of the local machine: the subject of the generated
// server certificate and the server name the host expects.
inline constexpr std::string_view kLocalHostName = "localhost";

// Transport names as they appear in the handshake line.
inline constexpr std::string_view kProtocolGRPC = "grpc";
inline constexpr std::string_view kProtocolNetRPC = "netrpc";

// Environment variables of the handshake.
inline constexpr std::string_view kEnvProtocolVersions = "PLUGIN_PROTOCOL_VERSIONS";
inline constexpr std::string_view kEnvClientCert = "PLUGIN_CLIENT_CERT";
inline constexpr std::string_view kEnvMinPort = "PLUGIN_MIN_PORT";
inline constexpr std::string_view kEnvMaxPort = "PLUGIN_MAX_PORT";

struct HandshakeConfig {
  uint32_t protocol_version = kLegacyProtocolVersion;
  std::string magic_cookie_key{kMagicCookieKey};
  std::string magic_cookie_value{kMagicCookieValue};
};

}  // namespace zv::pellix

#endif  // ZV_PELLIX_HANDSHAKE_H_
