// GobValue: one value in the gob model, shaped by a GobType.
//
// A value is null (absent: a nil pointer, a nil interface, a struct field
// that was not sent), a primitive, a list (slice or array elements), a map
// (key/value pairs in the order given), a struct (field values by the index
// of the field in its GobType; null fields are absent) or an interface value
// (the registered type name, its GobType and the concrete value).
// GobEncoder values are byte strings.
#ifndef ZV_OBJRPC_GOB_VALUE_H_
#define ZV_OBJRPC_GOB_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "objrpc/gob_type.h"

namespace zv::objrpc {

class GobValue {
 public:
  enum class Kind {
    kNull, kBool, kInt, kUint, kFloat, kBytes, kString,
    kList, kMap, kStruct, kInterface,
  };
  using Entry = std::pair<GobValue, GobValue>;

  GobValue() = default;
  static GobValue Bool(bool v);
  static GobValue Int(int64_t v);
  static GobValue Uint(uint64_t v);
  static GobValue Float(double v);
  static GobValue Bytes(std::string v);
  static GobValue String(std::string v);
  static GobValue List(std::vector<GobValue> elems);
  static GobValue Map(std::vector<Entry> entries);
  // A struct of `field_count` absent fields.
  static GobValue Struct(size_t field_count);
  // An interface value holding `value` of the registered `type` under `name`.
  static GobValue Interface(std::string name, const GobType* type,
                            GobValue value);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }

  // Accessors; each is valid only for its kind.
  bool bool_value() const { return std::get<bool>(rep_); }
  int64_t int_value() const { return std::get<int64_t>(rep_); }
  uint64_t uint_value() const { return std::get<uint64_t>(rep_); }
  double float_value() const { return std::get<double>(rep_); }
  const std::string& string_value() const { return std::get<std::string>(rep_); }
  const std::vector<GobValue>& elems() const { return Elems(); }
  std::vector<GobValue>& mutable_elems() { return Elems(); }
  const std::vector<Entry>& entries() const { return std::get<std::vector<Entry>>(rep_); }
  std::vector<Entry>& mutable_entries() { return std::get<std::vector<Entry>>(rep_); }

  // Struct fields by index; a missing index reads as null.
  const GobValue& field(size_t index) const;
  void set_field(size_t index, GobValue value);

  // Interface parts.
  const std::string& interface_name() const;
  const GobType* interface_type() const;
  const GobValue& interface_value() const;

  // Structural equality (maps compare entry by entry in order).
  friend bool operator==(const GobValue& a, const GobValue& b);

 private:
  struct Iface;
  std::vector<GobValue>& Elems() { return std::get<std::vector<GobValue>>(rep_); }
  const std::vector<GobValue>& Elems() const {
    return std::get<std::vector<GobValue>>(rep_);
  }

  Kind kind_ = Kind::kNull;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
               std::vector<GobValue>, std::vector<Entry>,
               std::shared_ptr<const Iface>>
      rep_;
};

// Reads the fields of a struct value by name, for the record mappings.
class GobStructReader {
 public:
  GobStructReader(const GobType* type, const GobValue& value)
      : type_(type), value_(value) {}
  // The field's value; null when absent or not a field of the type.
  const GobValue& Get(std::string_view name) const;
  // Typed getters give the zero value for an absent field.
  std::string String(std::string_view name) const;
  bool Bool(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  uint64_t Uint(std::string_view name) const;
  std::vector<std::string> Strings(std::string_view name) const;

 private:
  const GobType* type_;
  const GobValue& value_;
};

// Builds a struct value field by field, for the record mappings.
class GobStructWriter {
 public:
  explicit GobStructWriter(const GobType* type);
  GobStructWriter& Set(std::string_view name, GobValue value);
  GobStructWriter& String(std::string_view name, std::string v);
  GobStructWriter& Bool(std::string_view name, bool v);
  GobStructWriter& Int(std::string_view name, int64_t v);
  GobStructWriter& Uint(std::string_view name, uint64_t v);
  GobStructWriter& Strings(std::string_view name,
                           const std::vector<std::string>& v);
  GobValue Build() && { return std::move(value_); }

 private:
  const GobType* type_;
  GobValue value_;
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_GOB_VALUE_H_
