// JsonValue: one value of a JSON document as the InfluxDB server sent it.
//
// A value keeps the JSON kind it was sent as. A number is kept as its exact
// text from the document and never converted to binary floating point, so
// "1" and "1.0" stay apart and large or precise numbers lose nothing; a
// caller that wants the number parses that text itself.
#ifndef ZV_INFLUXDB_JSON_VALUE_H_
#define ZV_INFLUXDB_JSON_VALUE_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"

namespace zv::influxdb {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kList, kObject };
  using List = std::vector<JsonValue>;
  // Members by name; a name sent twice keeps its last value.
  using Object = std::map<std::string, JsonValue>;

  JsonValue() = default;  // null
  static JsonValue Bool(bool b) { return JsonValue(std::in_place_index<1>, b); }
  static JsonValue Number(std::string text) {
    return JsonValue(std::in_place_index<2>, NumberText{std::move(text)});
  }
  static JsonValue String(std::string s) {
    return JsonValue(std::in_place_index<3>, std::move(s));
  }
  static JsonValue MakeList(List l) {
    return JsonValue(std::in_place_index<4>, std::move(l));
  }
  static JsonValue MakeObject(Object o) {
    return JsonValue(std::in_place_index<5>, std::move(o));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Each accessor requires the matching kind.
  bool AsBool() const { return std::get<1>(v_); }
  const std::string& AsNumberText() const { return std::get<2>(v_).text; }
  const std::string& AsString() const { return std::get<3>(v_); }
  const List& AsList() const { return std::get<4>(v_); }
  List& MutableList() { return std::get<4>(v_); }
  const Object& AsObject() const { return std::get<5>(v_); }
  Object& MutableObject() { return std::get<5>(v_); }

  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

 private:
  struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
  };
  using Storage = std::variant<std::monostate, bool, NumberText, std::string, List, Object>;
  // Builds the alternative in place: moving a temporary variant in instead
  // makes GCC 12 warn (wrongly) about uninitialised members at -O2.
  template <size_t I, typename T>
  JsonValue(std::in_place_index_t<I> index, T&& value) : v_(index, std::forward<T>(value)) {}
  Storage v_;
};

// Readable name of a kind for messages ("null", "boolean", "number",
// "string", "list", "object").
const char* KindName(JsonValue::Kind kind);

// What a read needs of the rows of a listing answer (the lists at
// results[i].series[j].values[k] of the query endpoint's answer): the row
// whose first cell is the text `first_cell`. Any other row whose first
// cell is text keeps only that cell, so that the rows keep their places and
// their first cells can still be checked, but nothing more of them is
// built. With `stop_at_match`, parsing stops after the first such row: the
// document then holds what came before it, the row itself included.
struct RowSelection {
  std::string first_cell;
  bool stop_at_match = false;
};

// Parses one JSON value from `text`; white space may follow it, anything
// else after it is ignored. Nesting deeper than kMaxJsonDepth is refused, so
// that a hostile answer cannot exhaust the stack when the value is later
// copied or destroyed. With `rows`, rows of a listing answer are built only
// as far as that selection needs.
inline constexpr int kMaxJsonDepth = 256;
Result<JsonValue> ParseJson(std::string_view text, const RowSelection* rows = nullptr);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_JSON_VALUE_H_
