// The unknown sentinel of the flat and legacy representations.
//
// The helper layer's flat attribute maps, their count entries and the legacy
// configuration trees have no typed "unknown" value, so a value not known
// until apply is written as this fixed text instead. It is compared as an
// exact, case-sensitive string.
#ifndef ZV_CONFIG_VALUESHIM_UNKNOWN_H_
#define ZV_CONFIG_VALUESHIM_UNKNOWN_H_

#include <string_view>

namespace zv {

inline constexpr std::string_view UnknownSentinel =
    "74D93920-ED26-11E3-AC10-0800200C9A66";

inline bool IsUnknownSentinel(std::string_view text) {
  return text == UnknownSentinel;
}

}  // namespace zv

#endif  // ZV_CONFIG_VALUESHIM_UNKNOWN_H_
