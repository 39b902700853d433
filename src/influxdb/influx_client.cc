#include "influxdb/influx_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "base/quote.h"

namespace zv::influxdb {
namespace {

constexpr std::string_view kVersionHeader = "x-influxdb-version";
// The most header bytes read from one answer: libcurl keeps every header
// line it is given, so an endless header block would grow without bound.
constexpr size_t kMaxHeaderBytes = size_t{1} << 20;

struct Transfer {
  bool keep_body = false;
  size_t max_body = 0;
  size_t body_bytes = 0;
  size_t header_bytes = 0;
  bool body_over_limit = false;
  bool headers_over_limit = false;
  const Cancellation* cancel = nullptr;
  Status cancelled;  // why the transfer was aborted
  std::string body;
  std::string version;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > transfer->max_body - std::min(transfer->max_body, transfer->body_bytes)) {
    transfer->body_over_limit = true;
    return 0;  // anything but n aborts the transfer
  }
  transfer->body_bytes += n;
  if (transfer->keep_body) {
    // Growth by doubling, but never past the limit, and straight to it from
    // half way: a body near the limit costs at most one and a half times it
    // while it grows.
    std::string& body = transfer->body;
    if (body.capacity() - body.size() < n) {
      size_t grown = std::max(2 * body.capacity(), body.size() + n);
      body.reserve(grown > transfer->max_body / 2 ? transfer->max_body : grown);
    }
    body.append(data, n);
  }
  return n;
}

// How long a transfer waits for its sockets before it looks whether its
// call was cancelled: the bound on how late a cancellation takes effect.
constexpr int kCancellationPollMs = 100;

// The pause between tries doubles up to this.
constexpr std::chrono::milliseconds kLongestRetryPause{2000};

// Runs the transfer set up on `easy` to its end, on `multi`, looking between
// steps whether the call was cancelled; a cancelled transfer is removed from
// `multi` mid-way, which closes its connection, and ends with
// CURLE_ABORTED_BY_CALLBACK and the reason in `transfer`.
CURLcode RunTransfer(CURLM* multi, CURL* easy, Transfer* transfer) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (Status s = CheckCancelled(transfer->cancel); !s.ok()) {
      transfer->cancelled = std::move(s);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kCancellationPollMs, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Called once per header line. A new status line starts a new header block
// (after an interim 1xx answer), which replaces what the last one said.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->header_bytes += line.size();
  if (transfer->header_bytes > kMaxHeaderBytes) {
    transfer->headers_over_limit = true;
    return 0;
  }
  if (line.substr(0, 5) == "HTTP/") {
    transfer->version.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos &&
             EqualsIgnoringCase(line.substr(0, colon), kVersionHeader)) {
    transfer->version = std::string(Trim(line.substr(colon + 1)));
  }
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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

// The failure of a transfer that ended with `code`, not CURLE_OK, named
// after `where`; `request_sent` tells whether any of the request went out.
Failure FailureOf(CURLcode code, const Transfer& transfer, bool request_sent,
                  const Limits& limits, size_t max_body, const std::string& where,
                  const char* error_buffer) {
  if (code == CURLE_ABORTED_BY_CALLBACK && !transfer.cancelled.ok()) {
    return {Status::OfKind(transfer.cancelled.kind(), where + transfer.cancelled.message())};
  }
  if (transfer.headers_over_limit) {
    return {Status::Error(where + "the answer's headers are larger than the limit of " +
                          SizeText(kMaxHeaderBytes))};
  }
  if (transfer.body_over_limit) {
    return {Status::Error(where + "the answer is larger than the limit of " + SizeText(max_body))};
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    if (limits.deadline_first) {
      return {Status::OfKind(Status::Kind::kTimeout, where + "the call's deadline passed")};
    }
    if (!request_sent) {
      return {Status::OfKind(Status::Kind::kTimeout,
                             where + "no connection within the connect time-out of " +
                                 LimitText(limits.connect)),
              /*retryable=*/true};
    }
    return {Status::OfKind(Status::Kind::kTimeout,
                           where + "no complete answer within the time-out of " +
                               LimitText(limits.whole))};
  }
  Status failed = Status::Error(
      where + (error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code)));
  const bool retryable =
      !request_sent && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST);
  return {std::move(failed), retryable};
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

InfluxClient::InfluxClient(InfluxClientOptions options) : options_(std::move(options)) {}

std::optional<UserInfo> InfluxClient::Credentials() const {
  if (!options_.username.empty()) {
    return UserInfo{options_.username, options_.password, true};
  }
  return options_.base_url.user;
}

void InfluxClient::SetTlsOptions(CURL* curl) const {
  if (options_.skip_verify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // The texts live in options_, which outlives every request, so libcurl
  // may read them in place.
  auto blob = [](const std::string& text) {
    return curl_blob{const_cast<char*>(text.data()), text.size(), CURL_BLOB_NOCOPY};
  };
  const TlsMaterial& tls = options_.tls;
  if (!tls.ca_certificates.empty()) {
    curl_blob ca = blob(tls.ca_certificates);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    // These authorities replace the built-in trust store rather than add
    // to it.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (tls.has_client_identity()) {
    curl_blob certificate = blob(tls.client_certificate);
    curl_blob key = blob(tls.client_key);
    curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certificate);
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
  }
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
  const Url& url = *request.url;
  if (url.scheme != "http" && url.scheme != "https") {
    return {Status::Error(where + "unsupported protocol scheme " + QuoteText(url.scheme))};
  }
  if (url.host.empty()) return {Status::Error(where + "no host in request URL")};

  Result<CurlEasyPool::Lease> leased = pool_.Acquire();
  if (!leased.ok()) return {leased.status()};
  CURL* curl = leased->get();
  const std::string target = url.ToStringWithoutUser();
  const std::string& agent =
      options_.user_agent.empty() ? std::string(kDefaultUserAgent) : options_.user_agent;
  Transfer transfer;
  transfer.keep_body = request.keep_body;
  transfer.max_body = options_.max_body_bytes;
  transfer.cancel = request.cancel;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  const Limits limits = LimitsFor(options_, request.cancel);

  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // An empty proxy turns off the proxy variables of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  if (limits.whole.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
  }
  if (limits.connect.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  }
  SetTlsOptions(curl);
  std::optional<UserInfo> credentials = Credentials();
  if (credentials) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials->username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials->password.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (request.method == Method::kPost) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    // The body is empty, so libcurl's default form content type would be
    // wrong; "Name:" removes a default header.
    headers.reset(curl_slist_append(nullptr, "Content-Type:"));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  CURLcode code = RunTransfer(leased->multi(), curl, &transfer);
  if (code == CURLE_OK) {
    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(transfer.body);
    answer.version = std::move(transfer.version);
    // 502, 503 and 504 come from a proxy that could not reach the server.
    const bool retryable = answer.status == 502 || answer.status == 503 || answer.status == 504;
    return {std::move(answer), retryable};
  }
  long sent = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
  Failure failure = FailureOf(code, transfer, /*request_sent=*/sent > 0, limits,
                              options_.max_body_bytes, where, error_buffer);
  return {std::move(failure.status), failure.retryable};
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
