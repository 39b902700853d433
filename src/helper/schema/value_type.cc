#include "helper/schema/value_type.h"

#include <memory>

#include "helper/schema/fatal.h"
#include "helper/schema/set.h"

namespace zv::schema {

std::string ToString(ValueType t) {
  switch (t) {
    case TypeInvalid: return "TypeInvalid";
    case TypeBool: return "TypeBool";
    case TypeInt: return "TypeInt";
    case TypeFloat: return "TypeFloat";
    case TypeString: return "TypeString";
    case TypeList: return "TypeList";
    case TypeMap: return "TypeMap";
    case TypeSet: return "TypeSet";
    case typeObject: return "typeObject";
  }
  return "ValueType(" + std::to_string(static_cast<int>(t)) + ")";
}

FlatValue Zero(ValueType t) {
  switch (t) {
    case TypeInvalid: return FlatValue();
    case TypeBool: return FlatValue::Bool(false);
    case TypeInt: return FlatValue::Int(0);
    case TypeFloat: return FlatValue::Float(0.0);
    case TypeString: return FlatValue::String("");
    case TypeList: return FlatValue::MakeList({});
    case TypeMap:
    case typeObject: return FlatValue::MakeMap({});
    case TypeSet: return FlatValue::SetRef(std::make_shared<Set>());
  }
  Fatal("unknown type " + ToString(t));
}

}  // namespace zv::schema
