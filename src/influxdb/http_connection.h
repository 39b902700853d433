// HttpConnection: one kept-alive HTTP/1.1 connection to the server, over
// plain TCP or TLS, and HttpConnectionPool, which keeps idle ones for reuse.
//
// A connection runs one request at a time (Send) on the thread that leased
// it. Interrupt() is the one method another thread may call while a request
// runs: it makes the request in flight fail at once, wherever it is
// (resolving and connecting, the TLS handshake, sending, waiting for or
// reading the answer), by shutting its socket down. The request thread
// closes the socket afterwards; a later request opens a new one.
//
// TLS: the trust store and the client identity are given once per pool
// (HttpTlsSettings) and shared by its connections. Certificates are checked
// by OpenSSL during the handshake, the peer's name against the host name or
// IP address of the URL, unless verification is turned off.
//
// An answer's headers are bounded too: cpp-httplib keeps every header line
// it reads, so a server that never ends its header block would grow the
// process without bound. HeadersPastLimit() tells, from the bytes the
// kernel has received on the socket, when a request still waiting for the
// end of its headers has been sent more than kMaxHeaderBytes beyond what
// the socket's receive buffer can hold unread; the watchdog that asks it
// then interrupts the request.
//
// HttpConnectionPool is safe for concurrent use; a connection is used by
// one request at a time.
#ifndef ZV_INFLUXDB_HTTP_CONNECTION_H_
#define ZV_INFLUXDB_HTTP_CONNECTION_H_

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "influxdb/tls_material.h"

// cpp-httplib's types, declared here so that callers need not include it.
namespace httplib {
struct Request;
struct Response;
enum class Error;
}  // namespace httplib

namespace zv::influxdb {

// The most header bytes an answer may have (approximately: see above).
inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;

// What every connection of a pool trusts and presents. Built once from
// checked TlsMaterial; immutable and shared afterwards.
class HttpTlsSettings {
 public:
  // Fails only when OpenSSL cannot read material that CheckTlsMaterial
  // accepted (out of memory).
  static Result<std::shared_ptr<const HttpTlsSettings>> Make(const TlsMaterial& material,
                                                             bool skip_verify);
  ~HttpTlsSettings();
  HttpTlsSettings(const HttpTlsSettings&) = delete;
  HttpTlsSettings& operator=(const HttpTlsSettings&) = delete;

  // Sets up `ctx` for a connection to `host` (a name, or an IP address
  // without brackets): trust, peer checks and the client identity.
  Status Apply(SSL_CTX* ctx, const std::string& host) const;

 private:
  HttpTlsSettings() = default;

  bool skip_verify_ = false;
  X509_STORE* trust_ = nullptr;           // the given authorities or the system's
  std::vector<X509*> client_chain_;       // the client's certificate first; may be empty
  EVP_PKEY* client_key_ = nullptr;
};

// How one try of a request ended at the transport level.
struct HttpExchange {
  bool ok = false;               // a whole answer was read
  httplib::Error error{};        // when not ok
  int status = 0;                // when ok
  std::string version_header;    // "X-Influxdb-Version", when ok
  int tls_verify_error = 0;      // X509_V_OK, or why the peer's certificate was refused
  bool interrupted_connecting = false;  // Interrupt() found no request sent yet
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;

  // Sends `request`, waiting at most `connect_limit` for the connection
  // (and its TLS handshake) and `read_limit` for each read or write.
  virtual HttpExchange Send(httplib::Request& request, std::chrono::milliseconds connect_limit,
                            std::chrono::milliseconds read_limit) = 0;
  // Makes the request in flight fail; nothing when none is. Any thread.
  virtual void Interrupt() = 0;
  // The request in flight has been sent header bytes past the limit (see
  // above). Any thread; never blocks.
  virtual bool HeadersPastLimit() = 0;
};

class HttpConnectionPool {
 public:
  // `host` without brackets; `tls` null for plain HTTP.
  HttpConnectionPool(std::string host, int port, std::shared_ptr<const HttpTlsSettings> tls,
                     size_t max_idle = 8);
  ~HttpConnectionPool();
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  // An idle connection, or a new one. Fails when TLS cannot be set up.
  Result<std::unique_ptr<HttpConnection>> Acquire();
  // Keeps `connection` for the next request (or drops it when enough are idle).
  void Release(std::unique_ptr<HttpConnection> connection);

 private:
  const std::string host_;
  const int port_;
  const std::shared_ptr<const HttpTlsSettings> tls_;
  const size_t max_idle_;
  std::mutex mu_;  // guards idle_
  std::vector<std::unique_ptr<HttpConnection>> idle_;
};

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_HTTP_CONNECTION_H_
