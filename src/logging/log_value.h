// LogValue: one key or value in the key/value items of a structured log entry.
//
// Items are written as a flat list, key, value, key, value, ..:
//   logger.Info("connected", {"network", "unix", "attempt", 3});
// A value is a text, a bool, an integer, a float, an error (zv::Status), a
// Format (printf-style text), a list of values, or null. A
// CapturedStacktrace as the last item of an odd-length list is written after
// the entry instead of being a value.
#ifndef ZV_LOGGING_LOG_VALUE_H_
#define ZV_LOGGING_LOG_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/status.h"

namespace zv::logging {

// printf-style text, formatted when made: Format::Of("%d items", n).
struct Format {
  static Format Of(const char* format, ...) __attribute__((format(printf, 1, 2)));
  std::string text;
};

struct CapturedStacktrace {
  std::string text;
};

class LogValue {
 public:
  LogValue() = default;  // null
  LogValue(const char* s) : v_(std::string(s ? s : "")) {}  // NOLINT
  LogValue(std::string s) : v_(std::move(s)) {}             // NOLINT
  LogValue(std::string_view s) : v_(std::string(s)) {}      // NOLINT
  LogValue(bool b) : v_(b) {}                               // NOLINT
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>,
                             int> = 0>
  LogValue(T n) {  // NOLINT: every integer width
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<int64_t>(n);
    } else {
      v_ = static_cast<uint64_t>(n);
    }
  }
  LogValue(double d) : v_(d) {}                           // NOLINT
  LogValue(Status error) : v_(std::move(error)) {}        // NOLINT
  LogValue(Format f) : v_(std::move(f)) {}                // NOLINT
  LogValue(CapturedStacktrace t) : v_(std::move(t)) {}    // NOLINT
  LogValue(std::vector<LogValue> list) : v_(std::move(list)) {}  // NOLINT

  bool is_text() const { return std::holds_alternative<std::string>(v_); }
  bool is_stacktrace() const {
    return std::holds_alternative<CapturedStacktrace>(v_);
  }
  // Only valid for the matching kind.
  const std::string& text() const { return std::get<std::string>(v_); }
  const CapturedStacktrace& stacktrace() const {
    return std::get<CapturedStacktrace>(v_);
  }

  // The value as the text rendering writes it, before quoting.
  std::string PlainText() const;
  // The value as a JSON fragment (strings are not yet <>& escaped).
  std::string JSON() const;
  // The text rendering's form of a value: lists as "[a, b]", and anything
  // containing a blank, tab, line feed or carriage return in double quotes.
  std::string TextForm() const;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
               Format, Status, CapturedStacktrace, std::vector<LogValue>>
      v_;
};

}  // namespace zv::logging

#endif  // ZV_LOGGING_LOG_VALUE_H_
