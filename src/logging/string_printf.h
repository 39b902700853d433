// printf-style formatting into a std::string, shared by the plain-text log
// and the structured log's Format values.
#ifndef ZV_LOGGING_STRING_PRINTF_H_
#define ZV_LOGGING_STRING_PRINTF_H_

#include <cstdarg>
#include <string>

namespace zv::logging {

// Formats `format` with `args` (which it leaves for the caller to va_end).
std::string StringVPrintf(const char* format, va_list args);

}  // namespace zv::logging

#endif  // ZV_LOGGING_STRING_PRINTF_H_
