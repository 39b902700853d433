#include "base/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace zv {
namespace {

// Constant-initialised, so that a sink installed by another library's
// static initialiser is never overwritten by this one's.
std::atomic<FatalSink> g_sink{nullptr};

void WriteToStandardError(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(2, p, left);
    if (n <= 0) return;  // the process is ending; nowhere else to report
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void SetFatalSink(FatalSink sink) { g_sink.store(sink, std::memory_order_release); }

void Fatal(std::string_view message) {
  std::string line = "[ERROR] ";
  line.append(message);
  FatalSink sink = g_sink.load(std::memory_order_acquire);
  (sink != nullptr ? sink : &WriteToStandardError)(line);
  std::abort();
}

}  // namespace zv
