#include "plugin/legacy/legacy_records.h"

#include <limits>

#include "dyn/json_type.h"

namespace zv::plugin {

using objrpc::WireAny;
using zorvane::AnyValue;

WireAny AnyToWire(const AnyValue& value) {
  switch (value.kind()) {
    case AnyValue::Kind::kAbsent:
      return WireAny();
    case AnyValue::Kind::kBool:
      return WireAny::Bool(value.AsBool());
    case AnyValue::Kind::kInt:
      return WireAny::Int(value.AsInt(), "int64");
    case AnyValue::Kind::kFloat:
      return WireAny::Float(value.AsFloat());
    case AnyValue::Kind::kString:
      return WireAny::String(value.AsString());
    case AnyValue::Kind::kList: {
      std::vector<WireAny> list;
      for (const AnyValue& e : value.AsList()) list.push_back(AnyToWire(e));
      return WireAny::List(std::move(list));
    }
    case AnyValue::Kind::kMap: {
      std::map<std::string, WireAny> map;
      for (const auto& [k, e] : value.AsMap()) map.emplace(k, AnyToWire(e));
      return WireAny::Map(std::move(map));
    }
  }
  return WireAny();
}

AnyValue AnyFromWire(const WireAny& value) {
  switch (value.kind) {
    case WireAny::Kind::kNull:
      return AnyValue();
    case WireAny::Kind::kBool:
      return AnyValue::Bool(value.bool_value);
    case WireAny::Kind::kInt:
      return AnyValue::Int(value.int_value);
    case WireAny::Kind::kUint:
      if (value.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return AnyValue::Float(static_cast<double>(value.uint_value));
      return AnyValue::Int(static_cast<int64_t>(value.uint_value));
    case WireAny::Kind::kFloat:
      return AnyValue::Float(value.float_value);
    case WireAny::Kind::kString:
    case WireAny::Kind::kBytes:
      return AnyValue::String(value.string_value);
    case WireAny::Kind::kList: {
      AnyValue::List list;
      for (const WireAny& e : value.list) list.push_back(AnyFromWire(e));
      return AnyValue::MakeList(std::move(list));
    }
    case WireAny::Kind::kMap: {
      AnyValue::Map map;
      for (const auto& [k, e] : value.map) map.emplace(k, AnyFromWire(e));
      return AnyValue::MakeMap(std::move(map));
    }
  }
  return AnyValue();
}

namespace {

using objrpc::GobCodec;
using objrpc::GobType;
using objrpc::GobValue;
using WireMap = std::map<std::string, WireAny>;

// Decodes the free-form map `v` and hands each entry to `put`.
template <typename Put>
Status ForEachWireEntry(const GobValue& v, Put put) {
  WireMap wire;
  ZV_RETURN_IF_ERROR(GobCodec<WireMap>::From(v, &wire));
  for (const auto& [k, e] : wire) put(k, AnyFromWire(e));
  return Status::Ok();
}

}  // namespace

const GobType* AnyValueCodec::Type() { return GobCodec<WireAny>::Type(); }

// Most diff entries carry no extra value: those skip the interface form.
GobValue AnyValueCodec::To(const AnyValue& v) {
  return v.IsAbsent() ? GobValue() : GobCodec<WireAny>::To(AnyToWire(v));
}

Status AnyValueCodec::From(const GobValue& v, AnyValue* out) {
  if (v.IsNull()) {
    *out = AnyValue();
    return Status::Ok();
  }
  WireAny wire;
  ZV_RETURN_IF_ERROR(GobCodec<WireAny>::From(v, &wire));
  *out = AnyFromWire(wire);
  return Status::Ok();
}

const GobType* MetaCodec::Type() { return GobCodec<WireMap>::Type(); }

GobValue MetaCodec::To(const zorvane::MetaMap& v) {
  WireMap wire;
  for (const auto& [k, e] : v) wire.emplace(k, AnyToWire(e));
  return GobCodec<WireMap>::To(wire);
}

Status MetaCodec::From(const GobValue& v, zorvane::MetaMap* out) {
  out->clear();
  return ForEachWireEntry(
      v, [out](const std::string& k, AnyValue e) { out->emplace(k, std::move(e)); });
}

const GobType* ConfigTreeCodec::Type() { return GobCodec<WireMap>::Type(); }

GobValue ConfigTreeCodec::To(const zorvane::ConfigValue::Map& v) {
  WireMap wire;
  for (const auto& [k, e] : v) wire.emplace(k, AnyToWire(zorvane::AnyValueFromFieldValue(e)));
  return GobCodec<WireMap>::To(wire);
}

Status ConfigTreeCodec::From(const GobValue& v, zorvane::ConfigValue::Map* out) {
  out->clear();
  return ForEachWireEntry(v, [out](const std::string& k, const AnyValue& e) {
    out->emplace(k, zorvane::FieldValueFromAnyValue(e));
  });
}

const GobType* DynTypeCodec::Type() {
  static const GobType* t = GobType::GobEncoder("Type");
  return t;
}

GobValue DynTypeCodec::To(const DynType& v) {
  std::string json = TypeToJSON(v);
  // An absent type is sent as nothing at all, like any zero field.
  return json.empty() ? GobValue() : GobValue::Bytes(json);
}

Status DynTypeCodec::From(const GobValue& v, DynType* out) {
  std::string json;
  if (!v.IsNull()) {
    if (v.kind() != GobValue::Kind::kBytes) return Status::Error("gob: type is not encoded bytes");
    json = v.string_value();
  }
  ZV_ASSIGN_OR_RETURN(*out, TypeFromJSON(json));
  return Status::Ok();
}

const GobType* EmbeddedBlockCodec::Type() { return GobCodec<configschema::Block>::Type(); }

GobValue EmbeddedBlockCodec::To(const configschema::BlockPtr& v) {
  return GobCodec<configschema::Block>::To(v ? *v : configschema::Block{});
}

Status EmbeddedBlockCodec::From(const GobValue& v, configschema::BlockPtr* out) {
  configschema::Block block;
  ZV_RETURN_IF_ERROR(GobCodec<configschema::Block>::From(v, &block));
  *out = configschema::MakeBlock(std::move(block));
  return Status::Ok();
}

}  // namespace zv::plugin
