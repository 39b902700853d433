// Serve: the plugin server's entry.
//
// Proves that the host launched the process (the magic cookie), negotiates
// the protocol version, creates the private socket (with automatic mutual
// TLS when the host sent a client certificate), prints the handshake line
//   1|<version>|unix|<socket path>|<grpc or netrpc>|<server cert or empty>
// on standard output, and serves until the host ends the session.
//
// Launch errors end the process with exit status 1; so does a standard
// output that is closed at the start. Failures after the socket exists (also
// a handshake line that cannot be written) are logged and make Serve return
// 1. Whenever Serve returns, the socket is closed and its file removed.
//
// Serving ends in order (see ProcessEnd) on the host's Shutdown, on SIGTERM,
// SIGHUP or SIGQUIT, and when the host process is gone (checked every
// `parent_poll`): no new calls, the `stop_calls` callback cancels the calls
// in flight, which get `stop_grace` to return, the socket file is removed.
// Serve then returns 0 after the host's Shutdown and 1 after the other
// ends; when calls do not return in time the process ends with status 1
// without returning. SIGINT is ignored once the handshake line is out.
#ifndef ZV_PELLIX_SERVE_H_
#define ZV_PELLIX_SERVE_H_

#include "pellix/serve_config.h"

namespace zv::pellix {

// Returns the process's exit status.
int Serve(ServeConfig config);

// The two launch error texts, exactly as the host's users see them.
extern const char kMisconfiguredText[];  // 150 bytes
extern const char kNotLaunchedText[];    // 168 bytes
extern const char kNoStdoutText[];

}  // namespace zv::pellix

#endif  // ZV_PELLIX_SERVE_H_
