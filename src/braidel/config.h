// Settings of one multiplexer session.
#ifndef ZV_BRAIDEL_CONFIG_H_
#define ZV_BRAIDEL_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/status.h"

namespace zv::braidel {

// The window every stream starts with, and the least maximum allowed.
inline constexpr uint32_t kInitialStreamWindow = 256 * 1024;

// Receives one complete log line (date and time prefix and newline
// included). Called from the session's tasks; must be thread-safe.
using LogSink = std::function<void(std::string_view line)>;

struct Config {
  // Streams the peer may open before this side accepts them; also the
  // number of this side's opens that may await acknowledgement.
  int accept_backlog = 256;
  // Pings the peer every keep_alive_interval and ends the session when a
  // ping goes unanswered.
  bool enable_keep_alive = true;
  std::chrono::milliseconds keep_alive_interval{30000};
  // Bound on queuing a frame and seeing it written; also the ping time-out.
  std::chrono::milliseconds connection_write_timeout{10000};
  // Most bytes a stream buffers before its reader catches up.
  uint32_t max_stream_window_size = kInitialStreamWindow;
  // Where the session's log lines go. Empty: the process-wide plain-text
  // log (zv::logging::PlainLog), which adds its own line form.
  LogSink log_output;
};

// The defaults above.
Config DefaultConfig();

// A sink that writes to a duplicate of file descriptor 2 taken now, so that
// lines keep going where standard error pointed when the session was made.
LogSink StderrLogSink();

// Rejects, in this order: accept_backlog <= 0 ("backlog must be positive"),
// a keep-alive interval that is not positive ("keep-alive interval must be
// positive"), max_stream_window_size below 262144 ("MaxStreamWindowSize must
// be larger than 262144").
Status VerifyConfig(const Config& config);

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_CONFIG_H_
