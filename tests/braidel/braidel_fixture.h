// Shared pieces of the multiplexer tests: connected socket pairs, a raw
// peer that speaks frames byte by byte, and a log sink to inspect.
#ifndef ZV_TESTS_BRAIDEL_BRAIDEL_FIXTURE_H_
#define ZV_TESTS_BRAIDEL_BRAIDEL_FIXTURE_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "braidel/config.h"
#include "braidel/session.h"

namespace zv::braidel::testing {

// Two connected Unix stream sockets.
inline std::pair<int, int> SocketPair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {-1, -1};
  return {fds[0], fds[1]};
}

// Polls `done` until it holds or `timeout` passes; returns its last value.
// For effects that follow a wake-up asynchronously (a stream leaves its
// session just after its state changes).
template <typename Pred>
bool Eventually(Pred done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Collects the session's log lines; tests wait for a text to appear.
class LogCapture {
 public:
  LogSink Sink() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
  }
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ContainsLocked(text); });
  }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    return ContainsLocked(text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  bool ContainsLocked(const std::string& text) const {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mu_;  // guards lines_
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A test config: no keep-alive (tests that want it turn it on), short
// write time-out, log lines captured.
inline Config TestConfig(LogCapture& log) {
  Config c = DefaultConfig();
  c.enable_keep_alive = false;
  c.connection_write_timeout = std::chrono::milliseconds(2000);
  c.log_output = log.Sink();
  return c;
}

// One raw frame as the wire carries it, built by hand so that the tests
// check the byte layout independently of the library's encoder.
inline std::string RawFrame(uint8_t version, uint8_t type, uint16_t flags,
                            uint32_t id, uint32_t length,
                            const std::string& payload = "") {
  std::string f;
  f.push_back(static_cast<char>(version));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags >> 8));
  f.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>(id >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>(length >> shift));
  return f + payload;
}

// The far end of a session's socket, driven by the test.
class RawPeer {
 public:
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() { ::close(fd_); }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Exactly `size` bytes, or nullopt on time-out or end of stream.
  std::optional<std::string> Recv(size_t size,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < size) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, std::min(sizeof buf, size - out.size()));
      if (n <= 0) return std::nullopt;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // The next frame's header bytes (payload left unread).
  std::optional<std::string> RecvHeader() { return Recv(12); }
  // True when the other side has closed the connection.
  bool SeesEof(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return true;
    }
    return false;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace zv::braidel::testing

#endif  // ZV_TESTS_BRAIDEL_BRAIDEL_FIXTURE_H_
