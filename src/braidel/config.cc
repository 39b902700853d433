#include "braidel/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace zv::braidel {

Config DefaultConfig() { return Config(); }

LogSink StderrLogSink() {
  struct Fd {
    int fd = -1;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto out = std::make_shared<Fd>();
  out->fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  return [out](std::string_view line) {
    // One write per line keeps lines from several sessions apart.
    if (out->fd >= 0) (void)!::write(out->fd, line.data(), line.size());
  };
}

Status VerifyConfig(const Config& config) {
  if (config.accept_backlog <= 0) {
    return Status::Error("backlog must be positive");
  }
  // A negative interval is refused too: it could never be waited for.
  if (config.keep_alive_interval.count() <= 0) {
    return Status::Error("keep-alive interval must be positive");
  }
  if (config.max_stream_window_size < kInitialStreamWindow) {
    return Status::Error("MaxStreamWindowSize must be larger than " +
                         std::to_string(kInitialStreamWindow));
  }
  return Status::Ok();
}

}  // namespace zv::braidel
