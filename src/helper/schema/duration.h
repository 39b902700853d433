// Duration text: "10m", "1h30m", "1.5s", "-250ms".
//
// Parsing and printing follow the common Go-style notation that hosts and
// users write for timeouts. Written by hand because no installed library
// reads or prints this notation.
#ifndef ZV_HELPER_SCHEMA_DURATION_H_
#define ZV_HELPER_SCHEMA_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zv::schema {

// Counts nanoseconds in a signed 64-bit integer.
using Duration = std::chrono::nanoseconds;

// An optional sign, then one or more decimal numbers (each with an optional
// fraction) each followed by a unit: "ns", "us" (also with U+00B5 or U+03BC
// for the "u"), "ms", "s", "m", "h". The text "0" alone is also accepted.
// Values beyond the 64-bit nanosecond range fail.
Result<Duration> ParseDuration(std::string_view text);

// The inverse: "1h30m0s", "10m0s", "1.5s", "2ms", "1.5µs", "0s".
std::string FormatDuration(Duration d);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_DURATION_H_
