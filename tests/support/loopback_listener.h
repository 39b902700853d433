// Starts a cpp-httplib test server on 127.0.0.1 at a free port, serving on
// a thread of its own, as every HTTP server in the tests does.
#ifndef ZV_TESTS_SUPPORT_LOOPBACK_LISTENER_H_
#define ZV_TESTS_SUPPORT_LOOPBACK_LISTENER_H_

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zv::testing {

// Binds `server`, starts `*serving_thread` (which the caller then owns and
// joins after server->stop()) and waits until it serves; returns the port.
// Aborts the test program, naming `owner`, when no port can be bound.
inline int ListenOnLoopback(httplib::Server* server, std::thread* serving_thread,
                            const char* owner) {
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "%s: cannot bind a port on 127.0.0.1\n", owner);
    std::abort();
  }
  *serving_thread = std::thread([server] { server->listen_after_bind(); });
  // stop() only reaches a server that runs already: one stopped before its
  // thread got going would accept forever. Bounded: the thread starts at once.
  for (int i = 0; i < 5000 && !server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_LOOPBACK_LISTENER_H_
