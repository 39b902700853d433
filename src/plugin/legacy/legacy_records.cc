/*
 * Converts the members of legacy records whose wire form differs from their C++ type. Free-form
 * values pass through WireAny in both directions, and the generic GobCodec then handles the gob
 * side; value types travel as JSON bytes, and embedded blocks as full records. The decoders share
 * one pattern: they decode into a local, return early on an error, and assign the output only
 * after that.
 */
#include "plugin/legacy/legacy_records.h"

#include <limits>

#include "dyn/json_type.h"

namespace zv::plugin {

using objrpc::WireAny;

// Recurses through lists and maps. An absent element becomes a null entry and is not dropped, so
// list positions and map keys are kept.
WireAny AnyToWire(const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kAbsent:
      return WireAny();
    case FlatValue::Kind::kBool:
      return WireAny::Bool(value.AsBool());
    case FlatValue::Kind::kInt:
      return WireAny::Int(value.AsInt(), "int64");
    case FlatValue::Kind::kFloat:
      return WireAny::Float(value.AsFloat());
    case FlatValue::Kind::kString:
      return WireAny::String(value.AsString());
    case FlatValue::Kind::kList: {
      std::vector<WireAny> list;
      for (const FlatValue& e : value.AsList()) list.push_back(AnyToWire(e));
      return WireAny::List(std::move(list));
    }
    case FlatValue::Kind::kMap: {
      std::map<std::string, WireAny> map;
      for (const auto& [k, e] : value.AsMap()) map.emplace(k, AnyToWire(e));
      return WireAny::Map(std::move(map));
    }
    case FlatValue::Kind::kSet:  // never part of Meta or a configuration tree
      return WireAny();
  }
  return WireAny();
}

