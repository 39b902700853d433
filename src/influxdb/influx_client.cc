#include "influxdb/influx_client.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <thread>

#include "base/quote.h"

namespace zv::influxdb {
namespace {

// The answer's body as it arrives: kept, or only counted, up to the limit.
struct BodySink {
  bool keep = false;
  size_t max = 0;
  size_t bytes = 0;
  bool over_limit = false;
  std::string body;

  // False, and nothing more taken, once the body would pass the limit.
  bool Take(const char* data, size_t n) {
    if (n > max - std::min(max, bytes)) {
      over_limit = true;
      return false;
    }
    bytes += n;
    if (!keep) return true;
    // Growth by doubling, but never past the limit, and straight to it from
    // half way: a body near the limit costs at most one and a half times it
    // while it grows.
    if (body.capacity() - body.size() < n) {
      size_t grown = std::max(2 * body.capacity(), body.size() + n);
      body.reserve(grown > max / 2 ? max : grown);
    }
    body.append(data, n);
    return true;
  }
};

// The pause between tries doubles up to this.
constexpr std::chrono::milliseconds kLongestRetryPause{2000};
// How much longer than the whole request's limit a single read may wait.
constexpr std::chrono::milliseconds kReadMargin{1000};
// Stands for "no limit" where the HTTP client needs one.
constexpr std::chrono::milliseconds kNoLimit{std::chrono::hours(24)};

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// "250ms", "10s", "5m", "1m30s": a limit as the messages show it.
std::string LimitText(std::chrono::milliseconds limit) {
  long long ms = limit.count();
  if (ms % 1000 != 0) return std::to_string(ms) + "ms";
  long long s = ms / 1000;
  if (s < 60) return std::to_string(s) + "s";
  std::string minutes = std::to_string(s / 60) + "m";
  return s % 60 == 0 ? minutes : minutes + std::to_string(s % 60) + "s";
}

std::string SizeText(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MB";
  }
  return std::to_string(bytes) + " bytes";
}

// The limits of one try: the whole request's (the configured time-out, or
// the time left before the call's deadline when that comes first) and the
// connect's, which is never longer. Zero: none.
struct Limits {
  std::chrono::milliseconds whole{0};
  std::chrono::milliseconds connect{0};
  bool deadline_first = false;  // the call's deadline set `whole`
};

Limits LimitsFor(const InfluxClientOptions& options, const Cancellation* cancel) {
  Limits limits{options.timeout, options.connect_timeout};
  if (std::optional<Cancellation::Clock::time_point> deadline =
          cancel ? cancel->Deadline() : std::nullopt) {
    auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                     Cancellation::Clock::now()),
                         std::chrono::milliseconds(1));
    if (limits.whole.count() <= 0 || left < limits.whole) {
      limits.whole = left;
      limits.deadline_first = true;
    }
  }
  if (limits.whole.count() > 0 &&
      (limits.connect.count() <= 0 || limits.whole < limits.connect)) {
    limits.connect = limits.whole;
  }
  return limits;
}

// A failed try: why, and whether the statement certainly did not run.
struct Failure {
  Status status;
  bool retryable = false;
};

// The failure of a try that got no whole answer, named after `where`.
Failure FailureOf(const HttpExchange& exchange, const BodySink& sink,
                  const RequestWatchdog::Registration& watch, const Limits& limits,
                  const std::string& where, const std::string& server) {
  if (Status s = watch.cancelled(); !s.ok()) {
    return {Status::OfKind(s.kind(), where + s.message())};
  }
  if (sink.over_limit) {
    return {Status::Error(where + "the answer is larger than the limit of " + SizeText(sink.max))};
  }
  if (watch.limit_passed()) {
    return {Status::Error(where + "the answer's headers are larger than the limit of " +
                          SizeText(kMaxHeaderBytes))};
  }
  const bool connect_timed_out = exchange.error == httplib::Error::ConnectionTimeout;
  if (watch.deadline_passed() || connect_timed_out) {
    if (limits.deadline_first && watch.deadline_passed()) {
      return {Status::OfKind(Status::Kind::kTimeout, where + "the call's deadline passed")};
    }
    if (connect_timed_out || exchange.interrupted_connecting) {
      return {Status::OfKind(Status::Kind::kTimeout,
                             where + "no connection within the connect time-out of " +
                                 LimitText(limits.connect)),
              /*retryable=*/true};
    }
    return {Status::OfKind(Status::Kind::kTimeout,
                           where + "no complete answer within the time-out of " +
                               LimitText(limits.whole))};
  }
  switch (exchange.error) {
    case httplib::Error::Connection:
      return {Status::Error(where + "cannot connect to " + server), /*retryable=*/true};
    case httplib::Error::SSLConnection:
      if (exchange.tls_verify_error != X509_V_OK) {
        return {Status::Error(where + "TLS: the server's certificate was refused: " +
                              X509_verify_cert_error_string(exchange.tls_verify_error))};
      }
      return {Status::Error(where + "TLS: the handshake with " + server + " failed")};
    case httplib::Error::Write:
      return {Status::Error(where + "the connection failed while sending the request")};
    case httplib::Error::Read:
      return {Status::Error(where + "the connection ended before a complete answer")};
    default:
      return {Status::Error(where + "the request failed: " + httplib::to_string(exchange.error))};
  }
}

