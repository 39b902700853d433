/*
 * Implements a tagged value, a kind beside a variant payload, and access to struct fields by name.
 * A struct is a vector of values in the field order of its GobType; the reader and writer turn a
 * name into an index with FieldIndex. Reads are lenient: an absent field or a mismatched kind
 * gives a null, zero or empty result instead of an error.
 */
#include "objrpc/gob_value.h"

#include <cassert>

namespace zv::objrpc {

// Contains a whole GobValue, so GobValue can hold it only through a pointer.
struct GobValue::Iface {
  std::string name;
  const GobType* type;
  GobValue value;
};

namespace {
// Accessors return references, so the fallback has to be an object that outlasts every caller.
const GobValue& NullValue() {
  static const GobValue* null = new GobValue;
  return *null;
}
const std::string& EmptyText() {
  static const std::string* empty = new std::string;
  return *empty;
}
}  // namespace

// Assigning `v` selects the variant alternative by C++ type. Bytes and String are both
// std::string, so only `kind_` tells them apart.
#define ZV_GOB_CTOR(fn, kind, type)     \
  GobValue GobValue::fn(type v) {       \
    GobValue out;                       \
    out.kind_ = Kind::kind;             \
    out.rep_ = std::move(v);            \
    return out;                         \
  }
ZV_GOB_CTOR(Bool, kBool, bool)
ZV_GOB_CTOR(Int, kInt, int64_t)
ZV_GOB_CTOR(Uint, kUint, uint64_t)
ZV_GOB_CTOR(Float, kFloat, double)
ZV_GOB_CTOR(Bytes, kBytes, std::string)
ZV_GOB_CTOR(String, kString, std::string)
ZV_GOB_CTOR(List, kList, std::vector<GobValue>)
ZV_GOB_CTOR(Map, kMap, std::vector<Entry>)
#undef ZV_GOB_CTOR

GobValue GobValue::Struct(size_t field_count) {
  GobValue out;
  out.kind_ = Kind::kStruct;
  out.rep_ = std::vector<GobValue>(field_count);
  return out;
}

GobValue GobValue::Interface(std::string name, const GobType* type,
                             GobValue value) {
  GobValue out;
  out.kind_ = Kind::kInterface;
  // Copies of an interface value share this one payload, which is const so that no copy can alter
  // another.
  out.rep_ = std::make_shared<const Iface>(
      Iface{std::move(name), type, std::move(value)});
  return out;
}

const GobValue& GobValue::field(size_t index) const {
  const auto& fields = Elems();
  return index < fields.size() ? fields[index] : NullValue();
}

void GobValue::set_field(size_t index, GobValue value) {
  auto& fields = Elems();
  // Writing index 4 of a two-field struct grows it to five, leaving slots 2 and 3 null. Growth can
  // invalidate references obtained from field().
  if (index >= fields.size()) fields.resize(index + 1);
  fields[index] = std::move(value);
}

const std::string& GobValue::interface_name() const {
  if (kind_ != Kind::kInterface) return EmptyText();
  return std::get<std::shared_ptr<const Iface>>(rep_)->name;
}

const GobType* GobValue::interface_type() const {
  if (kind_ != Kind::kInterface) return nullptr;
  return std::get<std::shared_ptr<const Iface>>(rep_)->type;
}

const GobValue& GobValue::interface_value() const {
  if (kind_ != Kind::kInterface) return NullValue();
  return std::get<std::shared_ptr<const Iface>>(rep_)->value;
}

bool operator==(const GobValue& a, const GobValue& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == GobValue::Kind::kInterface) {
    // Only the name and the value decide equality; the type pointer is not compared.
    return a.interface_name() == b.interface_name() &&
           a.interface_value() == b.interface_value();
  }
  if (a.kind_ == GobValue::Kind::kStruct) {
    // field() yields null past the end, so a struct with trailing null fields equals a shorter one
    // without them. A null field and an explicit zero still differ, because their kinds do.
    size_t n = std::max(a.elems().size(), b.elems().size());
    for (size_t i = 0; i < n; ++i) {
      if (!(a.field(i) == b.field(i))) return false;
    }
    return true;
  }
  return a.rep_ == b.rep_;
}

const GobValue& GobStructReader::Get(std::string_view name) const {
  if (value_.kind() != GobValue::Kind::kStruct) return NullValue();
  int index = type_->FieldIndex(name);
  return index < 0 ? NullValue() : value_.field(static_cast<size_t>(index));
}

std::string GobStructReader::String(std::string_view name) const {
  const GobValue& v = Get(name);
  return v.kind() == GobValue::Kind::kString ? v.string_value() : "";
}

bool GobStructReader::Bool(std::string_view name) const {
  const GobValue& v = Get(name);
  return v.kind() == GobValue::Kind::kBool && v.bool_value();
}

// No conversion between signed and unsigned: a field holding Uint 7 reads as 0 here.
int64_t GobStructReader::Int(std::string_view name) const {
  const GobValue& v = Get(name);
  return v.kind() == GobValue::Kind::kInt ? v.int_value() : 0;
}

uint64_t GobStructReader::Uint(std::string_view name) const {
  const GobValue& v = Get(name);
  return v.kind() == GobValue::Kind::kUint ? v.uint_value() : 0;
}

std::vector<std::string> GobStructReader::Strings(std::string_view name) const {
  std::vector<std::string> out;
  const GobValue& v = Get(name);
  if (v.kind() != GobValue::Kind::kList) return out;
  for (const GobValue& e : v.elems()) {
    // A non-string element becomes "" rather than being dropped, so later elements keep their
    // positions.
    out.push_back(e.kind() == GobValue::Kind::kString ? e.string_value() : "");
  }
  return out;
}

GobStructWriter::GobStructWriter(const GobType* type)
    : type_(type), value_(GobValue::Struct(type->fields().size())) {}

GobStructWriter& GobStructWriter::Set(std::string_view name, GobValue value) {
  int index = type_->FieldIndex(name);
  assert(index >= 0 && "not a field of the record");
  // With NDEBUG the assert disappears, and this test alone keeps -1 out of set_field, where index
  // + 1 would wrap to 0 and the write would land outside the vector.
  if (index >= 0) value_.set_field(static_cast<size_t>(index), std::move(value));
  return *this;
}

GobStructWriter& GobStructWriter::String(std::string_view name, std::string v) {
  return Set(name, GobValue::String(std::move(v)));
}
GobStructWriter& GobStructWriter::Bool(std::string_view name, bool v) {
  return Set(name, GobValue::Bool(v));
}
GobStructWriter& GobStructWriter::Int(std::string_view name, int64_t v) {
  return Set(name, GobValue::Int(v));
}
GobStructWriter& GobStructWriter::Uint(std::string_view name, uint64_t v) {
  return Set(name, GobValue::Uint(v));
}
GobStructWriter& GobStructWriter::Strings(std::string_view name,
                                          const std::vector<std::string>& v) {
  std::vector<GobValue> elems;
  elems.reserve(v.size());
  for (const auto& s : v) elems.push_back(GobValue::String(s));
  // An empty `v` stores an empty list, which is not the same as leaving the field null.
  return Set(name, GobValue::List(std::move(elems)));
}

}  // namespace zv::objrpc
