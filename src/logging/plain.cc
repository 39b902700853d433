#include "logging/plain.h"

#include "base/fatal.h"
#include "logging/string_printf.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace zv::logging {
namespace {

// -1 until first use; then the descriptor lines are written to.
std::atomic<int> g_fd{-1};

int SinkFd() {
  int fd = g_fd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  // Keep our own copy of the initial standard error: the plugin server later
  // points descriptor 2 at a pipe, and these lines must not go there.
  int dup_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (dup_fd < 0) dup_fd = 2;
  int expected = -1;
  if (!g_fd.compare_exchange_strong(expected, dup_fd)) {
    if (dup_fd != 2) close(dup_fd);
    return expected;
  }
  return dup_fd;
}

// "2006/01/02 15:04:05 " in local time: the usual line form of this log.
std::string DatePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

}  // namespace

void PlainLog(std::string_view line) {
  std::string out = DatePrefix();
  out.append(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  int fd = SinkFd();
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return;  // nowhere else to report a failing log
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void PlainLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  PlainLog(text);
}

void SetPlainLogFd(int fd) { g_fd.store(fd, std::memory_order_release); }

namespace {

// Every program that logs also has its fatal lines on this log, dated like
// the others, from before main runs.
[[maybe_unused]] const bool g_fatal_sink_installed = (SetFatalSink(&PlainLog), true);

}  // namespace

}  // namespace zv::logging
