/*
 * Checks the form of plain log lines by pointing the log at a pipe and matching date, time and
 * text against a regular expression, and checks in a death test that a fatal message takes the
 * same form on standard error.
 */
#include "logging/plain.h"

#include "base/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace zv::logging {
namespace {

// Captures what the plain-text log writes, through a pipe.
std::string CaptureLines(void (*write_lines)()) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  SetPlainLogFd(fds[1]);
  // Nothing reads the pipe until this returns, so the lines written must fit in the pipe's buffer.
  write_lines();
  // The log leaves the pipe before its write end is closed; that close is what lets the read loop
  // below meet end of file.
  SetPlainLogFd(2);
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return text;
}

TEST(PlainLogTest, EachLineCarriesTheLocalDateAndTimeBeforeTheText) {
  std::string text = CaptureLines([] {
    // This text has no newline and the next one does, yet both must come out as exactly one line.
    PlainLog("[DEBUG] braidel: one");
    PlainLogf("[WARN] %s %d\n", "two", 2);
  });
  std::regex form(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[DEBUG\\] braidel: one\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[WARN\\] two 2\n");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(PlainLogDeathTest, FatalLinesAreDatedLogLines) {
  EXPECT_DEATH(
      {
        SetPlainLogFd(2);  // the standard error the death test reads
        Fatal("broken invariant 9");
      },
      "(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "\\[ERROR\\] broken invariant 9\n$");
}

}  // namespace
}  // namespace zv::logging
