// Reads arbitrary bytes as the JSON type form; a type read must write and
// read back as the same type.
#include <cstdint>
#include <cstdlib>

#include "dyn/json_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto type = zv::TypeFromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!type.ok()) {
    if (type.status().message().empty()) std::abort();
    return 0;
  }
  const std::string text = zv::TypeToJSON(*type);
  auto again = zv::TypeFromJSON(text);
  if (!again.ok() || *again != *type || zv::TypeToJSON(*again) != text) std::abort();
  return 0;
}
