/*
 * Serves each request through one pre-routing handler, which records it and replies with the
 * answer set at that moment. The handler runs on the HTTP library's threads, so the recorded list
 * and the answer are shared with the callers under one mutex. Listening starts only once the
 * handler is in place, and the destructor stops the server and joins its thread before the members
 * go away.
 */
#include "support/recording_http_server.h"

#include <httplib.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "support/loopback_listener.h"

namespace zv::testing {

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because strncasecmp looks at name.size() characters only:
    // "Content" would otherwise match "Content-Type".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

namespace {

std::unique_ptr<httplib::Server> MakeServer(const std::optional<TlsFiles>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  auto server = std::make_unique<httplib::SSLServer>(
      tls->certificate_path.c_str(), tls->private_key_path.c_str(),
      tls->client_ca_path.empty() ? nullptr : tls->client_ca_path.c_str());
  if (!server->is_valid()) {
    std::fprintf(stderr, "RecordingHttpServer: cannot load %s and %s\n",
                 tls->certificate_path.c_str(), tls->private_key_path.c_str());
    std::abort();
  }
  return server;
}

}  // namespace

RecordingHttpServer::RecordingHttpServer(std::optional<TlsFiles> tls)
    : server_(MakeServer(tls)), tls_(tls.has_value()) {
  answer_.body = "{}";
  // Generous keep-alive so that a client's connection reuse shows; a short
  // idle time-out so that stopping never waits long for an idle connection.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(2);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record;
    record.method = req.method;
    size_t question = req.target.find('?');
    // "/query?q=a" splits into "/query" and "q=a"; without a "?" the position is npos and the
    // whole target is the path.
    record.path = req.target.substr(0, question);
    if (question != std::string::npos) record.query = req.target.substr(question + 1);
    record.version = req.version;
    for (const auto& [key, value] : req.headers) record.headers.emplace_back(key, value);
    record.body = req.body;
    record.client_port = req.remote_port;
    CannedAnswer answer;
    {
      // Recording and picking the answer are one step, so a request seen by Requests() already has
      // its answer fixed. The copy lets the response be built without the lock.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(record));
      answer = answer_;
    }
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key, value);
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  port_ = ListenOnLoopback(server_.get(), &serving_thread_, "RecordingHttpServer");
}

RecordingHttpServer::~RecordingHttpServer() {
  server_->stop();
  serving_thread_.join();
}

std::string RecordingHttpServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void RecordingHttpServer::SetAnswer(CannedAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = std::move(answer);
}

std::vector<RecordedRequest> RecordingHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void RecordingHttpServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

}  // namespace zv::testing