bool IsKeywordWord(std::string_view word) {
  if (word.empty()) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Sleeps for `pause`, waking every few milliseconds to see whether the call
// was cancelled; the cancellation's failure when it was.
Status PauseUnlessCancelled(std::chrono::milliseconds pause, const Cancellation* cancel) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < until) {
    ZV_RETURN_IF_ERROR(CheckCancelled(cancel));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
  }
  return CheckCancelled(cancel);
}

}  // namespace

std::string StatementKind(std::string_view statement) {
  // Words that start what follows the kind: a name or a literal.
  static constexpr std::string_view kStops[] = {"ON", "TO", "FROM", "FOR", "WITH"};
  std::string kind;
  size_t at = 0;
  for (int words = 0; words < 3; ++words) {
    at = statement.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    size_t end = statement.find_first_of(" \t\r\n", at);
    std::string_view word = statement.substr(at, end == std::string_view::npos ? end : end - at);
    if (!IsKeywordWord(word)) break;
    if (words > 0 && std::find(std::begin(kStops), std::end(kStops), word) != std::end(kStops)) {
      break;
    }
    if (!kind.empty()) kind += ' ';
    kind += word;
    if (end == std::string_view::npos) break;
    at = end;
  }
  return kind.empty() ? "statement" : kind;
}

InfluxClient::InfluxClient(InfluxClientOptions options) : options_(std::move(options)) {
  const Url& url = options_.base_url;
  if (url.scheme != "http" && url.scheme != "https") {
    unusable_ = Status::Error("unsupported protocol scheme " + QuoteText(url.scheme));
    return;
  }
  if (url.host.empty()) {
    unusable_ = Status::Error("no host in request URL");
    return;
  }
  std::shared_ptr<const HttpTlsSettings> tls;
  if (url.scheme == "https") {
    Result<std::shared_ptr<const HttpTlsSettings>> made =
        HttpTlsSettings::Make(options_.tls, options_.skip_verify);
    if (!made.ok()) {
      unusable_ = made.status();
      return;
    }
    tls = std::move(made).value();
  }
  // An IPv6 address goes to the socket layer without its brackets.
  std::string host = url.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const int port = !url.port.empty() ? std::stoi(url.port) : (tls ? 443 : 80);
  server_ = url.host + " port " + std::to_string(port);
  pool_ = std::make_unique<HttpConnectionPool>(std::move(host), port, std::move(tls));
  if (std::optional<UserInfo> credentials = Credentials()) {
    authorization_ = "Basic " + Base64(credentials->username + ":" + credentials->password);
  }
}

std::optional<UserInfo> InfluxClient::Credentials() const {
  if (!options_.username.empty()) {
    return UserInfo{options_.username, options_.password, true};
  }
  return options_.base_url.user;
}

Result<InfluxClient::HttpAnswer> InfluxClient::Perform(const Request& request) const {
  // Only the query string can carry a secret (the statement); it is left
  // out of every message.
  Url shown = *request.url;
  shown.query.reset();
  const std::string where = std::string(request.method == Method::kPost ? "POST " : "GET ") +
                            shown.ToStringWithoutUser() + ": " +
                            (request.kind.empty() ? "" : request.kind + ": ");
  std::chrono::milliseconds pause = options_.retry_pause;
  for (int tries_left = std::max(options_.retries, 0);; --tries_left) {
    if (Status s = CheckCancelled(request.cancel); !s.ok()) {
      return Status::OfKind(s.kind(), where + s.message());
    }
    Try attempt = PerformOnce(request, where);
    if (!attempt.retryable || tries_left == 0) return std::move(attempt.answer);
    if (Status s = PauseUnlessCancelled(pause, request.cancel); !s.ok()) {
      return Status::OfKind(s.kind(), where + s.message());
    }
    pause = std::min(2 * pause, kLongestRetryPause);
  }
}

