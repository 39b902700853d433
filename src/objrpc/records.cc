#include "objrpc/records.h"

namespace zv::objrpc {

const GobType* GobCodec<WireDynType>::Type() {
  static const GobType* t = GobType::GobEncoder("Type");
  return t;
}

GobValue GobCodec<WireDynType>::To(const WireDynType& v) {
  // An absent type is sent as nothing at all, like any zero field.
  return v.json.empty() ? GobValue() : GobValue::Bytes(v.json);
}

Status GobCodec<WireDynType>::From(const GobValue& v, WireDynType* out) {
  if (v.IsNull()) return Status::Ok();
  if (v.kind() != GobValue::Kind::kBytes) return Status::Error("gob: type is not encoded bytes");
  out->json = v.string_value();
  return Status::Ok();
}

const GobType* NothingArgType() { return GobType::Interface(); }

GobValue NothingArg() { return GobValue(); }

}  // namespace zv::objrpc
