// ValueType: the kind of value a Schema declares.
#ifndef ZV_HELPER_SCHEMA_VALUE_TYPE_H_
#define ZV_HELPER_SCHEMA_VALUE_TYPE_H_

#include <string>

#include "base/flat_value.h"

namespace zv::schema {

// An integer enumeration: values outside the named range can occur (they are
// printed, never declared), so it has an int base that casts both ways.
enum class ValueType : int {
  kInvalid = 0,
  kBool = 1,
  kInt = 2,
  kFloat = 3,
  kString = 4,
  kList = 5,
  kMap = 6,
  kSet = 7,
  // Internal: stands for a nested schema map in field addresses; provider
  // code never declares it.
  kObject = 8,
};

// The name of `t` ("TypeBool", ...); "ValueType(<decimal>)" outside 0..8.
std::string ToString(ValueType t);

// The zero value of `t`: absent, false, 0, 0.0, "", an empty list, an empty
// map, a new empty Set without hash function, or an empty map for
// ValueType::kObject. Any other value is a fatal internal error.
FlatValue Zero(ValueType t);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_VALUE_TYPE_H_
