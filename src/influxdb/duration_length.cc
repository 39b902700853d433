#include "influxdb/duration_length.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

namespace zv::influxdb {
namespace {

constexpr int64_t kMicrosecond = 1000;
constexpr int64_t kSecond = 1000 * 1000 * 1000;
constexpr int64_t kHour = 3600 * kSecond;

struct Unit {
  std::string_view text;
  int64_t nanoseconds;
};

// Longer spellings first, so that "ms" is milliseconds rather than minutes
// followed by a stray "s", and "µs" is one unit rather than "µ" and "s".
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", kMicrosecond},
    {"\xC2\xB5s", kMicrosecond},  // µs, MICRO SIGN, as the server writes it
    {"\xCE\xBCs", kMicrosecond},  // μs, GREEK SMALL LETTER MU
    {"ms", 1000 * kMicrosecond},
    {"u", kMicrosecond},
    {"\xC2\xB5", kMicrosecond},
    {"s", kSecond},
    {"m", 60 * kSecond},
    {"h", kHour},
    {"d", 24 * kHour},
    {"w", 7 * 24 * kHour},
};

const Unit* UnitAt(std::string_view rest) {
  for (const Unit& unit : kUnits) {
    if (rest.substr(0, unit.text.size()) == unit.text) return &unit;
  }
  return nullptr;
}

bool IsInf(std::string_view text) {
  return text.size() == 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'I' &&
         std::toupper(static_cast<unsigned char>(text[1])) == 'N' &&
         std::toupper(static_cast<unsigned char>(text[2])) == 'F';
}

constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());

// Reads a run of decimal digits at `*i` into `*value` and returns how many
// there were. A whole number saturates just above kMax (which the caller
// refuses); a fraction (`scale` given, multiplied by ten per digit kept)
// keeps its first 18 digits, finer than a nanosecond of any unit.
size_t Digits(std::string_view text, size_t* i, unsigned __int128* value,
              unsigned __int128* scale) {
  size_t count = 0;
  while (*i < text.size() && std::isdigit(static_cast<unsigned char>(text[*i]))) {
    const unsigned digit = static_cast<unsigned>(text[*i] - '0');
    if (scale == nullptr) {
      *value = *value > kMax ? *value : *value * 10 + digit;
    } else if (count < 18) {
      *value = *value * 10 + digit;
      *scale *= 10;
    }
    ++*i;
    ++count;
  }
  return count;
}

}  // namespace

std::optional<int64_t> DurationLength(std::string_view text) {
  if (IsInf(text)) return 0;
  if (text.empty()) return std::nullopt;
  unsigned __int128 total = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned __int128 whole = 0, fraction = 0, scale = 1;
    size_t whole_digits = Digits(text, &i, &whole, nullptr);
    size_t fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
      ++i;
      fraction_digits = Digits(text, &i, &fraction, &scale);
      if (fraction_digits == 0) return std::nullopt;
    }
    const Unit* unit = UnitAt(text.substr(i));
    if (whole_digits + fraction_digits == 0 || unit == nullptr || whole > kMax) {
      return std::nullopt;
    }
    i += unit->text.size();
    const auto per_unit = static_cast<unsigned __int128>(unit->nanoseconds);
    total += whole * per_unit + fraction * per_unit / scale;
    if (total > kMax) return std::nullopt;
  }
  return static_cast<int64_t>(total);
}

bool SameDuration(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::optional<int64_t> left = DurationLength(a);
  std::optional<int64_t> right = DurationLength(b);
  return left.has_value() && right.has_value() && *left == *right;
}

schema::SchemaDiffSuppressFunc SuppressSameDuration() {
  return [](const std::string&, const std::string& old_value, const std::string& new_value,
            schema::ResourceData*) {
    // Both sides must be durations: an empty text (no value) against a
    // duration is a real change.
    return !old_value.empty() && !new_value.empty() && SameDuration(old_value, new_value);
  };
}

}  // namespace zv::influxdb
