// Decodes arbitrary bytes as the JSON value form. A decoded value that can
// be written (no unknowns) must read back equal after one round.
#include <cstdint>
#include <cstdlib>

#include "dyn/json_value.h"
#include "fuzz_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto type = zv::fuzz::TakeType(&data, &size);
  if (!type) return 0;
  auto value = zv::DecodeJSON(std::string_view(reinterpret_cast<const char*>(data), size), *type);
  if (!value.ok()) {
    if (value.status().message().empty() || !value.status().has_path()) std::abort();
    return 0;
  }
  auto text = zv::EncodeJSON(*value, *type);
  if (!text.ok()) return 0;
  auto again = zv::DecodeJSON(*text, *type);
  if (!again.ok()) std::abort();
  auto text2 = zv::EncodeJSON(*again, *type);
  if (!text2.ok() || *text2 != *text) std::abort();
  return 0;
}
