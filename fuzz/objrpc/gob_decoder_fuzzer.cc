// Feeds arbitrary bytes to the gob decoder as a stream of records of the
// legacy protocol (and of whatever type, skipped). Whatever decodes must map
// onto the record, encode again and decode again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "objrpc/gob_decoder.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/memory_stream.h"
#include "objrpc/records.h"
#include "plugin/legacy/legacy_calls.h"

namespace {

using namespace zv::objrpc;

template <typename T>
void DecodeAs(const std::string& input) {
  MemoryByteStream stream(input);
  stream.set_chunk(13);
  GobDecoder dec(&stream);
  for (int i = 0; i < 8; ++i) {
    zv::Result<GobValue> raw = dec.Decode(GobTypeOf<T>());
    if (!raw.ok()) return;
    zv::Result<T> record = FromGob<T>(*raw);
    if (!record.ok()) continue;
    GobEncoder enc;
    std::string again;
    if (!enc.Encode(GobTypeOf<T>(), ToGob(*record), &again).ok()) continue;
    MemoryByteStream echo(again);
    GobDecoder check(&echo);
    if (!check.Decode(GobTypeOf<T>()).ok()) __builtin_trap();
  }
}

void Skip(const std::string& input) {
  MemoryByteStream stream(input);
  GobDecoder dec(&stream);
  for (int i = 0; i < 8 && dec.Skip().ok(); ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  DecodeAs<zv::plugin::WireResourceProviderApplyArgs>(input);
  DecodeAs<zv::plugin::WireResourceProviderDiffArgs>(input);
  DecodeAs<zv::plugin::WireResourceProviderGetSchemaResponse>(input);
  DecodeAs<zv::plugin::WireResourceProviderImportStateResponse>(input);
  DecodeAs<zv::plugin::WireResourceProviderValidateResponse>(input);
  DecodeAs<zv::zorvane::InstanceState>(input);
  DecodeAs<RpcRequestHeader>(input);
  DecodeAs<WireAny>(input);
  Skip(input);
  return 0;
}
