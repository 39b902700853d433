// Serve: the plugin server's entry.
//
// Proves that the host launched the process (the magic cookie), negotiates
// the protocol version, creates the private socket (with automatic mutual
// TLS when the host sent a client certificate), prints the handshake line
//   1|<version>|unix|<socket path>|<grpc or netrpc>|<server cert or empty>
// on standard output, and serves until the host ends the session.
//
// Launch errors end the process with exit status 1. Failures after the
// socket exists are logged and make Serve return, with no handshake line.
// Whenever Serve returns, the socket is closed and its file removed.
#ifndef ZV_PELLIX_SERVE_H_
#define ZV_PELLIX_SERVE_H_

#include "pellix/serve_config.h"

namespace zv::pellix {

void Serve(ServeConfig config);

// The two launch error texts, exactly as the host's users see them.
extern const char kMisconfiguredText[];  // 150 bytes
extern const char kNotLaunchedText[];    // 168 bytes

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SERVE_H_
