// Decimal integer parsing for flat keys and count entries.
#ifndef ZV_CONFIG_VALUESHIM_DECIMAL_H_
#define ZV_CONFIG_VALUESHIM_DECIMAL_H_

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace zv {

// An optional sign and one or more decimal digits, nothing else. Fails with
// `parsing "<text>": invalid syntax` or `parsing "<text>": value out of
// range`.
Result<int64_t> ParseDecimalInt(std::string_view text);

}  // namespace zv

#endif  // ZV_CONFIG_VALUESHIM_DECIMAL_H_
