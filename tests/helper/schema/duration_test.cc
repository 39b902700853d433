/*
 * Runs tables of duration texts through ParseDuration and FormatDuration and compares the results
 * as nanosecond counts. One table pairs accepted texts with their values, one pairs rejected texts
 * with the full error message, and one pairs values with their printed form, which is then parsed
 * back. The tables share nothing, so a new case is one more row.
 */
#include "helper/schema/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zv::schema {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(DurationTest, Parse) {
  struct Case {
    std::string text;
    Duration want;
  };
  // The 0.3333333333333333333h row multiplies out to 1199999999999.99999988 ns, so the wanted
  // 1200000000000 needs rounding, not cutting off. Both ends of int64_t are accepted, and the
  // digits 9223372036854775808 fit only together with the minus sign.
  const Case cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"0s", Duration(0)},
      {"10m", minutes(10)},
      {"1h30m", hours(1) + minutes(30)},
      {"+5s", seconds(5)},
      {"-1.5h", -(hours(1) + minutes(30))},
      {"1.5s", milliseconds(1500)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"100ns", nanoseconds(100)},
      {"3us", microseconds(3)},
      {"3\u00b5s", microseconds(3)},
      {"3\u03bcs", microseconds(3)},
      {"2ms", milliseconds(2)},
      {"1h1m1s1ms1us1ns", hours(1) + minutes(1) + seconds(1) + milliseconds(1) +
                              microseconds(1) + nanoseconds(1)},
      {"0.3333333333333333333h", nanoseconds(1200000000000)},  // exact to the ns
      {"1.00000000000000000000000001s", seconds(1)},  // extra digits ignored
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    // ASSERT leaves the test here, because the next line reads through the result and needs it to
    // hold a value.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.status().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(DurationTest, ParseErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A unit is the text up to the next digit, so "74D93920-..." complains about "D" alone and "10
  // m" about " m" with its space. Overflow is reported as an invalid duration: 3000000h would be
  // 1.08e19 ns, above the int64_t limit of about 9.22e18.
  const Case cases[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"10", "missing unit in duration \"10\""},
      {"1h30", "missing unit in duration \"1h30\""},
      {"10x", "unknown unit \"x\" in duration \"10x\""},
      {"10 m", "unknown unit \" m\" in duration \"10 m\""},
      {"1M", "unknown unit \"M\" in duration \"1M\""},
      {".s", "invalid duration \".s\""},
      {"s", "invalid duration \"s\""},
      {"--1s", "invalid duration \"--1s\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
      {"99999999999999999999s", "invalid duration \"99999999999999999999s\""},
      {"74D93920-ED26-11E3-AC10-0800200C9A66",
       "unknown unit \"D\" in duration \"74D93920-ED26-11E3-AC10-0800200C9A66\""},
  };
  for (const auto& c : cases) {
    Result<Duration> got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().message(), c.error);
  }
}

TEST(DurationTest, Format) {
  struct Case {
    Duration d;
    std::string want;
  };
  // Below one second a single unit is picked, so 1500 ns prints as 1.5 of the next unit up. From
  // one minute on, the smaller units down to seconds stay even when zero, hence 10m0s. The minimum
  // has no positive int64_t counterpart, so its digits cannot come from simply negating it.
  const Case cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {microseconds(1), "1\u00b5s"},
      {milliseconds(2), "2ms"},
      {nanoseconds(2100000), "2.1ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(1), "1s"},
      {minutes(10), "10m0s"},
      {hours(1) + minutes(30), "1h30m0s"},
      {hours(2) + nanoseconds(1), "2h0m0.000000001s"},
      {-minutes(20), "-20m0s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
    // Printing and parsing are inverses.
    EXPECT_EQ(ParseDuration(c.want)->count(), c.d.count()) << c.want;
  }
}

}  // namespace
}  // namespace zv::schema
