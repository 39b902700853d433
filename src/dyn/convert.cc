// Conversion to a wanted type, declared in dyn/value.h.
//
// A value whose type already conforms is returned as is; null and unknown
// keep their state and take the wanted type. Otherwise:
//   number -> string: plain decimal text; bool -> string: "true"/"false";
//   string -> number: decimal text, else "a number is required";
//   string -> bool: exactly "true", "false", "1", "0", else "a bool is required";
//   list, set or tuple -> list or set; tuple -> tuple of the same length;
//   map -> map; object -> map; object -> object with the same attribute
//   names; all element by element, errors carrying the element's path.
// Anything else fails with the wanted type's friendly name + " required".
#include <utility>

#include "dyn/value.h"

namespace zv {

namespace {

Result<DynValue> ConvertAt(const DynValue& value, const DynType& wanted, DynPath& path);

Status NoConversion(const DynPath& path, const DynType& wanted) {
  return Status::PathError(path, wanted.FriendlyName() + " required");
}

Result<DynValue> ToPrimitive(const DynValue& value, const DynType& wanted,
                             const DynPath& path) {
  const DynType::Kind from = value.type().kind();
  switch (wanted.kind()) {
    case DynType::Kind::kString:
      if (from == DynType::Kind::kNumber) {
        return DynValue::StringRaw(value.AsNumber().ToString());
      }
      if (from == DynType::Kind::kBool) {
        return DynValue::StringRaw(value.AsBool() ? "true" : "false");
      }
      break;
    case DynType::Kind::kNumber:
      if (from == DynType::Kind::kString) {
        auto n = BigNumber::Parse(value.AsString());
        if (!n.ok()) return Status::PathError(path, "a number is required");
        return DynValue::Number(*n);
      }
      break;
    case DynType::Kind::kBool:
      if (from == DynType::Kind::kString) {
        const std::string& s = value.AsString();
        if (s == "true" || s == "1") return DynValue::Bool(true);
        if (s == "false" || s == "0") return DynValue::Bool(false);
        return Status::PathError(path, "a bool is required");
      }
      break;
    default:
      break;
  }
  return NoConversion(path, wanted);
}

// Converts every element of a list, set or tuple to `element_type`.
Result<std::vector<DynValue>> ConvertElements(const DynValue& value, const DynType& element_type,
                                              DynPath& path) {
  std::vector<DynValue> out;
  out.reserve(value.Length());
  const bool is_set = value.type().IsSet();
  const auto& elements = value.Elements();
  for (size_t i = 0; i < elements.size(); ++i) {
    path.push_back(is_set ? PathStep::ValueIndex(std::make_shared<const DynValue>(elements[i]))
                          : PathStep::IntIndex(static_cast<int64_t>(i)));
    auto r = ConvertAt(elements[i], element_type, path);
    path.pop_back();
    if (!r.ok()) return r.status();
    out.push_back(std::move(r).value());
  }
  return out;
}

// Converts every entry of a map or attribute of an object to the type
// `type_of(key)`.
template <typename TypeOf>
Result<std::map<std::string, DynValue>> ConvertEntries(const DynValue& value, TypeOf type_of,
                                                       DynPath& path) {
  std::map<std::string, DynValue> out;
  const bool is_object = value.type().IsObject();
  for (const auto& [key, element] : value.Entries()) {
    path.push_back(is_object ? PathStep::Attribute(key) : PathStep::StringIndex(key));
    auto r = ConvertAt(element, type_of(key), path);
    path.pop_back();
    if (!r.ok()) return r.status();
    out.emplace_hint(out.end(), key, std::move(r).value());
  }
  return out;
}

// Builds the wanted collection. Its element type is the one the converted
// elements share: the wanted one, unless that has dynamic parts, which the
// elements settle.
Result<DynValue> Collect(const DynType& wanted, std::vector<DynValue> elements,
                         const DynPath& path) {
  if (elements.empty()) {
    return wanted.IsSet() ? DynValue::SetEmpty(wanted.ElementType())
                          : DynValue::ListEmpty(wanted.ElementType());
  }
  auto r = wanted.IsSet() ? DynValue::SetChecked(std::move(elements))
                          : DynValue::ListChecked(std::move(elements));
  if (!r.ok()) return Status::PathError(path, r.status().message());
  return r;
}

Result<DynValue> ToCollection(const DynValue& value, const DynType& wanted, DynPath& path) {
  const DynType& from = value.type();
  const DynType& element_type = wanted.ElementType();
  if (wanted.IsList() || wanted.IsSet()) {
    if (!from.IsList() && !from.IsSet() && !from.IsTuple()) return NoConversion(path, wanted);
    ZV_ASSIGN_OR_RETURN(auto elements, ConvertElements(value, element_type, path));
    return Collect(wanted, std::move(elements), path);
  }
  // A map, from a map or an object.
  if (!from.IsMap() && !from.IsObject()) return NoConversion(path, wanted);
  ZV_ASSIGN_OR_RETURN(auto entries,
                      ConvertEntries(value, [&](const std::string&) { return element_type; },
                                     path));
  if (entries.empty()) return DynValue::MapEmpty(element_type);
  auto r = DynValue::MapChecked(std::move(entries));
  if (!r.ok()) return Status::PathError(path, r.status().message());
  return r;
}

Result<DynValue> ToStructure(const DynValue& value, const DynType& wanted, DynPath& path) {
  const DynType& from = value.type();
  if (wanted.IsObject()) {
    if (!from.IsObject()) return NoConversion(path, wanted);
    const auto& have = from.AttributeTypes();
    const auto& want = wanted.AttributeTypes();
    bool same_names = have.size() == want.size();
    for (auto i = have.begin(), j = want.begin(); same_names && i != have.end(); ++i, ++j) {
      same_names = i->first == j->first;
    }
    if (!same_names) return NoConversion(path, wanted);
    ZV_ASSIGN_OR_RETURN(
        auto entries,
        ConvertEntries(value, [&](const std::string& k) { return wanted.AttributeType(k); },
                       path));
    return DynValue::Object(std::move(entries));
  }
  const auto& want = wanted.TupleElementTypes();
  if (!from.IsTuple() || from.TupleElementTypes().size() != want.size()) {
    return NoConversion(path, wanted);
  }
  std::vector<DynValue> out;
  out.reserve(want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    path.push_back(PathStep::IntIndex(static_cast<int64_t>(i)));
    auto r = ConvertAt(value.Index(i), want[i], path);
    path.pop_back();
    if (!r.ok()) return r.status();
    out.push_back(std::move(r).value());
  }
  return DynValue::Tuple(std::move(out));
}

Result<DynValue> ConvertAt(const DynValue& value, const DynType& wanted, DynPath& path) {
  if (value.type().ConformsTo(wanted)) return value;
  if (!value.IsKnown()) return DynValue::Unknown(wanted);
  if (value.IsNull()) return DynValue::Null(wanted);
  if (wanted.IsPrimitive()) return ToPrimitive(value, wanted, path);
  if (wanted.IsCollection()) return ToCollection(value, wanted, path);
  return ToStructure(value, wanted, path);
}

}  // namespace

Result<DynValue> Convert(const DynValue& value, const DynType& wanted) {
  DynPath path;
  return ConvertAt(value, wanted, path);
}

}  // namespace zv
