// RecordingHttpServer: a small HTTP/1.1 endpoint for tests of HTTP clients.
//
// It listens on 127.0.0.1 at a free port, records every request exactly as
// it arrived (method, raw path and query string, headers, body, the client's
// port) and answers each one with a programmable status, body and headers.
// Connections are kept alive, so a client's connection reuse is visible in
// the recorded client ports. All methods are safe to call from any thread.
#ifndef ZV_TESTS_SUPPORT_RECORDING_HTTP_SERVER_H_
#define ZV_TESTS_SUPPORT_RECORDING_HTTP_SERVER_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace zv::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;   // raw, as on the request line
  std::string query;  // raw, without "?"; empty when none
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // sorted by name, ignoring case
  std::string body;
  int client_port = -1;

  // The value of the first header named `name` (any case); nullopt when
  // the request has none.
  std::optional<std::string> Header(std::string_view name) const;
};

struct CannedAnswer {
  int status = 200;
  std::string body;
  HeaderList headers;  // sent in addition to the server's own
};

// A certificate and its private key, PEM files, for serving HTTPS.
struct TlsFiles {
  std::string certificate_path;
  std::string private_key_path;
  // When set: the authorities whose client certificates the server requires;
  // a client without one is refused in the handshake.
  std::string client_ca_path;
};

class RecordingHttpServer {
 public:
  // Starts listening, over HTTPS when `tls` is given; aborts the test
  // program when no port can be bound or the TLS files do not load.
  explicit RecordingHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  // Stops listening and joins the serving thread.
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." with TLS)
  std::string base_url() const;

  // The answer to every request from now on (initially 200 with "{}").
  void SetAnswer(CannedAnswer answer);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  bool tls_ = false;
  std::thread serving_thread_;  // owned here; joined by the destructor

  mutable std::mutex mu_;  // guards requests_ and answer_
  std::vector<RecordedRequest> requests_;
  CannedAnswer answer_;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_RECORDING_HTTP_SERVER_H_
