// MisbehavingHttpServer: an HTTP endpoint on 127.0.0.1 that answers the
// ping endpoint as InfluxDB does (unless told to misbehave there too) and
// every other request in one of the ways
// a broken server or network does: never, with headers and then nothing,
// a byte at a time, with a body or headers that never end, or with a huge
// error text.
//
// Written on plain sockets because an HTTP server library answers whole
// messages and cannot stall in the middle of one. Every connection is served
// by a thread of its own, owned by the server and joined by its destructor;
// everything it sends stops when the client hangs up, when the server is
// destroyed, or after a minute at most. All methods are safe to call from any
// thread.
#ifndef ZV_TESTS_SUPPORT_MISBEHAVING_HTTP_SERVER_H_
#define ZV_TESTS_SUPPORT_MISBEHAVING_HTTP_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::testing {

enum class Misbehaviour {
  kNeverAnswer,       // reads the request and sends nothing
  kHeadersThenStall,  // a 200 status and headers, then nothing
  kDripHeaders,       // the status line and headers one byte every 100 ms
  kEndlessBody,       // a chunked JSON body that never ends
  kEndlessHeaders,    // a 200 status and header lines that never end
  kHugeErrorText,     // a 500 whose JSON error text is `huge_bytes` long
};

class MisbehavingHttpServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts listening; aborts the test program when no port can be bound.
  explicit MisbehavingHttpServer(Misbehaviour how, size_t huge_bytes = size_t{100} << 20,
                                 bool answer_pings = true);
  // Stops listening, ends every connection and joins their threads.
  ~MisbehavingHttpServer();
  MisbehavingHttpServer(const MisbehavingHttpServer&) = delete;
  MisbehavingHttpServer& operator=(const MisbehavingHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Requests received so far that were not answered properly.
  int misbehaved_requests() const;
  // Waits until `count` such requests have arrived; false on time-out.
  bool WaitForRequests(int count, std::chrono::milliseconds timeout) const;
  // When the client hung up on the first such request; nullopt while it
  // has not.
  std::optional<Clock::time_point> FirstHangUp() const;
  // Waits until the client hung up on the first such request.
  std::optional<Clock::time_point> WaitForHangUp(std::chrono::milliseconds timeout) const;
  // Body (or endless header) bytes sent in all, for the shapes that send them.
  size_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void Accept();
  void Serve(int fd);
  // Sends `data` unless the client hung up or the server stops; false then.
  bool SendAll(int fd, const char* data, size_t size);
  // Waits up to `wait` for the client to hang up (or the server to stop);
  // true when either happened.
  bool HungUp(int fd, std::chrono::milliseconds wait);
  void Misbehave(int fd);
  void NoteRequest();
  void NoteHangUp();

  const Misbehaviour how_;
  const size_t huge_bytes_;
  const bool answer_pings_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> bytes_sent_{0};
  std::thread acceptor_;  // owned here; joined by the destructor

  mutable std::mutex mu_;  // guards connections_, fds_, requests_ and first_hang_up_
  mutable std::condition_variable cv_;
  std::vector<std::thread> connections_;  // one per connection; joined by the destructor
  std::vector<int> fds_;                  // open connection sockets
  int requests_ = 0;
  std::optional<Clock::time_point> first_hang_up_;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_MISBEHAVING_HTTP_SERVER_H_
