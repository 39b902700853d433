#include "helper/schema/duration.h"

#include <cstdint>
#include <string>

#include "dyn/text.h"

namespace zv::schema {
namespace {

constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;  // |INT64_MIN|

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},  // micro sign
    {"\u03bcs", 1000},  // Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into `out`; false when the value passes the limit.
bool LeadingInt(std::string_view& s, uint64_t& out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (x > kMagnitudeLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMagnitudeLimit) return false;
  }
  s.remove_prefix(i);
  out = x;
  return true;
}

// Consumes leading fraction digits: value = out / scale. Digits past what
// 64 bits hold are read and dropped (they are below a nanosecond anyway).
void LeadingFraction(std::string_view& s, uint64_t& out, double& scale) {
  uint64_t x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kMagnitudeLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMagnitudeLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
  out = x;
}

// Writes the fraction of v / 10^prec (".125") with trailing zeros and, for a
// zero fraction, the point left out; returns v / 10^prec.
uint64_t FormatFraction(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out += "." + digits;
  return v;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const Status invalid = Status::Error("invalid duration " + QuoteText(text));
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid;
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return invalid;
    bool pre = before != s.size();
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, frac, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid;
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return Status::Error("missing unit in duration " + QuoteText(text));
    std::string_view unit_name = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return Status::Error("unknown unit " + QuoteText(unit_name) + " in duration " + QuoteText(text));
    }
    if (v > kMagnitudeLimit / unit->nanos) return invalid;
    v *= unit->nanos;
    if (frac > 0) {
      // The fraction of an hour needs double precision to stay exact to the
      // nanosecond; its part is below 3.6e12 and so fits easily.
      v += static_cast<uint64_t>(static_cast<double>(frac) *
                                 (static_cast<double>(unit->nanos) / scale));
      if (v > kMagnitudeLimit) return invalid;
    }
    total += v;
    if (total > kMagnitudeLimit) return invalid;
  }
  if (negative) return Duration(static_cast<int64_t>(0 - total));
  if (total > kMagnitudeLimit - 1) return invalid;
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  // Unsigned negation keeps the magnitude of the smallest value.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out = n < 0 ? "-" : "";
  if (u < 1000000000) {
    // Below a second the largest fitting sub-second unit is used: "1.5ms".
    int prec;
    const char* unit;
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac;
    u = FormatFraction(frac, u, prec);
    return out + std::to_string(u) + frac + unit;
  }
  std::string frac;
  u = FormatFraction(frac, u, 9);  // u is now whole seconds
  std::string tail = std::to_string(u % 60) + frac + "s";
  u /= 60;  // minutes
  if (u > 0) {
    tail = std::to_string(u % 60) + "m" + tail;
    u /= 60;  // hours
    if (u > 0) tail = std::to_string(u) + "h" + tail;
  }
  return out + tail;
}

}  // namespace zv::schema
