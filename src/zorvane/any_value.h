// AnyValue: a value of any kind in the free-form fields of the flat records
// (the Meta maps of InstanceState and InstanceDiff, NewExtra of
// ResourceAttrDiff).
//
// One of: absent, bool, 64-bit integer, 64-bit float, string, list of
// values, map from string to value. The integer is 64 bits wide so that a
// nanosecond duration survives; after a trip through JSON the same number
// may come back as a float, and readers accept either. Copies are deep: a
// value owns all of its contents.
//
// schema::FieldValue would serve for NewExtra, but its integer is 32 bits
// wide, which a nanosecond duration in Meta does not fit; one kind serves
// both fields so that one JSON form serves the private data of a plan.
#ifndef ZV_ZORVANE_ANY_VALUE_H_
#define ZV_ZORVANE_ANY_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "helper/schema/field_value.h"

namespace zv::zorvane {

class AnyValue {
 public:
  enum class Kind { kAbsent, kBool, kInt, kFloat, kString, kList, kMap };
  using List = std::vector<AnyValue>;
  using Map = std::map<std::string, AnyValue>;

  AnyValue() = default;  // absent
  static AnyValue Bool(bool b) { return AnyValue(std::in_place_index<1>, b); }
  static AnyValue Int(int64_t i) { return AnyValue(std::in_place_index<2>, i); }
  static AnyValue Float(double d) { return AnyValue(std::in_place_index<3>, d); }
  static AnyValue String(std::string s) { return AnyValue(std::in_place_index<4>, std::move(s)); }
  static AnyValue MakeList(List l) { return AnyValue(std::in_place_index<5>, std::move(l)); }
  static AnyValue MakeMap(Map m) { return AnyValue(std::in_place_index<6>, std::move(m)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsAbsent() const { return kind() == Kind::kAbsent; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInt() const { return kind() == Kind::kInt; }
  bool IsFloat() const { return kind() == Kind::kFloat; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }

  // Each accessor requires the matching kind.
  bool AsBool() const { return std::get<1>(v_); }
  int64_t AsInt() const { return std::get<2>(v_); }
  double AsFloat() const { return std::get<3>(v_); }
  const std::string& AsString() const { return std::get<4>(v_); }
  const List& AsList() const { return std::get<5>(v_); }
  List& MutableList() { return std::get<5>(v_); }
  const Map& AsMap() const { return std::get<6>(v_); }
  Map& MutableMap() { return std::get<6>(v_); }

  // Deep equality; an integer never equals a float.
  friend bool operator==(const AnyValue& a, const AnyValue& b) { return a.v_ == b.v_; }
  friend bool operator!=(const AnyValue& a, const AnyValue& b) { return !(a == b); }

  // A readable rendering for logs and tests (JSON-like). Not a wire form.
  std::string DebugString() const;

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, List, Map>;
  // Builds the alternative in place: moving a temporary variant in instead
  // makes GCC 12 warn (wrongly) about uninitialised members at -O2.
  template <size_t I, typename T>
  AnyValue(std::in_place_index_t<I> index, T&& value) : v_(index, std::forward<T>(value)) {}
  Storage v_;
};

// The Meta maps of the flat records.
using MetaMap = std::map<std::string, AnyValue>;

// Between AnyValue and the helper layer's FieldValue. A set reference has
// no AnyValue form and becomes absent; an integer outside the 32-bit range
// becomes a float on the way to a FieldValue.
AnyValue AnyValueFromFieldValue(const schema::FieldValue& value);
schema::FieldValue FieldValueFromAnyValue(const AnyValue& value);

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_ANY_VALUE_H_
