// InfluxClient: the connection to one InfluxDB 1.x server over its HTTP API.
//
// Statements go one at a time, each in its own POST request, to the query
// endpoint; a ping checks that the server answers. The client is built once
// from its options and never changes afterwards; HTTP connections are pooled
// and reused. All methods are safe to call from several threads at once.
//
// Secrets: the password and the Authorization header are never logged, and
// error messages name the endpoint without its query string (which carries
// the statement, possibly a password) and without user information.
#ifndef ZV_INFLUXDB_INFLUX_CLIENT_H_
#define ZV_INFLUXDB_INFLUX_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "influxdb/curl_easy_pool.h"
#include "influxdb/query_response.h"
#include "influxdb/tls_material.h"
#include "influxdb/url.h"

namespace zv::influxdb {

inline constexpr std::string_view kDefaultUserAgent = "InfluxDBClient";

struct InfluxClientOptions {
  Url base_url;
  // Basic authentication when not empty; otherwise the base URL's user
  // information, when it has one, authenticates instead.
  std::string username;
  std::string password;
  std::string user_agent;  // empty: kDefaultUserAgent
  bool skip_verify = false;  // skip TLS certificate and host name checks
  // Trusted authorities and the client's identity, checked beforehand
  // (CheckTlsMaterial); empty texts leave the defaults.
  TlsMaterial tls;
  std::chrono::milliseconds timeout{0};  // for a whole request; 0: none
};

// What a query returns: the decoded answer when there is one, and the
// failure when there is one. Both can be present: a non-200 answer whose
// body carries no error text gives the (possibly empty) response and the
// status-code error.
struct QueryOutcome {
  std::optional<QueryResponse> response;
  Status status;
};

struct PingResult {
  std::chrono::nanoseconds round_trip{0};
  std::string version;  // the "X-Influxdb-Version" header; empty when absent
};

class InfluxClient {
 public:
  // Never fails; a bad address shows on the first request.
  explicit InfluxClient(InfluxClientOptions options);
  InfluxClient(const InfluxClient&) = delete;
  InfluxClient& operator=(const InfluxClient&) = delete;

  // Sends one statement, with `database` as the "db" parameter. Failures:
  //  - transport (no connection, TLS, a scheme other than http or https):
  //    the error and no response;
  //  - a body that is not JSON: the decoder's error and no response, except
  //    that an empty body with a status other than 200 decodes as an empty
  //    response;
  //  - a status other than 200 and no error text anywhere in the response:
  //    the response and "received status code %d from server".
  // Error texts inside the response are not failures here.
  QueryOutcome SendQuery(std::string_view statement, std::string_view database = "") const;

  // GETs the ping endpoint. Any HTTP answer, whatever its status, succeeds;
  // only transport failures fail.
  Result<PingResult> SendPing() const;

  const Url& base_url() const { return options_.base_url; }

 private:
  struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string version;
  };
  enum class Method { kGet, kPost };

  // One request to `url`; the body is kept only when `keep_body`.
  Result<HttpAnswer> Perform(Method method, const Url& url, bool keep_body) const;
  // The Basic credentials for a request, when it authenticates.
  std::optional<UserInfo> Credentials() const;
  // The certificate checks and the client identity for a request on `curl`.
  void SetTlsOptions(CURL* curl) const;

  const InfluxClientOptions options_;
  mutable CurlEasyPool pool_;
};

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_INFLUX_CLIENT_H_
