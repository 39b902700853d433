/*
 * Compares, copies and prints loosely typed values, each by a switch on the value's kind. Lists
 * and maps belong to their value, while a set is held by a reference that may be null or shared,
 * so each of the three functions treats sets apart. DeepCopy and the printing call themselves for
 * nested elements.
 */
#include "helper/schema/field_value.h"

#include <string>

#include "helper/schema/primitive.h"
#include "dyn/text.h"
#include "helper/schema/set.h"

namespace zv::schema {

bool operator==(const FieldValue& a, const FieldValue& b) {
  // No conversion between kinds takes place: the int 1 and the float 1.0 differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case FieldValue::Kind::kAbsent: return true;
    case FieldValue::Kind::kBool: return a.AsBool() == b.AsBool();
    case FieldValue::Kind::kInt: return a.AsInt() == b.AsInt();
    case FieldValue::Kind::kFloat: return a.AsFloat() == b.AsFloat();
    case FieldValue::Kind::kString: return a.AsString() == b.AsString();
    case FieldValue::Kind::kList: return a.AsList() == b.AsList();
    case FieldValue::Kind::kMap: return a.AsMap() == b.AsMap();
    case FieldValue::Kind::kSet: {
      const auto& sa = a.AsSet();
      const auto& sb = b.AsSet();
      // Covers two null references as well as one shared set, so past the next line both sets
      // exist and can be compared by content.
      if (sa == sb) return true;
      if (!sa || !sb) return false;
      return sa->Equal(*sb);
    }
  }
  return false;
}

FieldValue DeepCopy(const FieldValue& v) {
  // Copying a FieldValue copies lists and maps already; only the set
  // references inside need replacing by copies of their sets.
  FieldValue out = v;
  // Recurses because a set may sit at any depth, for instance in a map inside a list. Scalars need
  // nothing more than the copy above.
  switch (out.kind()) {
    case FieldValue::Kind::kList:
      for (auto& e : out.MutableList()) e = DeepCopy(e);
      break;
    case FieldValue::Kind::kMap:
      for (auto& [k, e] : out.MutableMap()) e = DeepCopy(e);
      break;
    case FieldValue::Kind::kSet:
      // A null set reference stays null; otherwise the set copies its own elements.
      if (out.AsSet()) out = FieldValue::SetRef(out.AsSet()->DeepCopy());
      break;
    default:
      break;
  }
  return out;
}

namespace {

void AppendDebug(std::string& out, const FieldValue& v) {
  switch (v.kind()) {
    case FieldValue::Kind::kAbsent: out += "nil"; return;
    case FieldValue::Kind::kBool: out += v.AsBool() ? "true" : "false"; return;
    case FieldValue::Kind::kInt: out += std::to_string(v.AsInt()); return;
    case FieldValue::Kind::kFloat: out += FormatFloatPlain(v.AsFloat()); return;
    case FieldValue::Kind::kString: out += QuoteText(v.AsString()); return;
    case FieldValue::Kind::kList: {
      out += "list[";
      // Empty before the first element, so no comma leads: three elements give list[1, true, nil]
      // and none give list[].
      const char* sep = "";
      for (const auto& e : v.AsList()) {
        out += sep;
        AppendDebug(out, e);
        sep = ", ";
      }
      out += "]";
      return;
    }
    case FieldValue::Kind::kMap:
    case FieldValue::Kind::kSet: {
      bool is_map = v.IsMap();
      // Must come before Elements() is called below, which needs a set to exist.
      if (!is_map && !v.AsSet()) {
        out += "set(nil)";
        return;
      }
      // Sets print like maps, with each element's code as the key.
      const auto& entries = is_map ? v.AsMap() : v.AsSet()->Elements();
      out += is_map ? "map{" : "set{";
      const char* sep = "";
      for (const auto& [k, e] : entries) {
        out += sep;
        out += QuoteText(k);
        out += ": ";
        AppendDebug(out, e);
        sep = ", ";
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

std::string DebugString(const FieldValue& v) {
  std::string out;
  AppendDebug(out, v);
  return out;
}

}  // namespace zv::schema
