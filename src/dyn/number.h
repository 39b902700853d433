// BigNumber: the number of the dynamic value model.
//
// Arbitrary-precision binary floating point (MPFR) plus positive and
// negative infinity; NaN never exists. Numbers made from 64-bit integers are
// exact; decimal text is parsed with a 512-bit mantissa; doubles keep their
// 53 bits. Comparison is by value, whatever the precision. Immutable and
// cheap to copy (the MPFR number is shared).
#ifndef ZV_DYN_NUMBER_H_
#define ZV_DYN_NUMBER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zv {

class BigNumber {
 public:
  // The precision used for numbers parsed from text.
  static constexpr int kParsePrecisionBits = 512;

  // Zero.
  BigNumber();

  static BigNumber FromInt64(int64_t v);
  static BigNumber FromUint64(uint64_t v);
  // Fails for NaN.
  static Result<BigNumber> FromDouble(double v);
  static BigNumber PositiveInfinity();
  static BigNumber NegativeInfinity();
  // Parses decimal text ("12", "-0.5", "1e3", "1.5E-7"; optional sign) at
  // kParsePrecisionBits. Also accepts "Inf"/"+Inf"/"-Inf"/"Infinity" when
  // `allow_infinity`. Fails with "a number is required" otherwise, and for
  // magnitudes beyond 2^(+-2^20) (about 315,000 decimal digits), whose
  // plain decimal text would be unreasonably long.
  static Result<BigNumber> Parse(std::string_view text, bool allow_infinity = false);

  bool IsInfinity() const;          // either sign
  bool IsPositiveInfinity() const;
  bool IsNegativeInfinity() const;
  // Exactly an integer (finite, no fractional part).
  bool IsInteger() const;
  // Exactly an integer in the signed 64-bit range: returns it.
  std::optional<int64_t> ToInt64() const;
  // Exactly an integer in the unsigned 64-bit range: returns it.
  std::optional<uint64_t> ToUint64() const;
  // Exactly representable as an IEEE-754 double (infinities included).
  std::optional<double> ToExactDouble() const;
  // The nearest double (rounding to nearest).
  double ToDouble() const;
  // The binary precision the number carries (53 for doubles, 64 for
  // integers, kParsePrecisionBits for parsed text).
  int PrecisionBits() const;

  // Plain decimal notation with the fewest digits that identify the number
  // at its own precision; never an exponent. Integers within the 64-bit
  // ranges print every digit, so that their text reads back as the same
  // number at any precision. Infinities print as "+Inf" and
  // "-Inf" ("Inf" is only a debug form: wire forms treat them separately).
  std::string ToString() const;

  // -1, 0 or 1; by value.
  int Compare(const BigNumber& other) const;
  bool operator==(const BigNumber& o) const { return Compare(o) == 0; }
  bool operator!=(const BigNumber& o) const { return Compare(o) != 0; }
  bool operator<(const BigNumber& o) const { return Compare(o) < 0; }

 private:
  struct Rep;
  explicit BigNumber(std::shared_ptr<const Rep> rep);
  std::shared_ptr<const Rep> rep_;  // never null
};

}  // namespace zv

#endif  // ZV_DYN_NUMBER_H_
