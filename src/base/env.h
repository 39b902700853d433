// Reading tuning settings from the environment, for entry points only: a
// program reads each setting once, at its start, and passes it down as an
// option, so that no layer below depends on the environment.
#ifndef ZV_BASE_ENV_H_
#define ZV_BASE_ENV_H_

#include <chrono>
#include <optional>
#include <string_view>

namespace zv {

// The environment variable `name` as a whole number of milliseconds (decimal
// digits only, at most a day). Absent when it is unset, empty or not such a
// number, so that a mistyped setting leaves the default in place.
std::optional<std::chrono::milliseconds> MillisecondsFromEnv(std::string_view name);

}  // namespace zv

#endif  // ZV_BASE_ENV_H_