InfluxClient::Try InfluxClient::PerformOnce(const Request& request,
                                            const std::string& where) const {
  if (!pool_) return {Status::Error(where + unusable_.message())};
  Result<std::unique_ptr<HttpConnection>> leased = pool_->Acquire();
  if (!leased.ok()) return {Status::Error(where + leased.status().message())};
  std::unique_ptr<HttpConnection> connection = std::move(leased).value();

  const Url& url = *request.url;
  httplib::Request http;
  http.method = request.method == Method::kPost ? "POST" : "GET";
  http.path = url.path.empty() ? "/" : url.path;
  if (url.query) http.path += "?" + *url.query;
  http.headers.emplace("User-Agent", options_.user_agent.empty()
                                         ? std::string(kDefaultUserAgent)
                                         : options_.user_agent);
  // Answers are small; compressing them would cost both ends more than it
  // saves.
  http.headers.emplace("Accept-Encoding", "identity");
  if (!authorization_.empty()) http.headers.emplace("Authorization", authorization_);
  BodySink sink{.keep = request.keep_body, .max = options_.max_body_bytes};
  http.content_receiver = [&sink](const char* data, size_t n, uint64_t, uint64_t) {
    return sink.Take(data, n);
  };

  const Limits limits = LimitsFor(options_, request.cancel);
  std::optional<RequestWatchdog::Clock::time_point> deadline;
  if (limits.whole.count() > 0) deadline = RequestWatchdog::Clock::now() + limits.whole;
  HttpExchange exchange;
  Failure failure;
  {
    HttpConnection* c = connection.get();
    RequestWatchdog::Registration watch =
        watchdog_.Watch(request.cancel, deadline, [c] { c->Interrupt(); },
                        [c] { return c->HeadersPastLimit(); });
    // The whole request's limit is the watchdog's to enforce: the client's
    // own per-read limit is set past it so that it never decides first.
    exchange = connection->Send(http, limits.connect.count() > 0 ? limits.connect : kNoLimit,
                                limits.whole.count() > 0 ? limits.whole + kReadMargin : kNoLimit);
    if (!exchange.ok) {
      failure = FailureOf(exchange, sink, watch, limits, where, server_);
    }
  }
  pool_->Release(std::move(connection));
  if (!exchange.ok) return {std::move(failure.status), failure.retryable};
  HttpAnswer answer;
  answer.status = exchange.status;
  answer.body = std::move(sink.body);
  answer.version = std::move(exchange.version_header);
  // 502, 503 and 504 come from a proxy that could not reach the server.
  const bool retryable = answer.status == 502 || answer.status == 503 || answer.status == 504;
  return {std::move(answer), retryable};
}

QueryOutcome InfluxClient::SendQuery(std::string_view statement, std::string_view database,
                                     const Cancellation* cancel,
                                     const RowSelection* rows) const {
  const Url& base = options_.base_url;
  QueryParams params = base.query ? ParseQueryString(*base.query) : QueryParams{};
  params["q"] = {std::string(statement)};
  params["db"] = {std::string(database)};
  Url url = WithEndpoint(base, "query", EncodeQueryString(params));

  Result<HttpAnswer> answer = Perform({.method = Method::kPost,
                                       .url = &url,
                                       .keep_body = true,
                                       .kind = StatementKind(statement),
                                       .cancel = cancel});
  if (!answer.ok()) return {std::nullopt, answer.status()};

  Result<QueryResponse> decoded = DecodeQueryResponse(answer->body, rows);
  QueryResponse response;
  if (decoded.ok()) {
    response = std::move(decoded).value();
  } else if (!Trim(answer->body).empty() || answer->status == 200) {
    return {std::nullopt, decoded.status()};
  }
  if (answer->status != 200 && !response.HasAnyError()) {
    return {std::move(response), Status::Error("received status code " +
                                               std::to_string(answer->status) + " from server")};
  }
  return {std::move(response), Status::Ok()};
}

Result<PingResult> InfluxClient::SendPing(const Cancellation* cancel) const {
  auto start = std::chrono::steady_clock::now();
  Url url = WithEndpoint(options_.base_url, "ping", std::nullopt);
  ZV_ASSIGN_OR_RETURN(HttpAnswer answer, Perform({.method = Method::kGet,
                                                   .url = &url,
                                                   .keep_body = false,
                                                   .cancel = cancel}));
  PingResult result;
  result.round_trip = std::chrono::steady_clock::now() - start;
  result.version = std::move(answer.version);
  return result;
}

}  // namespace zv::influxdb
