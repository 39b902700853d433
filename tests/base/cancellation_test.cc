/*
 * Checks the three ways a Cancellation stops being ok: an explicit Cancel, a deadline that passes,
 * and a registered check that turns true.
 */
#include "base/cancellation.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zv {
namespace {

using std::chrono::milliseconds;

TEST(CancellationTest, CancelIsFinalAndKeepsTheFirstReason) {
  Cancellation c;
  EXPECT_TRUE(c.Check().ok());
  c.Cancel("provider stopped");
  c.Cancel("second reason");
  Status s = c.Check();
  EXPECT_TRUE(s.Is(Status::Kind::kCancelled));
  EXPECT_EQ(s.message(), "provider stopped");
  EXPECT_TRUE(c.IsCancelled());
}

TEST(CancellationTest, DeadlineKeepsTheEarlierAndTimesOut) {
  Cancellation c;
  auto now = Cancellation::Clock::now();
  c.SetDeadline(now + std::chrono::hours(1));
  c.SetDeadline(now + milliseconds(20));
  // The two-hour deadline must not replace the 20 ms one, which itself had replaced the one-hour
  // deadline.
  c.SetDeadline(now + std::chrono::hours(2));
  ASSERT_TRUE(c.Deadline().has_value());
  EXPECT_EQ(*c.Deadline(), now + milliseconds(20));
  // sleep_for never returns early, so 30 ms is at least 10 ms past the deadline.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_TRUE(c.Check().Is(Status::Kind::kTimeout));
}

TEST(CancellationTest, ChecksAreAskedEveryTimeFromAnyThread) {
  Cancellation c;
  std::atomic<bool> hung_up{false};
  c.AddCheck([&] { return hung_up.load(); });
  EXPECT_FALSE(c.IsCancelled());
  std::thread t([&] { hung_up = true; });
  t.join();
  EXPECT_TRUE(c.Check().Is(Status::Kind::kCancelled));
  // A null pointer counts as never cancelled.
  EXPECT_TRUE(CheckCancelled(nullptr).ok());
  EXPECT_FALSE(CheckCancelled(&c).ok());
}

}  // namespace
}  // namespace zv
