// FlatValueSax: the events of nlohmann's JSON SAX parser as flat values.
//
// A builder derives from it and says where a finished value goes (Add),
// what opening a list or map does (Open) and closing one (Close); it handles
// keys, binary values and parse errors itself. Numbers: an integer that fits
// 64 signed bits is an integer, every other number a float. Null is absent.
// Not thread-safe: one builder serves one parse.
#ifndef ZV_BASE_FLAT_VALUE_SAX_H_
#define ZV_BASE_FLAT_VALUE_SAX_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/flat_value.h"

namespace zv {

class FlatValueSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Add(FlatValue()); }
  bool boolean(bool b) override { return Add(FlatValue::Bool(b)); }
  bool number_integer(number_integer_t i) override { return Add(FlatValue::Int(i)); }
  bool number_unsigned(number_unsigned_t u) override {
    if (u > static_cast<number_unsigned_t>(INT64_MAX)) {
      return Add(FlatValue::Float(static_cast<double>(u)));
    }
    return Add(FlatValue::Int(static_cast<int64_t>(u)));
  }
  bool number_float(number_float_t f, const string_t&) override {
    return Add(FlatValue::Float(f));
  }
  bool string(string_t& s) override { return Add(FlatValue::String(std::move(s))); }
  bool start_object(std::size_t) override { return Open(FlatValue::MakeMap({})); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(FlatValue::MakeList({})); }
  bool end_array() override { return Close(); }

 protected:
  // Each returns false to end the parse.
  virtual bool Add(FlatValue value) = 0;
  virtual bool Open(FlatValue container) = 0;
  virtual bool Close() = 0;
};

}  // namespace zv

#endif  // ZV_BASE_FLAT_VALUE_SAX_H_
