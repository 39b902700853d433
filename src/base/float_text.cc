#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zv {
namespace {

// The shortest digits that read back to a finite, non-zero magnitude `v`:
// value = 0.<digits> x 10^point.
struct ShortestDecimal {
  std::string digits;
  int point = 0;
};

ShortestDecimal Shortest(double magnitude) {
  // std::to_chars in scientific style gives the shortest round-trip digits;
  // the layout (plain or exponent, which letter) is ours to choose, so the
  // digits are taken apart and laid out below.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, res.ptr - buf);
  size_t e = text.find('e');
  ShortestDecimal out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  out.point = exponent + 1;
  return out;
}

// Returns true (and sets `out`) for zero, infinities and NaN.
bool SpecialFloat(double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
  } else if (std::isinf(v)) {
    out = v > 0 ? "+Inf" : "-Inf";
  } else if (v == 0) {
    out = std::signbit(v) ? "-0" : "0";
  } else {
    return false;
  }
  return true;
}

std::string PlainLayout(const ShortestDecimal& d) {
  std::string out;
  int nd = static_cast<int>(d.digits.size());
  if (d.point > 0) {
    out.append(d.digits, 0, std::min(nd, d.point));
    if (d.point > nd) out.append(d.point - nd, '0');
  } else {
    out = "0";
  }
  if (nd > d.point) {
    out.push_back('.');
    for (int i = d.point; i < nd; ++i) out.push_back(i < 0 ? '0' : d.digits[i]);
  }
  return out;
}

std::string ExponentLayout(const ShortestDecimal& d, char letter) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  int exponent = d.point - 1;
  out.push_back(letter);
  out.push_back(exponent < 0 ? '-' : '+');
  std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < 2) out.push_back('0');
  out += digits;
  return out;
}

}  // namespace

std::string FormatFloatGeneral(double v, bool upper_case) {
  std::string special;
  if (SpecialFloat(v, special)) return special;
  ShortestDecimal d = Shortest(std::fabs(v));
  int exponent = d.point - 1;
  std::string body = (exponent < -4 || exponent >= 6)
                         ? ExponentLayout(d, upper_case ? 'E' : 'e')
                         : PlainLayout(d);
  return v < 0 ? "-" + body : body;
}

std::string FormatFloatPlain(double v) {
  std::string special;
  if (SpecialFloat(v, special)) return special;
  std::string body = PlainLayout(Shortest(std::fabs(v)));
  return v < 0 ? "-" + body : body;
}

}  // namespace zv
