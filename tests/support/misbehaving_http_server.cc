/*
 * Accepts connections on a plain listening socket and gives each a thread that reads request
 * heads, answers pings when told to, and plays out one kind of failure before it closes the
 * socket. The accept thread, the connection threads and the callers share the request count, the
 * first hang-up time and the list of open sockets under one mutex. The socket loops poll in slices
 * of 50 ms and look at the stopping flag in between, which keeps destruction quick.
 */
#include "support/misbehaving_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zv::testing {
namespace {

using std::chrono::milliseconds;

// Nothing a test does lasts longer: a client that neither reads nor hangs
// up still lets the connection end.
constexpr milliseconds kLongestMisbehaviour{60000};
constexpr milliseconds kSlice{50};
constexpr size_t kPiece = 64 * 1024;

// Complete in itself, with a length of 0, so the client can send its next request on the same
// connection.
constexpr std::string_view kPingAnswer =
    "HTTP/1.1 204 No Content\r\nX-Influxdb-Version: 1.6.7\r\nContent-Length: 0\r\n\r\n";

}  // namespace

MisbehavingHttpServer::MisbehavingHttpServer(Misbehaviour how, size_t huge_bytes,
                                             bool answer_pings)
    : how_(how), huge_bytes_(huge_bytes), answer_pings_(answer_pings) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0, left by the zero initialisation, has the kernel pick a free port; getsockname() then
  // reads back which one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("MisbehavingHttpServer: cannot listen");
    std::abort();
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

MisbehavingHttpServer::~MisbehavingHttpServer() {
  stopping_ = true;
  // Joined first: from here on nothing is added to connections_ or fds_, so the swap below takes
  // every thread.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    // Taken out so that the joins happen without mu_, which Serve needs for its last step; joining
    // under the lock would deadlock.
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  close(listen_fd_);
}

std::string MisbehavingHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

int MisbehavingHttpServer::misbehaved_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool MisbehavingHttpServer::WaitForRequests(int count, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_ >= count; });
}

std::optional<MisbehavingHttpServer::Clock::time_point> MisbehavingHttpServer::FirstHangUp()
    const {
  std::lock_guard<std::mutex> lock(mu_);
  return first_hang_up_;
}

std::optional<MisbehavingHttpServer::Clock::time_point> MisbehavingHttpServer::WaitForHangUp(
    milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return first_hang_up_.has_value(); });
  return first_hang_up_;
}

void MisbehavingHttpServer::Accept() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void MisbehavingHttpServer::Serve(int fd) {
  std::string head;
  char buffer[4096];
  while (!stopping_ && head.size() < kPiece) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
    size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    // Looks in the request line only: in "GET /ping HTTP/1.1" the match comes before the first
    // line break, while a header that mentions " /ping" comes after it.
    const bool ping = answer_pings_ && head.find(" /ping") != std::string::npos &&
                      head.find(" /ping") < head.find("\r\n");
    head.erase(0, end + 4);
    if (ping) {
      if (!SendAll(fd, kPingAnswer.data(), kPingAnswer.size())) break;
      continue;
    }
    // Counted before the misbehaviour starts, so WaitForRequests returns while the client is still
    // waiting for its answer.
    NoteRequest();
    Misbehave(fd);
    break;
  }
  // Erasing and closing are one step under mu_: the destructor would otherwise shut down a
  // descriptor number that is closed or already in use for something else.
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(fds_, fd);
  close(fd);
}

bool MisbehavingHttpServer::SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (stopping_) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    // Without MSG_DONTWAIT a large send could block on a client that does not read, and stopping_
    // would go unseen. MSG_NOSIGNAL turns the SIGPIPE of a closed connection into an error, noted
    // below as a hang-up.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      NoteHangUp();
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool MisbehavingHttpServer::HungUp(int fd, milliseconds wait) {
  const auto until = Clock::now() + wait;
  char buffer[4096];
  while (!stopping_ && Clock::now() < until) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, static_cast<int>(kSlice.count())) <= 0) continue;
    // Data that is no hang-up is read and dropped; left in the socket, it would make each poll
    // return at once.
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
        recv(fd, buffer, sizeof buffer, 0) <= 0) {
      NoteHangUp();
      return true;
    }
  }
  // False means that the wait ran out with the client still there; kDripHeaders uses that as its
  // pause between bytes.
  return stopping_;
}

