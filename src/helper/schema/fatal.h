// Fatal internal errors of the schema helper layer.
//
// A schema that internal validation would reject is a programming error of
// the provider, not something the host caused; code that meets one cannot
// continue meaningfully and ends the process instead of returning an error.
#ifndef ZV_HELPER_SCHEMA_FATAL_H_
#define ZV_HELPER_SCHEMA_FATAL_H_

#include <string_view>

namespace zv::schema {

// Writes "[ERROR] <message>" on the plain-text log and aborts the process.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_FATAL_H_
