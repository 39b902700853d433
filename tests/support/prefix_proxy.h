// PrefixProxy: a small reverse proxy for tests, serving one HTTP backend
// under a path prefix, as a proxy in front of a server often does.
//
// It listens on 127.0.0.1 at a free port. A request whose path starts with
// "<prefix>/" goes to the backend on 127.0.0.1 with the prefix removed
// ("/influx/query?q=..." becomes "/query?q=..."), carrying its method, body
// and the headers a client of the backend needs (authentication, user
// agent); the backend's status, body and headers come back. Any other
// request is answered 404 and counted, so a test sees a client that missed
// the prefix. All methods are safe to call from any thread.
#ifndef ZV_TESTS_SUPPORT_PREFIX_PROXY_H_
#define ZV_TESTS_SUPPORT_PREFIX_PROXY_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace zv::testing {

class PrefixProxy {
 public:
  // `prefix` starts with "/" and has no trailing "/" ("/influx"). Aborts the
  // test program when no port can be bound.
  PrefixProxy(std::string prefix, int backend_port);
  // Stops listening and joins the serving thread.
  ~PrefixProxy();
  PrefixProxy(const PrefixProxy&) = delete;
  PrefixProxy& operator=(const PrefixProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int forwarded() const { return forwarded_; }
  // Requests outside the prefix, answered 404 without reaching the backend.
  int missed() const { return missed_; }

 private:
  const std::string prefix_;
  const int backend_port_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::atomic<int> forwarded_{0};
  std::atomic<int> missed_{0};
  std::thread serving_thread_;  // owned here; joined by the destructor
};

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_PREFIX_PROXY_H_
