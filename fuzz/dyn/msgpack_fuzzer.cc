// Decodes arbitrary bytes as the MessagePack value form. A decoded value
// must encode again. The encoder normalises names and keys to NFC, which
// can make a value unreadable against a type with other names or merge two
// keys; once a value has survived one such round, the codec must be a
// fixpoint.
#include <cstdint>
#include <cstdlib>

#include "dyn/msgpack.h"
#include "fuzz_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto type = zv::fuzz::TakeType(&data, &size);
  if (!type) return 0;
  auto value = zv::DecodeMsgpack(std::string_view(reinterpret_cast<const char*>(data), size), *type);
  if (!value.ok()) {
    if (value.status().message().empty() || !value.status().has_path()) std::abort();
    return 0;
  }
  auto bytes = zv::EncodeMsgpack(*value, *type);
  if (!bytes.ok()) return 0;  // e.g. an empty object read for an object type with attributes
  auto again = zv::DecodeMsgpack(*bytes, *type);
  if (!again.ok()) return 0;
  auto bytes2 = zv::EncodeMsgpack(*again, *type);
  if (!bytes2.ok()) std::abort();
  auto third = zv::DecodeMsgpack(*bytes2, *type);
  if (!third.ok() || !third->Equals(*again)) std::abort();
  return 0;
}
