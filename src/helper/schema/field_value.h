// FieldValue: the loosely typed value of the schema helper layer.
//
// One of: absent, bool, integer (32-bit signed), float (64-bit), string,
// list of field values, map from string to field value, or a reference to a
// Set (helper/schema/set.h). Resource hooks read and write these; a
// ResourceConfig holds its configuration in the same form. Copies share
// nothing mutable except a Set reference, which is shared on purpose (a Set
// is a reference in the model it comes from).
#ifndef ZV_HELPER_SCHEMA_FIELD_VALUE_H_
#define ZV_HELPER_SCHEMA_FIELD_VALUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zv::schema {

class Set;  // helper/schema/set.h

class FieldValue {
 public:
  enum class Kind { kAbsent, kBool, kInt, kFloat, kString, kList, kMap, kSet };
  using List = std::vector<FieldValue>;
  using Map = std::map<std::string, FieldValue>;

  FieldValue() = default;  // absent
  static FieldValue Bool(bool b) { return FieldValue(std::in_place_index<1>, b); }
  static FieldValue Int(int32_t i) { return FieldValue(std::in_place_index<2>, i); }
  static FieldValue Float(double d) { return FieldValue(std::in_place_index<3>, d); }
  static FieldValue String(std::string s) {
    return FieldValue(std::in_place_index<4>, std::move(s));
  }
  static FieldValue MakeList(List l) {
    return FieldValue(std::in_place_index<5>, std::move(l));
  }
  static FieldValue MakeMap(Map m) {
    return FieldValue(std::in_place_index<6>, std::move(m));
  }
  static FieldValue SetRef(std::shared_ptr<Set> s) {
    return FieldValue(std::in_place_index<7>, std::move(s));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsAbsent() const { return kind() == Kind::kAbsent; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsInt() const { return kind() == Kind::kInt; }
  bool IsFloat() const { return kind() == Kind::kFloat; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }
  bool IsSet() const { return kind() == Kind::kSet; }

  // Each accessor requires the matching kind.
  bool AsBool() const { return std::get<1>(v_); }
  int32_t AsInt() const { return std::get<2>(v_); }
  double AsFloat() const { return std::get<3>(v_); }
  const std::string& AsString() const { return std::get<4>(v_); }
  const List& AsList() const { return std::get<5>(v_); }
  List& MutableList() { return std::get<5>(v_); }
  const Map& AsMap() const { return std::get<6>(v_); }
  Map& MutableMap() { return std::get<6>(v_); }
  const std::shared_ptr<Set>& AsSet() const { return std::get<7>(v_); }

 private:
  using Storage = std::variant<std::monostate, bool, int32_t, double, std::string,
                               List, Map, std::shared_ptr<Set>>;
  // Builds the alternative in place: moving a temporary variant in instead
  // makes GCC 12 warn (wrongly) about uninitialised members at -O2.
  template <size_t I, typename T>
  FieldValue(std::in_place_index_t<I> index, T&& value) : v_(index, std::forward<T>(value)) {}
  Storage v_;
};

// Deep equality: primitives by value, lists and maps element by element,
// sets by their elements' codes and values (defined beside Set).
bool operator==(const FieldValue& a, const FieldValue& b);
inline bool operator!=(const FieldValue& a, const FieldValue& b) { return !(a == b); }

// A copy that shares nothing mutable: sets inside are copied too.
FieldValue DeepCopy(const FieldValue& v);

// A readable rendering for messages and logs (the "%#v" form), e.g.
// `map{"a": list[1, "x"], "s": set{"12": true}}`. Not a wire form.
std::string DebugString(const FieldValue& v);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_FIELD_VALUE_H_
