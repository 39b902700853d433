/*
 * Runs zlib's CRC-32 over the text, chaining pieces when it is longer than a uInt can count, and
 * folds the signed result into a non-negative int.
 */
#include "helper/hashcode/hashcode.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace zv::hashcode {

int String(std::string_view text) {
  // zlib's crc32 takes a uInt length; feed long texts in pieces.
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    uInt piece = left > std::numeric_limits<uInt>::max()
                     ? std::numeric_limits<uInt>::max()
                     : static_cast<uInt>(left);
    crc = crc32(crc, data, piece);
    data += piece;
    left -= piece;
  }
  auto v = static_cast<int32_t>(static_cast<uint32_t>(crc));
  if (v >= 0) return v;
  // This test must precede the negation, which would overflow for this value.
  if (v == std::numeric_limits<int32_t>::min()) return 0;
  return -v;
}

}  // namespace zv::hashcode
