// Durations compare by their length, whether written as configuration
// writes them or as the server reports them.
#include <gtest/gtest.h>

#include "influxdb/duration_length.h"

namespace zv::influxdb {
namespace {

// Lengths are counted in nanoseconds.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kHour = 3600 * kSecond;

TEST(DurationLengthTest, Lengths) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // Units add up, so "1d12h" is 24 + 12 = 36 hours, and "INF" has length 0, like "0s". A fraction
  // may lack digits before the point but not after it. The largest day count that fits is 106751,
  // as 106752 days are 9223372800 seconds, just above the limit of about 9223372036.
  const Case cases[] = {
      {"1h", kHour},
      {"1d", 24 * kHour},
      {"24h0m0s", 24 * kHour},
      {"1w", 168 * kHour},
      {"1d12h", 36 * kHour},
      {"1h30m", 5400 * kSecond},
      {"INF", 0},
      {"inf", 0},
      {"0s", 0},
      {"1500ms", 1500 * 1000 * 1000},
      {"1.5s", 1500 * 1000 * 1000},
      {"2u", 2000},
      {"2us", 2000},
      {"2\xC2\xB5s", 2000},
      {"2\xC2\xB5", 2000},
      {"3ns", 3},
      {"0.000000001s", 1},
      {"9223372036ns", 9223372036},
      {"", std::nullopt},
      {"h", std::nullopt},
      {"1", std::nullopt},
      {"1x", std::nullopt},
      {"1.s", std::nullopt},
      {".5s", 500 * 1000 * 1000},
      {"-1h", std::nullopt},
      {"1h ", std::nullopt},
      {"99999999999999999999h", std::nullopt},
      {"106752d", std::nullopt},  // beyond 64 bits of nanoseconds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DurationLength(c.text), c.want) << c.text;
  }
}

TEST(DurationLengthTest, SameDurationAndSuppression) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Texts that are no duration are the same only when they are equal, as with "bad" and "bad".
  const Case cases[] = {
      {"1d", "24h", true},         {"24h", "24h0m0s", true}, {"INF", "0s", true},
      {"7d", "1w", true},          {"1d", "25h", false},     {"INF", "1h", false},
      {"", "", true},              {"", "1h", false},        {"bad", "bad", true},
      {"bad", "1h", false},
  };
  auto suppress = SuppressSameDuration();
  for (const Case& c : cases) {
    EXPECT_EQ(SameDuration(c.a, c.b), c.same) << c.a << " " << c.b;
    // The diff suppression never hides a change from or to no value.
    bool want_suppressed = c.same && *c.a != '\0' && *c.b != '\0';
    EXPECT_EQ(suppress("k", c.a, c.b, nullptr), want_suppressed) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace zv::influxdb
