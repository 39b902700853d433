#include "base/byte_stream.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace zv {

Status ReadFull(ByteStream& stream, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    Result<size_t> n = stream.Read(buf + got, size - got);
    if (!n.ok()) {
      if (n.status().Is(Status::Kind::kEndOfStream) && got > 0) {
        return Status::Error("unexpected end of stream");
      }
      return n.status();
    }
    got += *n;
  }
  return Status::Ok();
}

namespace {

class FdByteStream : public ByteStream {
 public:
  explicit FdByteStream(int fd) : fd_(fd) {}
  ~FdByteStream() override {
    (void)Close();
    ::close(fd_);
  }

  Result<size_t> Read(char* buf, size_t size) override {
    while (true) {
      ssize_t n = ::read(fd_, buf, size);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0 || closed_.load()) {
        return Status::OfKind(Status::Kind::kEndOfStream, "EOF");
      }
      if (errno == EINTR) continue;
      return Status::Error(std::string("read: ") + std::strerror(errno));
    }
  }

  Status Write(const char* buf, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fd_, buf + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, buf + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::Error(std::string("write: ") + std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    return Status::Ok();
  }

  // Shuts the socket down rather than closing the descriptor, so that a
  // thread blocked in read() wakes up and no other file can reuse the
  // number while it is still in use; the destructor closes it.
  Status Close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
    return Status::Ok();
  }

 private:
  const int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<ByteStream> NewFdByteStream(int fd) {
  return std::make_unique<FdByteStream>(fd);
}

}  // namespace zv
