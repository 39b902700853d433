// Decimal texts of 64-bit floats: the shortest digits that read back to
// the same value, laid out in general or plain style.
#ifndef ZV_BASE_FLOAT_TEXT_H_
#define ZV_BASE_FLOAT_TEXT_H_

#include <string>

namespace zv {

// The shortest decimal that reads back to `v`, in general style: plain
// notation while the decimal exponent lies in -4..5, otherwise mantissa,
// "E" (or "e"), sign and at least two exponent digits. 1000000 -> "1E+06",
// 0.00001 -> "1E-05", 2.5 -> "2.5". Infinities and NaN: "+Inf", "-Inf",
// "NaN".
std::string FormatFloatGeneral(double v, bool upper_case);
// The shortest decimal that reads back to `v`, never with an exponent:
// 1000000 -> "1000000", 1e-7 -> "0.0000001".
std::string FormatFloatPlain(double v);

}  // namespace zv

#endif  // ZV_BASE_FLOAT_TEXT_H_
