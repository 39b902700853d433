/*
 * Holds the out-of-line parts of the record codecs: the build lock, error labelling, and
 * conversions between WireAny and GobValue. Going out, a WireAny is matched against a registered
 * GobType found by name and wrapped as an interface value. Coming in, the wrapped value is
 * unpacked recursively into a WireAny that carries the registered name, so it can be sent again
 * under it. The two directions meet only through LookupInterfaceType, so a name missing from that
 * registry cannot be used either way. The map and slice codecs at the end read null as empty.
 */
#include "objrpc/gob_record.h"

namespace zv::objrpc {

namespace gob_internal {

// Recursive because building one record's fields can call RecordGobType for another record, or the
// same one, on the thread that already holds the lock. The mutex is never deleted, so it stays
// usable while other statics are being destroyed.
std::recursive_mutex& RecordTypeMutex() {
  static std::recursive_mutex* mu = new std::recursive_mutex;
  return *mu;
}

// The record codec calls this after every field, so success must pass through unchanged. A failure
// is labelled with its place, such as BasicError.Message, and nested records add a label at each
// level.
Status FieldError(const char* record, const char* field, const Status& st) {
  if (st.ok()) return st;
  return st.Annotate(std::string(record) + "." + field);
}

}  // namespace gob_internal

// --- WireAny -------------------------------------------------------------

namespace {
WireAny MakeAny(WireAny::Kind kind, std::string type_name) {
  WireAny a;
  a.kind = kind;
  a.type_name = std::move(type_name);
  return a;
}
}  // namespace

WireAny WireAny::Bool(bool v) {
  WireAny a = MakeAny(Kind::kBool, "bool");
  a.bool_value = v;
  return a;
}

WireAny WireAny::Int(int64_t v, std::string type_name) {
  WireAny a = MakeAny(Kind::kInt, std::move(type_name));
  a.int_value = v;
  return a;
}

WireAny WireAny::Uint(uint64_t v, std::string type_name) {
  WireAny a = MakeAny(Kind::kUint, std::move(type_name));
  a.uint_value = v;
  return a;
}

WireAny WireAny::Float(double v) {
  WireAny a = MakeAny(Kind::kFloat, "float64");
  a.float_value = v;
  return a;
}

WireAny WireAny::String(std::string v) {
  WireAny a = MakeAny(Kind::kString, "string");
  a.string_value = std::move(v);
  return a;
}

WireAny WireAny::List(std::vector<WireAny> v, std::string type_name) {
  WireAny a = MakeAny(Kind::kList, std::move(type_name));
  a.list = std::move(v);
  return a;
}

WireAny WireAny::Map(std::map<std::string, WireAny> v, std::string type_name) {
  WireAny a = MakeAny(Kind::kMap, std::move(type_name));
  a.map = std::move(v);
  return a;
}

// The type name counts only for integers, lists and maps: an int and an int64 both holding 5
// differ, while floats or bytes compare by content alone. Int 5 and Uint 5 differ by kind, and a
// NaN is unequal even to itself.
bool operator==(const WireAny& a, const WireAny& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case WireAny::Kind::kNull: return true;
    case WireAny::Kind::kBool: return a.bool_value == b.bool_value;
    case WireAny::Kind::kInt:
      return a.int_value == b.int_value && a.type_name == b.type_name;
    case WireAny::Kind::kUint:
      return a.uint_value == b.uint_value && a.type_name == b.type_name;
    case WireAny::Kind::kFloat: return a.float_value == b.float_value;
    case WireAny::Kind::kString:
    case WireAny::Kind::kBytes: return a.string_value == b.string_value;
    case WireAny::Kind::kList:
      return a.type_name == b.type_name && a.list == b.list;
    case WireAny::Kind::kMap:
      return a.type_name == b.type_name && a.map == b.map;
  }
  return false;
}

