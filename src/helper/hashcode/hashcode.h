// The string hash used for set element codes.
#ifndef ZV_HELPER_HASHCODE_HASHCODE_H_
#define ZV_HELPER_HASHCODE_HASHCODE_H_

#include <string_view>

namespace zv::hashcode {

// A non-negative hash of `text`: the CRC-32 (IEEE 802.3 polynomial) of its
// bytes read as a signed 32-bit integer, negated when negative. The one value
// whose negation stays negative (-2147483648) gives 0.
int String(std::string_view text);

}  // namespace zv::hashcode

#endif  // ZV_HELPER_HASHCODE_HASHCODE_H_
