// TLS connections over an accepted or connected socket, as ByteStreams.
//
// The legacy transport runs its multiplexer over these when automatic
// mutual TLS is on: the plugin side presents its generated certificate and
// requires a client certificate that verifies against the pool, with TLS
// 1.2 at least; the host side presents its own certificate and trusts only
// the plugin's.
//
// The multiplexer reads in one thread while another writes, which one
// OpenSSL connection does not allow at the same time; so the socket is
// non-blocking, every OpenSSL call runs under one lock, and waits for the
// socket happen outside it.
#ifndef ZV_PELLIX_TLS_STREAM_H_
#define ZV_PELLIX_TLS_STREAM_H_

#include <memory>
#include <string>

#include "base/byte_stream.h"
#include "base/status.h"
#include "pellix/tls.h"

namespace zv::pellix {

// Runs the server handshake on `fd` (owned by the result, closed on
// failure) with `tls`.
Result<std::unique_ptr<ByteStream>> NewTLSServerStream(int fd, const TLSConfig& tls);

// Runs the client handshake on `fd` (owned likewise), presenting `own` and
// trusting exactly `server_cert_pem`, whose name must be `server_name`.
Result<std::unique_ptr<ByteStream>> NewTLSClientStream(int fd, const Certificate& own,
                                                       const std::string& server_cert_pem,
                                                       const std::string& server_name);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_TLS_STREAM_H_