void MisbehavingHttpServer::Misbehave(int fd) {
  const auto until = Clock::now() + kLongestMisbehaviour;
  auto left = [&] { return std::chrono::duration_cast<milliseconds>(until - Clock::now()); };
  switch (how_) {
    case Misbehaviour::kNeverAnswer:
      HungUp(fd, kLongestMisbehaviour);
      return;
    case Misbehaviour::kHeadersThenStall: {
      // Promises 1000 bytes and sends one, the brace, so the client waits for 999 more.
      std::string_view headers =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{";
      if (SendAll(fd, headers.data(), headers.size())) HungUp(fd, left());
      return;
    }
    case Misbehaviour::kDripHeaders: {
      std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Drip: ";
      // At 100 ms a byte these would take over 1000 seconds, so the one-minute limit ends the drip
      // first, after some 600 bytes.
      headers.append(10000, 'a');
      for (char c : headers) {
        if (!SendAll(fd, &c, 1) || HungUp(fd, milliseconds(100)) || left().count() <= 0) return;
      }
      HungUp(fd, left());
      return;
    }
    case Misbehaviour::kEndlessBody: {
      std::string_view headers =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
      if (!SendAll(fd, headers.data(), headers.size())) return;
      std::string start = "{\"results\":[{\"statement_id\":0,\"series\":[{\"name\":\"databases\","
                          "\"columns\":[\"name\"],\"values\":[";
      // Each element takes 7 bytes with its comma, so 9363 of them make a chunk of 65541 bytes,
      // size line "10005". The same chunk can follow itself without breaking the JSON, and the
      // zero-size chunk that would end the body is not sent.
      std::string values;
      while (values.size() < kPiece) values += "[\"db\"],";
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", start.size());
      std::string first = size_line + start + "\r\n";
      if (!SendAll(fd, first.data(), first.size())) return;
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", values.size());
      std::string chunk = size_line + values + "\r\n";
      while (left().count() > 0 && SendAll(fd, chunk.data(), chunk.size())) {
        bytes_sent_ += values.size();
      }
      return;
    }
    case Misbehaviour::kEndlessHeaders: {
      std::string_view status = "HTTP/1.1 200 OK\r\n";
      if (!SendAll(fd, status.data(), status.size())) return;
      const std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
      while (left().count() > 0 && SendAll(fd, line.data(), line.size())) {
        bytes_sent_ += line.size();
      }
      return;
    }
    case Misbehaviour::kHugeErrorText: {
      std::string_view open = "{\"error\":\"";
      std::string_view close = "\"}";
      // The frame around the text adds 10 and 2 bytes: the default of 104857600 gives a
      // Content-Length of 104857612.
      std::string headers =
          "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(open.size() + huge_bytes_ + close.size()) + "\r\n\r\n";
      headers += open;
      if (!SendAll(fd, headers.data(), headers.size())) return;
      const std::string piece(kPiece, 'x');
      size_t sent = 0;
      while (sent < huge_bytes_ && left().count() > 0) {
        size_t n = std::min(kPiece, huge_bytes_ - sent);
        if (!SendAll(fd, piece.data(), n)) return;
        sent += n;
        bytes_sent_ += n;
      }
      if (SendAll(fd, close.data(), close.size())) HungUp(fd, left());
      return;
    }
  }
}

void MisbehavingHttpServer::NoteRequest() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
  }
  cv_.notify_all();
}

void MisbehavingHttpServer::NoteHangUp() {
  // The destructor's own shutdown() looks like a hang-up too and must not be recorded as the
  // client's.
  if (stopping_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!first_hang_up_) first_hang_up_ = Clock::now();
  }
  cv_.notify_all();
}

}  // namespace zv::testing
