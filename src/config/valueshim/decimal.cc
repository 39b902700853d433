/*
 * Parses a signed decimal by splitting off the sign, reading the digits as unsigned and checking
 * the range last.
 */
#include "config/valueshim/decimal.h"

#include <charconv>

#include "dyn/text.h"

namespace zv {

Result<int64_t> ParseDecimalInt(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Without this check, empty text or a lone sign would leave nothing unread and pass as 0.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') {
    return Status::Error("parsing " + QuoteText(text) + ": invalid syntax");
  }
  // Parsed unsigned so that the most negative value fits before the sign.
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // On overflow from_chars still consumes all the digits, so a stray character is reported as bad
  // syntax before range is considered.
  if (end != digits.data() + digits.size()) {
    return Status::Error("parsing " + QuoteText(text) + ": invalid syntax");
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (ec == std::errc::result_out_of_range || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    return Status::Error("parsing " + QuoteText(text) + ": value out of range");
  }
  // Unsigned wrap-around makes 2^63 convert to INT64_MIN without signed overflow.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace zv
