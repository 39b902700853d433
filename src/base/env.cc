/*
 * Turns an environment variable into a millisecond count, accepting the text only when
 * std::from_chars consumes all of it.
 */
#include "base/env.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace zv {

std::optional<std::chrono::milliseconds> MillisecondsFromEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  const std::string_view text(v);
  long long ms = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  constexpr long long kDayMs = 24LL * 60 * 60 * 1000;
  // "250" gives 250 ms; "250ms" stops at the 'm' and "86400001" exceeds a day, so both give
  // nothing.
  if (text.empty() || text[0] == '-' || text[0] == '+' || error != std::errc() ||
      end != text.data() + text.size() || ms > kDayMs)
    return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace zv
