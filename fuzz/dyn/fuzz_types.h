// Wanted types for the decoder fuzz targets. The first input byte picks
// one; 0xff instead introduces a JSON type form ended by a zero byte, so
// the fuzzer can also explore types of its own making.
#ifndef ZV_FUZZ_DYN_FUZZ_TYPES_H_
#define ZV_FUZZ_DYN_FUZZ_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "dyn/json_type.h"
#include "dyn/type.h"

namespace zv::fuzz {

inline const std::vector<DynType>& PresetTypes() {
  static const std::vector<DynType>* const types = [] {
    const DynType s = DynType::String(), n = DynType::Number(), b = DynType::Bool(),
                  d = DynType::Dynamic();
    return new std::vector<DynType>{
        s, n, b, d,
        DynType::List(s),
        DynType::Set(n),
        DynType::Map(b),
        DynType::Object({{"a", n}, {"b", DynType::List(s)}, {"c", d}}),
        DynType::Tuple({s, n, d}),
        DynType::List(DynType::Object({{"x", DynType::Set(s)}, {"y", DynType::Map(d)}})),
        DynType::Map(DynType::List(d)),
        DynType::Set(DynType::Tuple({b, s})),
        DynType::List(d),
    };
  }();
  return *types;
}

// Splits the input into the wanted type and the bytes to decode; nothing
// when the input names no usable type.
inline std::optional<DynType> TakeType(const uint8_t** data, size_t* size) {
  if (*size == 0) return std::nullopt;
  const uint8_t selector = (*data)[0];
  ++*data;
  --*size;
  if (selector != 0xff) return PresetTypes()[selector % PresetTypes().size()];
  const void* zero = std::memchr(*data, 0, *size);
  if (zero == nullptr) return std::nullopt;
  const size_t length = static_cast<const uint8_t*>(zero) - *data;
  auto type = TypeFromJSON(std::string_view(reinterpret_cast<const char*>(*data), length));
  *data += length + 1;
  *size -= length + 1;
  if (!type.ok()) return std::nullopt;
  return *type;
}

}  // namespace zv::fuzz

#endif  // ZV_FUZZ_DYN_FUZZ_TYPES_H_
