#include "base/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zv {
namespace {

void MarkedSink(std::string_view line) {
  std::string out = "sink: " + std::string(line) + "\n";
  (void)!write(2, out.data(), out.size());
}

TEST(FatalDeathTest, WritesTheErrorLineThroughTheSinkAndAborts) {
  // Without a sink the line goes to the standard error as it is.
  EXPECT_DEATH(Fatal("broken invariant 7"), "(^|\n)\\[ERROR\\] broken invariant 7\n$");
  EXPECT_DEATH(
      {
        SetFatalSink(&MarkedSink);
        Fatal("broken invariant 8");
      },
      "(^|\n)sink: \\[ERROR\\] broken invariant 8\n$");
}

}  // namespace
}  // namespace zv
