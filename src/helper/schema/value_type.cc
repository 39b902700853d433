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

FieldValue Zero(ValueType t) {
  switch (t) {
    case ValueType::kInvalid: return FieldValue();
    case ValueType::kBool: return FieldValue::Bool(false);
    case ValueType::kInt: return FieldValue::Int(0);
    case ValueType::kFloat: return FieldValue::Float(0.0);
    case ValueType::kString: return FieldValue::String("");
    case ValueType::kList: return FieldValue::MakeList({});
    case ValueType::kMap:
    case ValueType::kObject: return FieldValue::MakeMap({});
    case ValueType::kSet: return FieldValue::SetRef(std::make_shared<Set>());
  }
  Fatal("unknown type " + ToString(t));
}

}  // namespace zv::schema
