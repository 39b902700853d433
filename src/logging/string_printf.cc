/*
 * Measures the formatted text first, then prints it into a string of that size.
 */
#include "logging/string_printf.h"

#include <cstdio>

namespace zv::logging {

std::string StringVPrintf(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up the copy, leaving args unread for the printing pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The extra byte is for the terminator, which overwrites the string's own.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  return out;
}

}  // namespace zv::logging
