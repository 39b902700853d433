// WireAny: a value of any kind, as carried by the free-form fields of the
// flat records (state and diff meta, a diff's extra value, raw
// configuration).
//
// It is null, a bool, a signed or unsigned integer, a float, a string, a
// byte string, a list or a string-keyed map. `type_name` is the Go type name
// the value travels under inside an interface ("int64", "[]interface {}",
// "map[string]string", ...); a decoded value keeps the name it came with so
// that it goes back out the same way, and values built here get the usual
// name for their kind. Lists and maps of a registered shape with a
// non-interface element type ("[]map[string]interface {}",
// "map[string]string") hold their elements as WireAny values too, named
// after the element type.
#ifndef ZV_OBJRPC_WIRE_ANY_H_
#define ZV_OBJRPC_WIRE_ANY_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zv::objrpc {

struct WireAny {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kBytes, kList, kMap };

  Kind kind = Kind::kNull;
  std::string type_name;
  bool bool_value = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::string string_value;  // kString and kBytes
  std::vector<WireAny> list;
  std::map<std::string, WireAny> map;

  static WireAny Bool(bool v);
  static WireAny Int(int64_t v, std::string type_name = "int");
  static WireAny Uint(uint64_t v, std::string type_name = "uint");
  static WireAny Float(double v);
  static WireAny String(std::string v);
  static WireAny List(std::vector<WireAny> v,
                      std::string type_name = "[]interface {}");
  static WireAny Map(std::map<std::string, WireAny> v,
                     std::string type_name = "map[string]interface {}");

  bool IsNull() const { return kind == Kind::kNull; }
  friend bool operator==(const WireAny& a, const WireAny& b);
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_WIRE_ANY_H_
