#include "braidel/config.h"

#include <string>

namespace zv::braidel {

Config DefaultConfig() { return Config(); }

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
