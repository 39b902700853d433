#include "influxdb/influx_client.h"

#include <curl/curl.h>

#include <memory>

#include "base/quote.h"

namespace zv::influxdb {
namespace {

constexpr std::string_view kVersionHeader = "x-influxdb-version";

struct Transfer {
  bool keep_body = false;
  std::string body;
  std::string version;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->keep_body) transfer->body.append(data, size * count);
  return size * count;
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

}  // namespace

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

Result<InfluxClient::HttpAnswer> InfluxClient::Perform(Method method, const Url& url,
                                                       bool keep_body) const {
  // Only the query string can carry a secret (the statement); it is left
  // out of every message.
  Url shown = url;
  shown.query.reset();
  const std::string where = std::string(method == Method::kPost ? "POST " : "GET ") +
                            shown.ToStringWithoutUser() + ": ";
  if (url.scheme != "http" && url.scheme != "https") {
    return Status::Error(where + "unsupported protocol scheme " + QuoteText(url.scheme));
  }
  if (url.host.empty()) return Status::Error(where + "no host in request URL");

  ZV_ASSIGN_OR_RETURN(CurlEasyPool::Lease lease, pool_.Acquire());
  CURL* curl = lease.get();
  const std::string target = url.ToStringWithoutUser();
  const std::string& agent =
      options_.user_agent.empty() ? std::string(kDefaultUserAgent) : options_.user_agent;
  Transfer transfer;
  transfer.keep_body = keep_body;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // An empty proxy turns off the proxy variables of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  if (options_.timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  }
  SetTlsOptions(curl);
  std::optional<UserInfo> credentials = Credentials();
  if (credentials) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, credentials->username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials->password.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (method == Method::kPost) {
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

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    return Status::Error(where + (error_buffer[0] != '\0' ? std::string(error_buffer)
                                                         : curl_easy_strerror(code)));
  }
  HttpAnswer answer;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(transfer.body);
  answer.version = std::move(transfer.version);
  return answer;
}

QueryOutcome InfluxClient::SendQuery(std::string_view statement, std::string_view database) const {
  const Url& base = options_.base_url;
  QueryParams params = base.query ? ParseQueryString(*base.query) : QueryParams{};
  params["q"] = {std::string(statement)};
  params["db"] = {std::string(database)};
  Url url = WithEndpoint(base, "query", EncodeQueryString(params));

  Result<HttpAnswer> answer = Perform(Method::kPost, url, /*keep_body=*/true);
  if (!answer.ok()) return {std::nullopt, answer.status()};

  Result<QueryResponse> decoded = DecodeQueryResponse(answer->body);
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

Result<PingResult> InfluxClient::SendPing() const {
  auto start = std::chrono::steady_clock::now();
  Url url = WithEndpoint(options_.base_url, "ping", std::nullopt);
  ZV_ASSIGN_OR_RETURN(HttpAnswer answer, Perform(Method::kGet, url, /*keep_body=*/false));
  PingResult result;
  result.round_trip = std::chrono::steady_clock::now() - start;
  result.version = std::move(answer.version);
  return result;
}

}  // namespace zv::influxdb
