/*
 * Pins how BigNumber turns decimal text, integers and doubles into values and back: the printed
 * form, the texts it refuses, and when a value fits a double or a 64-bit integer exactly. Text
 * cases that should succeed mostly go through Parsed; the refusals call Parse directly so that
 * they can look at its status. Equality and order are checked by value across these sources.
 */
#include "dyn/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed parse is
// reported here, and the default number lets the calling test go on.
BigNumber Parsed(const std::string& text) {
  auto n = BigNumber::Parse(text);
  EXPECT_TRUE(n.ok()) << text << ": " << n.status().message();
  return n.ok() ? *n : BigNumber();
}

TEST(BigNumberTest, PrintsPlainShortestDecimal) {
  struct Case {
    std::string input;
    std::string printed;
  } cases[] = {
      {"0.1", "0.1"},
      {"1e20", "100000000000000000000"},
      {"-1.5e-7", "-0.00000015"},
      {"18446744073709551617", "18446744073709551617"},  // 2^64 + 1, exact at 512 bits
      {"123456789012345678901234567890.5", "123456789012345678901234567890.5"},
      {"-0", "0"},
      {"000.2500", "0.25"},
      {"5.", "5"},
      {".5", "0.5"},
      {"1E+3", "1000"},
      {"-0.0000000000000000001", "-0.0000000000000000001"},
      {"9999999999999999999e19", "99999999999999999990000000000000000000"},
      {"1234567890123456789e-19", "0.1234567890123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.input).ToString(), c.printed) << c.input;

  // Beyond what 512 bits can tell apart, the extra digits vanish...
  EXPECT_EQ(Parsed("0.1" + std::string(200, '0') + "1").ToString(), "0.1");
  // ...while within it every digit that matters stays.
  const std::string long_text = "0.1" + std::string(140, '0') + "1";
  // 512 bits carry about 154 decimal digits. This text has 142 significant ones and survives; the
  // one above has 202 and loses its last.
  EXPECT_EQ(Parsed(long_text).ToString(), long_text);

  // The int64 minimum has no positive counterpart in int64, so a conversion that negated it first
  // would overflow.
  EXPECT_EQ(BigNumber::FromInt64(std::numeric_limits<int64_t>::min()).ToString(),
            "-9223372036854775808");
  EXPECT_EQ(BigNumber::FromUint64(std::numeric_limits<uint64_t>::max()).ToString(),
            "18446744073709551615");
  // Doubles print with the digits that identify them as doubles.
  EXPECT_EQ(BigNumber::FromDouble(0.1)->ToString(), "0.1");
  EXPECT_EQ(BigNumber::FromDouble(1e20)->ToString(), "100000000000000000000");
  EXPECT_EQ(BigNumber::FromDouble(-2.5e-3)->ToString(), "-0.0025");
  EXPECT_EQ(BigNumber::PositiveInfinity().ToString(), "+Inf");
}

TEST(BigNumberTest, ParseRejectsWhatIsNotDecimalText) {
  for (const char* bad : {"", "-", ".", "1e", "1e+", "0x10", "1_000", " 1", "1 ", "nan",
                          "@inf@", "Inf", "1.2.3", "1e999999999999", "1e-400000000"}) {
    auto n = BigNumber::Parse(bad);
    ASSERT_FALSE(n.ok()) << bad;
    // The wording is the same for bad syntax and for exponents out of range.
    EXPECT_EQ(n.status().message(), "a number is required");
  }
  // Magnitudes whose plain text would run past about 315,000 digits.
  EXPECT_FALSE(BigNumber::Parse("1e400000").ok());
  EXPECT_FALSE(BigNumber::Parse("1e-400000").ok());
  // A 1 followed by 300,000 zeros, just inside the limit.
  EXPECT_EQ(Parsed("1e300000").ToString().size(), 300001u);
  // The second argument admits infinities; without it "Inf" is refused, as in the loop above.
  EXPECT_TRUE(BigNumber::Parse("-Inf", true)->IsNegativeInfinity());
  EXPECT_TRUE(BigNumber::Parse("+inf", true)->IsPositiveInfinity());
  EXPECT_TRUE(BigNumber::Parse("Infinity", true)->IsPositiveInfinity());
  EXPECT_FALSE(BigNumber::FromDouble(std::nan("")).ok());
}

TEST(BigNumberTest, ExactnessAndComparisonByValue) {
  // 0.1 at 512 bits is not the double 0.1, and neither compares equal.
  EXPECT_FALSE(Parsed("0.1").ToExactDouble().has_value());
  // 0.375 is 3/8, a finite binary fraction, so nothing is rounded.
  EXPECT_EQ(Parsed("0.375").ToExactDouble(), 0.375);
  EXPECT_EQ(Parsed("-2.5e-3").ToDouble(), -2.5e-3);
  EXPECT_NE(Parsed("0.1"), *BigNumber::FromDouble(0.1));
  EXPECT_EQ(Parsed("1.5").ToExactDouble(), 1.5);
  EXPECT_EQ(Parsed("18446744073709551616").ToExactDouble(), 18446744073709551616.0);
  // 2^64 + 1 needs 65 significant bits and a double has 53, while 2^64 above needs just one.
  EXPECT_FALSE(Parsed("18446744073709551617").ToExactDouble().has_value());
  // Precision does not matter to equality.
  EXPECT_EQ(Parsed("5"), BigNumber::FromInt64(5));
  EXPECT_EQ(*BigNumber::FromDouble(5.0), BigNumber::FromUint64(5));
  EXPECT_LT(BigNumber::NegativeInfinity(), BigNumber::FromInt64(std::numeric_limits<int64_t>::min()));

  EXPECT_EQ(Parsed("9223372036854775807").ToInt64(), std::numeric_limits<int64_t>::max());
  // 2^63 is one past the int64 maximum but still fits uint64, as the next check shows.
  EXPECT_FALSE(Parsed("9223372036854775808").ToInt64().has_value());
  EXPECT_EQ(Parsed("9223372036854775808").ToUint64(), 9223372036854775808ULL);
  EXPECT_FALSE(Parsed("-1").ToUint64().has_value());
  EXPECT_FALSE(Parsed("2.5").ToInt64().has_value());
  EXPECT_FALSE(BigNumber::PositiveInfinity().IsInteger());
}

}  // namespace
}  // namespace zv
