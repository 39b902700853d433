// FlatValue: the loosely typed value of the flat records, the shims and the
// schema helper layer.
//
// One of: absent, bool, integer (64-bit signed), float (64-bit), string,
// list of values, map from string to value, or a reference to a set
// (FlatSet). The flat records keep it in their free-form fields (the Meta
// maps, NewExtra), the shims build configuration trees of it, resource hooks
// read and write it, and the InfluxDB answer decoder delivers the cells of
// an answer in it. The integer is 64 bits wide so that a nanosecond duration
// fits; where a layer's integers are narrower (the schema's ValueType::kInt is
// 32-bit) that layer checks the range itself.
//
// A plain value, not thread-safe: concurrent reads of one value are safe, a
// write is not. Copies share nothing mutable except a set reference, which
// is shared on purpose (a set is a reference in the model it comes from);
// DeepCopy shares nothing.
#ifndef ZV_BASE_FLAT_VALUE_H_
#define ZV_BASE_FLAT_VALUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zv {

class FlatValue;

// A set of values keyed by code, as a FlatValue refers to it. The schema
// helper layer's Set (helper/schema/set.h) is the implementation; this
// layer needs of it only what equality, copies and rendering take.
// Thread safety is the implementation's (a Set has no lock).
class FlatSet {
 public:
  virtual ~FlatSet() = default;

  // Code -> element, ascending by code.
  virtual const std::map<std::string, FlatValue>& Elements() const = 0;
  // A copy whose elements (and sets inside them) are copied too.
  virtual std::shared_ptr<FlatSet> DeepCopySet() const = 0;

  // The same codes with deeply equal elements.
  bool Equal(const FlatSet& other) const;
};

class FlatValue {
 public:
  enum class Kind { kAbsent, kBool, kInt, kFloat, kString, kList, kMap, kSet };
  using List = std::vector<FlatValue>;
  using Map = std::map<std::string, FlatValue>;

  FlatValue() = default;  // absent
  static FlatValue Bool(bool b) { return FlatValue(std::in_place_index<1>, b); }
  static FlatValue Int(int64_t i) { return FlatValue(std::in_place_index<2>, i); }
  static FlatValue Float(double d) { return FlatValue(std::in_place_index<3>, d); }
  static FlatValue String(std::string s) { return FlatValue(std::in_place_index<4>, std::move(s)); }
  static FlatValue MakeList(List l) { return FlatValue(std::in_place_index<5>, std::move(l)); }
  static FlatValue MakeMap(Map m) { return FlatValue(std::in_place_index<6>, std::move(m)); }
  static FlatValue SetRef(std::shared_ptr<FlatSet> s) {
    return FlatValue(std::in_place_index<7>, std::move(s));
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
  int64_t AsInt() const { return std::get<2>(v_); }
  double AsFloat() const { return std::get<3>(v_); }
  const std::string& AsString() const { return std::get<4>(v_); }
  const List& AsList() const { return std::get<5>(v_); }
  List& MutableList() { return std::get<5>(v_); }
  const Map& AsMap() const { return std::get<6>(v_); }
  Map& MutableMap() { return std::get<6>(v_); }
  // May be null: a null reference is a set value too.
  const std::shared_ptr<FlatSet>& AsSet() const { return std::get<7>(v_); }

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, List, Map,
                               std::shared_ptr<FlatSet>>;
  // Builds the alternative in place: moving a temporary variant in instead
  // makes GCC 12 warn (wrongly) about uninitialised members at -O2.
  template <size_t I, typename T>
  FlatValue(std::in_place_index_t<I> index, T&& value) : v_(index, std::forward<T>(value)) {}
  Storage v_;
};

// Deep equality: primitives by value (an integer never equals a float),
// lists and maps element by element, sets by their codes and elements (two
// null references are equal).
bool operator==(const FlatValue& a, const FlatValue& b);
inline bool operator!=(const FlatValue& a, const FlatValue& b) { return !(a == b); }

// A copy that shares nothing mutable: sets inside are copied too.
FlatValue DeepCopy(const FlatValue& v);

// A copy in which every set reference, however deep, is absent: for
// records that must hold nothing shared (the free-form fields of the flat
// records).
FlatValue WithoutSets(const FlatValue& v);

// A readable rendering for messages and logs, e.g.
// `map{"a": list[1, "x", nil], "f": 0.5, "s": set{"12": true}}`: floats in
// plain shortest form, texts quoted as QuoteText does. Not a wire form.
std::string DebugString(const FlatValue& v);

}  // namespace zv

#endif  // ZV_BASE_FLAT_VALUE_H_
