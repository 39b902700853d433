/*
 * Gives a ValueType its printed name and its zero value through two switches over the enumerators.
 * A number cast to ValueType without a named enumerator matches no case and reaches the code after
 * the switch: ToString still prints it, while Zero ends in Fatal with that printed text.
 */
#include "helper/schema/value_type.h"

#include <memory>

#include "base/fatal.h"
#include "helper/schema/set.h"

namespace zv::schema {

std::string ToString(ValueType t) {
  switch (t) {
    case ValueType::kInvalid: return "TypeInvalid";
    case ValueType::kBool: return "TypeBool";
    case ValueType::kInt: return "TypeInt";
    case ValueType::kFloat: return "TypeFloat";
    case ValueType::kString: return "TypeString";
    case ValueType::kList: return "TypeList";
    case ValueType::kMap: return "TypeMap";
    case ValueType::kSet: return "TypeSet";
    case ValueType::kObject: return "typeObject";
  }
  return "ValueType(" + std::to_string(static_cast<int>(t)) + ")";
}

FlatValue Zero(ValueType t) {
  switch (t) {
    case ValueType::kInvalid: return FlatValue();
    case ValueType::kBool: return FlatValue::Bool(false);
    case ValueType::kInt: return FlatValue::Int(0);
    case ValueType::kFloat: return FlatValue::Float(0.0);
    case ValueType::kString: return FlatValue::String("");
    case ValueType::kList: return FlatValue::MakeList({});
    case ValueType::kMap:
    case ValueType::kObject: return FlatValue::MakeMap({});
    // A new Set on each call: the value holds a pointer, so one shared Set would tie separate zero
    // values together.
    case ValueType::kSet: return FlatValue::SetRef(std::make_shared<Set>());
  }
  Fatal("unknown type " + ToString(t));
}

}  // namespace zv::schema