namespace {

// Gives the second name GobCodec<WireAny>::To tries. Null has none, and the empty result makes the
// caller skip the lookup.
const char* DefaultName(WireAny::Kind kind) {
  switch (kind) {
    case WireAny::Kind::kBool: return "bool";
    case WireAny::Kind::kInt: return "int";
    case WireAny::Kind::kUint: return "uint";
    case WireAny::Kind::kFloat: return "float64";
    case WireAny::Kind::kString: return "string";
    case WireAny::Kind::kBytes: return "[]uint8";
    case WireAny::Kind::kList: return "[]interface {}";
    case WireAny::Kind::kMap: return "map[string]interface {}";
    default: return "";
  }
}

// Converts `a` to a value of `t`; false when it does not fit.
bool AnyToTyped(const WireAny& a, const GobType* t, GobValue* out) {
  using K = WireAny::Kind;
  // Each case writes the result only once the whole value has converted, so a false return leaves
  // the output untouched and the caller can try another type.
  switch (t->kind()) {
    case GobKind::kInterface:
      *out = GobCodec<WireAny>::To(a);
      return true;
    case GobKind::kBool:
      if (a.kind != K::kBool) return false;
      *out = GobValue::Bool(a.bool_value);
      return true;
    case GobKind::kInt:
      // Signedness may change only when the number survives it: Uint 7 becomes Int 7, but anything
      // above INT64_MAX is refused. The unsigned case below likewise refuses negative numbers.
      if (a.kind == K::kInt) *out = GobValue::Int(a.int_value);
      else if (a.kind == K::kUint && a.uint_value <= INT64_MAX)
        *out = GobValue::Int(static_cast<int64_t>(a.uint_value));
      else return false;
      return true;
    case GobKind::kUint:
      if (a.kind == K::kUint) *out = GobValue::Uint(a.uint_value);
      else if (a.kind == K::kInt && a.int_value >= 0)
        *out = GobValue::Uint(static_cast<uint64_t>(a.int_value));
      else return false;
      return true;
    case GobKind::kFloat:
      if (a.kind != K::kFloat) return false;
      *out = GobValue::Float(a.float_value);
      return true;
    case GobKind::kString:
      if (a.kind != K::kString) return false;
      *out = GobValue::String(a.string_value);
      return true;
    case GobKind::kBytes:
      // Text is accepted as bytes, but the string case above does not accept bytes as text.
      if (a.kind != K::kBytes && a.kind != K::kString) return false;
      *out = GobValue::Bytes(a.string_value);
      return true;
    case GobKind::kSlice: {
      if (a.kind != K::kList) return false;
      std::vector<GobValue> elems(a.list.size());
      for (size_t i = 0; i < a.list.size(); ++i) {
        // One misfit rejects the whole list. A list named []string that holds an Int fails here,
        // and To then tries it as []interface {}, where each element carries its own type.
        if (!AnyToTyped(a.list[i], t->elem(), &elems[i])) return false;
      }
      *out = GobValue::List(std::move(elems));
      return true;
    }
    case GobKind::kMap: {
      // WireAny maps are keyed by std::string, so only map types with string keys can take them.
      if (a.kind != K::kMap || t->key()->kind() != GobKind::kString) return false;
      std::vector<GobValue::Entry> entries;
      entries.reserve(a.map.size());
      for (const auto& [k, v] : a.map) {
        GobValue e;
        if (!AnyToTyped(v, t->elem(), &e)) return false;
        entries.emplace_back(GobValue::String(k), std::move(e));
      }
      *out = GobValue::Map(std::move(entries));
      return true;
    }
    // Structs, arrays and gob-encoder types are not built from a WireAny, so a name that resolves
    // to one counts as a misfit.
    default:
      return false;
  }
}

// Declared early because ElemToAny and TypedToAny call each other for nested lists and maps.
Status TypedToAny(const GobValue& v, const std::string& name, WireAny* out);

Status ElemToAny(const GobType* elem_type, const GobValue& v, WireAny* out) {
  // An interface element brings its own type name. Any other element takes the name of the
  // container's element type, which must itself be registered, since the call below looks it up
  // even for a null element.
  if (elem_type->kind() == GobKind::kInterface) {
    return GobCodec<WireAny>::From(v, out);
  }
  return TypedToAny(v, elem_type->name(), out);
}

// Converts a decoded value of the registered type `t` named `name`.
Status TypedToAny(const GobValue& v, const GobType* t, const std::string& name,
                  WireAny* out) {
  using K = GobValue::Kind;
  switch (v.kind()) {
    case K::kNull: *out = WireAny(); return Status::Ok();
    case K::kBool: *out = WireAny::Bool(v.bool_value()); return Status::Ok();
    case K::kInt: *out = WireAny::Int(v.int_value(), name); return Status::Ok();
    case K::kUint: *out = WireAny::Uint(v.uint_value(), name); return Status::Ok();
    case K::kFloat:
      *out = WireAny::Float(v.float_value());
      // The factory always sets float64, so the registered name is put back, here and for bytes
      // below.
      out->type_name = name;
      return Status::Ok();
    case K::kString: *out = WireAny::String(v.string_value()); return Status::Ok();
    case K::kBytes:
      *out = WireAny::String(v.string_value());
      // Bytes share string_value with strings, so the value is built as a string and then given
      // its real kind.
      out->kind = WireAny::Kind::kBytes;
      out->type_name = name;
      return Status::Ok();
    case K::kList: {
      std::vector<WireAny> list(v.elems().size());
      for (size_t i = 0; i < list.size(); ++i) {
        ZV_RETURN_IF_ERROR(ElemToAny(t->elem(), v.elems()[i], &list[i]));
      }
      *out = WireAny::List(std::move(list), name);
      return Status::Ok();
    }
    case K::kMap: {
      std::map<std::string, WireAny> map;
      for (const auto& [k, e] : v.entries()) {
        if (k.kind() != K::kString) return Status::Error("gob: map key is not a string");
        // If the peer repeats a key, both entries land in the same slot and the later one wins.
        ZV_RETURN_IF_ERROR(ElemToAny(t->elem(), e, &map[k.string_value()]));
      }
      *out = WireAny::Map(std::move(map), name);
      return Status::Ok();
    }
    // Structs and directly nested interface values end here, as WireAny has no form for them.
    default:
      return Status::Error("gob: unsupported value in an interface: " + name);
  }
}

Status TypedToAny(const GobValue& v, const std::string& name, WireAny* out) {
  const GobType* t = LookupInterfaceType(name);
  if (t == nullptr) return Status::Error("gob: unregistered type " + name);
  return TypedToAny(v, t, name, out);
}

}  // namespace

