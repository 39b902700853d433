#include "helper/plugin/set_unknowns.h"

#include <map>
#include <string>
#include <vector>

#include "configschema/implied_type.h"

namespace zv::helper_plugin {

namespace {

const configschema::Block& NestedBlockOf(const configschema::NestedBlock& nested) {
  static const configschema::Block kEmpty;
  return nested.block ? *nested.block : kEmpty;
}

DynValue SetUnknownsInNested(const DynValue& value, const configschema::NestedBlock& nested) {
  const configschema::Block& block = NestedBlockOf(nested);
  if (nested.nesting == configschema::NestingMode::kSingle ||
      nested.nesting == configschema::NestingMode::kGroup) {
    return SetUnknowns(value, block);
  }
  const DynType& type = value.type();
  const DynType implied = configschema::ImpliedType(block);
  if (type.IsSet() || type.IsList() || type.IsTuple()) {
    if (value.Length() == 0) {
      if (type.IsSet()) return DynValue::SetEmpty(implied);
      if (type.IsList()) return DynValue::ListEmpty(implied);
      return value;
    }
    std::vector<DynValue> elements;
    elements.reserve(value.Length());
    for (const DynValue& e : value.Elements()) elements.push_back(SetUnknowns(e, block));
    if (type.IsTuple()) return DynValue::Tuple(std::move(elements));
    Result<DynValue> rebuilt = type.IsSet() ? DynValue::SetChecked(std::move(elements))
                                            : DynValue::ListChecked(std::move(elements));
    return rebuilt.ok() ? *rebuilt : value;
  }
  if (type.IsMap() || type.IsObject()) {
    if (value.Length() == 0) {
      if (type.IsMap()) return DynValue::MapEmpty(implied);
      std::map<std::string, DynValue> nulls;
      for (const auto& [name, t] : implied.AttributeTypes()) nulls.emplace(name, DynValue::Null(t));
      return DynValue::Object(std::move(nulls));
    }
    std::map<std::string, DynValue> entries;
    for (const auto& [key, e] : value.Entries()) entries.emplace(key, SetUnknowns(e, block));
    if (type.IsObject()) return DynValue::Object(std::move(entries));
    Result<DynValue> rebuilt = DynValue::MapChecked(std::move(entries));
    return rebuilt.ok() ? *rebuilt : value;
  }
  return value;
}

}  // namespace

DynValue SetUnknowns(const DynValue& value, const configschema::Block& block) {
  if (!value.IsKnown()) return value;
  if (value.IsNull()) {
    bool any_computed = false;
    std::map<std::string, DynValue> attrs;
    for (const auto& [name, attr] : block.attributes) {
      any_computed = any_computed || attr.computed;
      attrs.emplace(name, attr.computed ? DynValue::Unknown(attr.type) : DynValue::Null(attr.type));
    }
    if (!any_computed) return value;
    return DynValue::Object(std::move(attrs));
  }
  if (!value.type().IsObject()) return value;
  std::map<std::string, DynValue> attrs = value.Entries();
  for (const auto& [name, attr] : block.attributes) {
    auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    if (attr.computed && it->second.IsNull()) it->second = DynValue::Unknown(attr.type);
  }
  for (const auto& [name, nested] : block.block_types) {
    auto it = attrs.find(name);
    if (it == attrs.end() || block.attributes.count(name)) continue;
    if (it->second.IsNull() || !it->second.IsKnown()) continue;
    it->second = SetUnknownsInNested(it->second, nested);
  }
  return DynValue::Object(std::move(attrs));
}

}  // namespace zv::helper_plugin
