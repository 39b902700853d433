/*
 * Renders an AnyValue as text and converts it to and from the helper layer's FieldValue. Each
 * function switches on the kind and calls itself for the contents of lists and maps, building a
 * new result and leaving its input unchanged. A round trip through both conversions may change the
 * kind of a number.
 */
#include "zorvane/any_value.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "dyn/text.h"

namespace zv::zorvane {

std::string AnyValue::DebugString() const {
  switch (kind()) {
    case Kind::kAbsent: return "null";
    case Kind::kBool: return AsBool() ? "true" : "false";
    case Kind::kInt: return std::to_string(AsInt());
    case Kind::kFloat: {
      char buf[32];
      // Seventeen significant digits identify a double exactly, and the longest text, such as
      // -1.7976931348623157e+308, fits in the buffer. A whole float prints without a point, so
      // Float(3) and Int(3) both give 3.
      std::snprintf(buf, sizeof buf, "%.17g", AsFloat());
      return buf;
    }
    case Kind::kString: return QuoteText(AsString());
    case Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < AsList().size(); ++i) {
        if (i > 0) out += ",";
        out += AsList()[i].DebugString();
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "{";
      bool first = true;
      // Keys come in ascending order, so the text does not depend on insertion order.
      for (const auto& [key, value] : AsMap()) {
        if (!first) out += ",";
        first = false;
        out += QuoteText(key) + ":" + value.DebugString();
      }
      return out + "}";
    }
  }
  return "";
}

AnyValue AnyValueFromFieldValue(const schema::FieldValue& value) {
  using FV = schema::FieldValue;
  switch (value.kind()) {
    case FV::Kind::kBool: return AnyValue::Bool(value.AsBool());
    case FV::Kind::kInt: return AnyValue::Int(value.AsInt());
    case FV::Kind::kFloat: return AnyValue::Float(value.AsFloat());
    case FV::Kind::kString: return AnyValue::String(value.AsString());
    case FV::Kind::kList: {
      AnyValue::List list;
      list.reserve(value.AsList().size());
      for (const FV& element : value.AsList()) list.push_back(AnyValueFromFieldValue(element));
      return AnyValue::MakeList(std::move(list));
    }
    case FV::Kind::kMap: {
      AnyValue::Map map;
      for (const auto& [key, element] : value.AsMap()) {
        map.emplace(key, AnyValueFromFieldValue(element));
      }
      return AnyValue::MakeMap(std::move(map));
    }
    // Inside a list, such an element still takes its place as an absent value, so later indexes do
    // not shift.
    default: return AnyValue();
  }
}

schema::FieldValue FieldValueFromAnyValue(const AnyValue& value) {
  using FV = schema::FieldValue;
  switch (value.kind()) {
    case AnyValue::Kind::kBool: return FV::Bool(value.AsBool());
    case AnyValue::Kind::kInt: {
      const int64_t i = value.AsInt();
      // Both bounds are included: 2147483647 stays an integer, 2147483648 becomes a float.
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
        return FV::Int(static_cast<int32_t>(i));
      }
      // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
      return FV::Float(static_cast<double>(i));
    }
    case AnyValue::Kind::kFloat: return FV::Float(value.AsFloat());
    case AnyValue::Kind::kString: return FV::String(value.AsString());
    case AnyValue::Kind::kList: {
      FV::List list;
      list.reserve(value.AsList().size());
      for (const AnyValue& element : value.AsList()) list.push_back(FieldValueFromAnyValue(element));
      return FV::MakeList(std::move(list));
    }
    case AnyValue::Kind::kMap: {
      FV::Map map;
      for (const auto& [key, element] : value.AsMap()) {
        map.emplace(key, FieldValueFromAnyValue(element));
      }
      return FV::MakeMap(std::move(map));
    }
    default: return FV();
  }
}

}  // namespace zv::zorvane
