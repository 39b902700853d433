/*
 * Runs one table of doubles through the general format, with upper and lower case exponent
 * letters, and through the plain format, which writes no exponent.
 */
#include "base/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

TEST(FloatFormatTest, GeneralAndPlainStyles) {
  struct Case {
    double v;
    std::string upper, lower, plain;
  };
  // The rows sit on both sides of the general style's switch to an exponent: 123456 and 0.0001
  // stay plain, 1000000 and 0.00001 do not. Exponents have a sign and at least two digits,
  // negative zero keeps its sign, and infinities and NaN read the same in each style.
  const Case cases[] = {
      {1000000, "1E+06", "1e+06", "1000000"},
      {123456, "123456", "123456", "123456"},
      {1234567, "1.234567E+06", "1.234567e+06", "1234567"},
      {0.00001, "1E-05", "1e-05", "0.00001"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {2.5, "2.5", "2.5", "2.5"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {1e21, "1E+21", "1e+21", "1000000000000000000000"},
      {1e100, "1E+100", "1e+100", "1" + std::string(100, '0')},
      {1.5e-7, "1.5E-07", "1.5e-07", "0.00000015"},
      {0, "0", "0", "0"},
      {-0.0, "-0", "-0", "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf", "+Inf", "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf", "-Inf", "-Inf"},
      {std::nan(""), "NaN", "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    // The flag selects the capital E.
    EXPECT_EQ(FormatFloatGeneral(c.v, true), c.upper) << c.plain;
    EXPECT_EQ(FormatFloatGeneral(c.v, false), c.lower) << c.plain;
    EXPECT_EQ(FormatFloatPlain(c.v), c.plain) << c.plain;
  }
  // Large values keep the shortest digits, padded with zeros, never the
  // exact binary expansion (1e23 is 99999999999999991611392 in binary).
  EXPECT_EQ(FormatFloatPlain(1e23), "100000000000000000000000");
}

}  // namespace
}  // namespace zv
