#include "support/prefix_proxy.h"

#include <httplib.h>
#include <strings.h>

#include "support/loopback_listener.h"

namespace zv::testing {
namespace {

// The headers a client of the backend sends that matter to it; hop-by-hop
// headers (Connection, Content-Length, Host) are the proxy's own.
constexpr const char* kForwardedHeaders[] = {"Authorization", "User-Agent", "Content-Type"};

// Headers of the backend's answer that describe its own connection and
// framing; the proxy frames its answer itself.
bool IsHopByHop(const std::string& name) {
  for (const char* hop : {"Connection", "Keep-Alive", "Content-Length", "Transfer-Encoding"}) {
    if (strcasecmp(name.c_str(), hop) == 0) return true;
  }
  return false;
}

}  // namespace

PrefixProxy::PrefixProxy(std::string prefix, int backend_port)
    : prefix_(std::move(prefix)),
      backend_port_(backend_port),
      server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(2);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string under = prefix_ + "/";
    if (req.target.rfind(under, 0) != 0) {
      ++missed_;
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    ++forwarded_;
    httplib::Request out;
    out.method = req.method;
    out.path = req.target.substr(prefix_.size());
    out.body = req.body;
    for (const char* name : kForwardedHeaders) {
      if (req.has_header(name)) out.set_header(name, req.get_header_value(name));
    }
    httplib::Client backend("127.0.0.1", backend_port_);
    backend.set_url_encode(false);  // the target goes on as it came
    httplib::Result answer = backend.send(out);
    if (!answer) {
      res.status = 502;
      res.set_content("backend: " + httplib::to_string(answer.error()), "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = answer->status;
    for (const auto& [name, value] : answer->headers) {
      if (!IsHopByHop(name)) res.set_header(name, value);
    }
    res.body = answer->body;
    return httplib::Server::HandlerResponse::Handled;
  });
  port_ = ListenOnLoopback(server_.get(), &serving_thread_, "PrefixProxy");
}

PrefixProxy::~PrefixProxy() {
  server_->stop();
  serving_thread_.join();
}

std::string PrefixProxy::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace zv::testing
