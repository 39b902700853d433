// InfluxClient: the connection to one InfluxDB 1.x server over its HTTP API.
//
// Statements go one at a time, each in its own POST request, to the query
// endpoint; a ping checks that the server answers. The client is built once
// from its options and never changes afterwards; HTTP connections are pooled
// and reused. All methods are safe to call from several threads at once.
//
// Secrets: the password and the Authorization header are never logged, and
// error messages name the endpoint without its query string (which carries
// the statement, possibly a password) and without user information; they
// name the statement only by its kind ("CREATE USER"), never by its text.
//
// Every request ends: it is bounded by a connect time-out, by the whole
// request's time-out and by the deadline of the caller's Cancellation, and a
// cancelled Cancellation aborts it within about a second. An answer is read
// up to a size limit and refused beyond it. A request is tried again, after
// a growing pause, only where the statement certainly did not run: no
// connection could be made, or a proxy answered 502, 503 or 504.
#ifndef ZV_INFLUXDB_INFLUX_CLIENT_H_
#define ZV_INFLUXDB_INFLUX_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "base/status.h"
#include "influxdb/http_connection.h"
#include "influxdb/query_response.h"
#include "influxdb/tls_material.h"
#include "influxdb/request_watchdog.h"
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
  // The longest one request (one try) may take, from connecting to the last
  // byte of the answer; 0: no limit but the caller's deadline.
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // The largest answer body read; a longer one fails the request.
  size_t max_body_bytes = size_t{64} << 20;
  // Further tries of a request that certainly did not run, and the pause
  // before the first of them (doubled before each next one, up to 2 s).
  int retries = 3;
  std::chrono::milliseconds retry_pause{100};
};

// The kind of `statement` as error messages name it: its leading upper-case
// keywords ("CREATE USER", "DROP RETENTION POLICY", "GRANT READ"), never a
// name, a literal or anything after them.
std::string StatementKind(std::string_view statement);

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
  //  - a time-out, a cancelled `cancel` or an answer over the size limit:
  //    kTimeout, kCancelled or kError naming the statement's kind and the
  //    limit, and no response.
  // Error texts inside the response are not failures here. `cancel` may be
  // null (nothing but the time-outs ends the request). With `rows`, the
  // answer's rows are decoded only as far as that selection needs.
  QueryOutcome SendQuery(std::string_view statement, std::string_view database = "",
                         const Cancellation* cancel = nullptr,
                         const RowSelection* rows = nullptr) const;

  // GETs the ping endpoint. Any HTTP answer, whatever its status, succeeds;
  // only transport failures (time-outs and cancellation included) fail.
  Result<PingResult> SendPing(const Cancellation* cancel = nullptr) const;

  const Url& base_url() const { return options_.base_url; }

 private:
  struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string version;
  };
  enum class Method { kGet, kPost };

  struct Request {
    Method method = Method::kGet;
    const Url* url = nullptr;
    bool keep_body = false;  // otherwise the body is read and dropped
    std::string kind;        // the statement's kind; empty for a ping
    const Cancellation* cancel = nullptr;
  };
  struct Try {
    Result<HttpAnswer> answer;
    bool retryable = false;  // the statement certainly did not run
  };

  // The request, tried again while retryable and tries remain.
  Result<HttpAnswer> Perform(const Request& request) const;
  // One try of the request.
  Try PerformOnce(const Request& request, const std::string& where) const;
  // The Basic credentials for a request, when it authenticates.
  std::optional<UserInfo> Credentials() const;

  const InfluxClientOptions options_;
  // Null when the base URL cannot be sent to (its scheme or host); then
  // `unusable_` says why, as it does when TLS could not be set up.
  std::unique_ptr<HttpConnectionPool> pool_;
  Status unusable_;
  std::string server_;         // "<host> port <port>", as messages name it
  std::string authorization_;  // the Authorization header; empty: none
  mutable RequestWatchdog watchdog_;
};

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_INFLUX_CLIENT_H_
