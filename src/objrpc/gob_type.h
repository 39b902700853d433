// GobType: the description of a value as the gob encoding sees it.
//
// The Go host speaks its standard object RPC, whose codec is gob. Gob knows
// booleans, signed and unsigned integers, floats, strings, byte slices,
// slices, arrays, maps, structs with named fields and interface values
// (a registered type name plus the concrete value), and opaque values that
// encode themselves (GobEncoder). A GobType says which of these a value is
// and, for composites, what it holds.
//
// Types are immutable once built and are referred to by plain pointers: the
// descriptions of records live for the whole process (see gob_record.h), and
// recursive types (a block that nests blocks) point back at themselves.
#ifndef ZV_OBJRPC_GOB_TYPE_H_
#define ZV_OBJRPC_GOB_TYPE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv::objrpc {

enum class GobKind {
  kBool,
  kInt,        // signed; `bits` bounds the range accepted on decode
  kUint,       // unsigned; `bits` likewise
  kFloat,
  kBytes,      // []byte
  kString,
  kInterface,  // any registered type, carried with its name
  kSlice,
  kArray,
  kMap,
  kStruct,
  kGobEncoder,  // opaque bytes produced by the value itself
};

class GobType;

struct GobField {
  std::string name;
  const GobType* type;
};

class GobType {
 public:
  GobKind kind() const { return kind_; }
  // For structs and GobEncoders the Go type name ("InstanceState"); for
  // other composites their Go spelling ("map[string]interface {}"), which
  // the encoder sends when the type first appears as a struct field.
  const std::string& name() const { return name_; }
  int bits() const { return bits_; }
  const GobType* elem() const { return elem_; }  // slice, array, map value
  const GobType* key() const { return key_; }    // map key
  size_t length() const { return length_; }      // array length
  bool elem_by_value() const { return elem_by_value_; }
  const std::vector<GobField>& fields() const { return fields_; }
  // Index of the field called `name`, or -1.
  int FieldIndex(std::string_view name) const;

  // The builtin types, with the type ids every gob stream knows a priori.
  static const GobType* Bool();
  static const GobType* Int();  // 64 bits
  static const GobType* Uint();
  static const GobType* Float();
  static const GobType* Bytes();
  static const GobType* String();
  static const GobType* Interface();
  // Narrower integers (a Go int8 ... uint32) share the builtin ids.
  static const GobType* IntOfBits(int bits);
  static const GobType* UintOfBits(int bits);

  // Composite types. They are owned by a process-wide arena and never freed:
  // build them once (function-local statics) rather than per value.
  // `elem_by_value`: the Go element type is the named type itself rather
  // than a pointer to it ([]T, not []*T), which Go's encoder shows by
  // sending the element type's name.
  static const GobType* Slice(std::string name, const GobType* elem,
                              bool elem_by_value = false);
  static const GobType* Array(std::string name, const GobType* elem,
                              size_t length);
  static const GobType* Map(std::string name, const GobType* key,
                            const GobType* elem, bool elem_by_value = false);
  static const GobType* GobEncoder(std::string name);
  // A struct whose fields are set later, so that it can refer to itself.
  static GobType* NewStruct(std::string name);
  void SetFields(std::vector<GobField> fields) { fields_ = std::move(fields); }

  // The builtin type id (1..8) of a builtin type, or 0 for composites.
  int BuiltinId() const;

  GobType(GobKind kind, std::string name, int bits = 64)
      : kind_(kind), name_(std::move(name)), bits_(bits) {}

 private:
  static GobType* Own(std::unique_ptr<GobType> type);

  GobKind kind_;
  std::string name_;
  int bits_ = 64;
  const GobType* elem_ = nullptr;
  const GobType* key_ = nullptr;
  size_t length_ = 0;
  bool elem_by_value_ = false;
  std::vector<GobField> fields_;
};

// Builtin gob type ids.
inline constexpr int kGobIdBool = 1;
inline constexpr int kGobIdInt = 2;
inline constexpr int kGobIdUint = 3;
inline constexpr int kGobIdFloat = 4;
inline constexpr int kGobIdBytes = 5;
inline constexpr int kGobIdString = 6;
inline constexpr int kGobIdComplex = 7;
inline constexpr int kGobIdInterface = 8;
// The first id an encoder gives to a type of its own.
inline constexpr int kGobFirstUserId = 65;

// The concrete types that interface values may carry, by the name gob sends
// for them: Go's primitive names ("string", "bool", "int", "int64",
// "float64", ...) and the container shapes the flat records use
// ("[]interface {}", "[]map[string]interface {}", "map[string]interface {}",
// "map[string]string"). Returns null for a name not registered.
const GobType* LookupInterfaceType(std::string_view name);

// Adds a name for interface values (e.g. a record type of a later service).
// Registering a name twice keeps the first type. Thread-safe.
void RegisterInterfaceType(std::string name, const GobType* type);

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_GOB_TYPE_H_