GobValue GobCodec<WireAny>::To(const WireAny& a) {
  if (a.IsNull()) return GobValue();
  // The value's own name when it fits; otherwise the usual one of its kind.
  for (const std::string& name : {a.type_name, std::string(DefaultName(a.kind))}) {
    const GobType* t = name.empty() ? nullptr : LookupInterfaceType(name);
    GobValue typed;
    // Interface types must be excluded: AnyToTyped would call To again with the same value and
    // recurse without end.
    if (t != nullptr && t->kind() != GobKind::kInterface &&
        AnyToTyped(a, t, &typed)) {
      // The name stored is the one that matched, not necessarily the value's own, so name and type
      // agree on the wire.
      return GobValue::Interface(name, t, std::move(typed));
    }
  }
  // Neither name fitted. The result is null, which the encoder writes as an empty interface name.
  return GobValue();
}

Status GobCodec<WireAny>::From(const GobValue& v, WireAny* out) {
  if (v.IsNull()) {
    *out = WireAny();
    return Status::Ok();
  }
  if (v.kind() != GobValue::Kind::kInterface || v.interface_type() == nullptr) {
    return Status::Error("gob: not an interface value");
  }
  // Uses the type already attached to the value, so the outermost level needs no second lookup.
  return TypedToAny(v.interface_value(), v.interface_type(), v.interface_name(), out);
}

GobValue GobCodec<std::map<std::string, WireAny>>::To(
    const std::map<std::string, WireAny>& v) {
  std::vector<GobValue::Entry> entries;
  entries.reserve(v.size());
  for (const auto& [k, a] : v) {
    // A null value keeps its key and travels as a null interface. Entries go out in the map's
    // sorted key order, so equal maps give the same sequence.
    entries.emplace_back(GobValue::String(k), GobCodec<WireAny>::To(a));
  }
  return GobValue::Map(std::move(entries));
}

Status GobCodec<std::map<std::string, WireAny>>::From(
    const GobValue& v, std::map<std::string, WireAny>* out) {
  out->clear();
  if (v.IsNull()) return Status::Ok();
  if (v.kind() != GobValue::Kind::kMap) return Status::Error("gob: not a map");
  for (const auto& [k, e] : v.entries()) {
    if (k.kind() != GobValue::Kind::kString) return Status::Error("gob: bad map key");
    // The slot is created before its value is read, so a failure leaves a partly filled map that
    // the caller must discard.
    ZV_RETURN_IF_ERROR(GobCodec<WireAny>::From(e, &(*out)[k.string_value()]));
  }
  return Status::Ok();
}

GobValue GobCodec<std::vector<std::string>>::To(const std::vector<std::string>& v) {
  std::vector<GobValue> elems;
  elems.reserve(v.size());
  for (const auto& s : v) elems.push_back(GobValue::String(s));
  return GobValue::List(std::move(elems));
}

Status GobCodec<std::vector<std::string>>::From(const GobValue& v,
                                                std::vector<std::string>* out) {
  out->clear();
  if (v.IsNull()) return Status::Ok();
  if (v.kind() != GobValue::Kind::kList) return Status::Error("gob: not a slice");
  for (const GobValue& e : v.elems()) {
    // A null element fails here too, unlike a null string field, which the string codec accepts
    // and leaves unchanged.
    if (e.kind() != GobValue::Kind::kString) return Status::Error("gob: not a string");
    out->push_back(e.string_value());
  }
  return Status::Ok();
}

}  // namespace zv::objrpc