// `integer` is handed down through the recursion, so an integer deep inside a list or map is built
// the same way as one at the top.
FlatValue AnyFromWire(const WireAny& value, FlatValue (*integer)(int64_t)) {
  switch (value.kind) {
    case WireAny::Kind::kNull:
      return FlatValue();
    case WireAny::Kind::kBool:
      return FlatValue::Bool(value.bool_value);
    case WireAny::Kind::kInt:
      return integer(value.int_value);
    case WireAny::Kind::kUint:
      // 9223372036854775807 still fits and goes to `integer`; 9223372036854775808 would turn
      // negative in the signed cast, so it becomes a float and bypasses `integer`.
      if (value.uint_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return FlatValue::Float(static_cast<double>(value.uint_value));
      return integer(static_cast<int64_t>(value.uint_value));
    case WireAny::Kind::kFloat:
      return FlatValue::Float(value.float_value);
    case WireAny::Kind::kString:
    case WireAny::Kind::kBytes:
      return FlatValue::String(value.string_value);
    case WireAny::Kind::kList: {
      FlatValue::List list;
      for (const WireAny& e : value.list) list.push_back(AnyFromWire(e, integer));
      return FlatValue::MakeList(std::move(list));
    }
    case WireAny::Kind::kMap: {
      FlatValue::Map map;
      for (const auto& [k, e] : value.map) map.emplace(k, AnyFromWire(e, integer));
      return FlatValue::MakeMap(std::move(map));
    }
  }
  return FlatValue();
}

namespace {

using objrpc::GobCodec;
using objrpc::GobType;
using objrpc::GobValue;
using WireMap = std::map<std::string, WireAny>;

// Decodes the free-form map `v` into `out`, each integer made by `integer`.
Status MapFromGob(const GobValue& v, FlatValue (*integer)(int64_t), FlatValue::Map* out) {
  // The whole map is decoded before `out` is cleared, so a failed decoding leaves the old contents
  // in place, and a successful one replaces them without merging.
  WireMap wire;
  ZV_RETURN_IF_ERROR(GobCodec<WireMap>::From(v, &wire));
  out->clear();
  for (const auto& [k, e] : wire) out->emplace(k, AnyFromWire(e, integer));
  return Status::Ok();
}

GobValue MapToGob(const FlatValue::Map& v) {
  WireMap wire;
  for (const auto& [k, e] : v) wire.emplace(k, AnyToWire(e));
  return GobCodec<WireMap>::To(wire);
}

}  // namespace

const GobType* FlatValueCodec::Type() { return GobCodec<WireAny>::Type(); }

// Most diff entries carry no extra value: those skip the interface form.
GobValue FlatValueCodec::To(const FlatValue& v) {
  return v.IsAbsent() ? GobValue() : GobCodec<WireAny>::To(AnyToWire(v));
}

Status FlatValueCodec::From(const GobValue& v, FlatValue* out) {
  // Mirrors To, which sends an absent value as a null GobValue; testing for it first avoids
  // decoding an interface value that was never sent.
  if (v.IsNull()) {
    *out = FlatValue();
    return Status::Ok();
  }
  WireAny wire;
  ZV_RETURN_IF_ERROR(GobCodec<WireAny>::From(v, &wire));
  *out = AnyFromWire(wire);
  return Status::Ok();
}

const GobType* MetaCodec::Type() { return GobCodec<WireMap>::Type(); }

GobValue MetaCodec::To(const zorvane::MetaMap& v) { return MapToGob(v); }

Status MetaCodec::From(const GobValue& v, zorvane::MetaMap* out) {
  // FlatValue::Int keeps the full 64 bits, so a meta value of 5000000000 stays an integer.
  return MapFromGob(v, FlatValue::Int, out);
}

const GobType* ConfigTreeCodec::Type() { return GobCodec<WireMap>::Type(); }

GobValue ConfigTreeCodec::To(const zorvane::ConfigValue::Map& v) { return MapToGob(v); }

// A configuration tree narrows its integers as the shims do.
Status ConfigTreeCodec::From(const GobValue& v, zorvane::ConfigValue::Map* out) {
  // Here 2147483647 stays an integer, but 2147483648 no longer fits in 32 bits and becomes a
  // float, at whatever depth it stands.
  return MapFromGob(v, valueshim::ConfigValueFromInteger, out);
}

Status ConfigTreeCodec::From(const GobValue& v, zorvane::SharedConfigTree* out) {
  // The pointer's type picks the overload above, so a shared tree gets the same narrowing. `out`
  // is assigned only once decoding has succeeded.
  zorvane::ConfigValue::Map tree;
  ZV_RETURN_IF_ERROR(From(v, &tree));
  *out = std::move(tree);
  return Status::Ok();
}

const GobType* DynTypeCodec::Type() {
  // Built once, on the first call; later calls return the same pointer.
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
  // A null value leaves the text empty and still goes through TypeFromJSON, the counterpart of To
  // sending nothing for a type with empty JSON. Any kind other than bytes is refused before its
  // string is read.
  if (!v.IsNull()) {
    if (v.kind() != GobValue::Kind::kBytes) return Status::Error("gob: type is not encoded bytes");
    json = v.string_value();
  }
  ZV_ASSIGN_OR_RETURN(*out, TypeFromJSON(json));
  return Status::Ok();
}

const GobType* EmbeddedBlockCodec::Type() { return GobCodec<configschema::Block>::Type(); }

GobValue EmbeddedBlockCodec::To(const configschema::BlockPtr& v) {
  // The conditional yields a temporary, so a block that is present is copied before it is encoded.
  return GobCodec<configschema::Block>::To(v ? *v : configschema::Block{});
}

Status EmbeddedBlockCodec::From(const GobValue& v, configschema::BlockPtr* out) {
  // Decoded into a mutable local first, then moved into a new shared block, so a block that `out`
  // already pointed to is not modified.
  configschema::Block block;
  ZV_RETURN_IF_ERROR(GobCodec<configschema::Block>::From(v, &block));
  *out = configschema::MakeBlock(std::move(block));
  return Status::Ok();
}

}  // namespace zv::plugin
