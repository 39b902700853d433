// Shared pieces of the legacy transport tests: a captured plain-text log
// and a pair of connected multiplexer sessions.
#ifndef ZV_TESTS_PELLIX_LEGACY_LEGACY_HARNESS_H_
#define ZV_TESTS_PELLIX_LEGACY_LEGACY_HARNESS_H_

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/byte_stream.h"
#include "braidel/session.h"
#include "logging/plain.h"

namespace zv::pellix::testing {

// Points the plain-text log at a pipe and keeps what arrives, for the
// whole test program.
class PlainLogCapture {
 public:
  static PlainLogCapture& Get() {
    static PlainLogCapture* capture = new PlainLogCapture();  // lives as long as the program
    return *capture;
  }
  // Waits for `text` to appear at or after byte `from` of the log.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout,
                        [&] { return text_.find(text, from) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  PlainLogCapture() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    logging::SetPlainLogFd(fds[1]);
    // Detached on purpose: reads until the program ends.
    std::thread([this, fd = fds[0]] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        text_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
    }).detach();
  }
  std::mutex mu_;  // guards text_
  std::condition_variable cv_;
  std::string text_;
};

// Two ends of a socket pair, the first as the accepting side.
struct SessionPair {
  std::shared_ptr<braidel::Session> server, client;
  static SessionPair Make() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    SessionPair p;
    p.server = *braidel::Session::Server(NewFdByteStream(fds[0]));
    p.client = *braidel::Session::Client(NewFdByteStream(fds[1]));
    return p;
  }
};

}  // namespace zv::pellix::testing

#endif  // ZV_TESTS_PELLIX_LEGACY_LEGACY_HARNESS_H_
