/*
 * Converts dynamic values to config trees and back. Going out, a block is walked by its schema and
 * a plain value by its own type: the block walk hands attributes to the value walk and recurses
 * into nested blocks through a helper that keeps unknown and null apart. Coming back no schema is
 * consulted, so the tree's own kinds decide the result, and a round trip need not restore the
 * original types.
 */
#include "config/valueshim/config_value.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "config/valueshim/unknown.h"

namespace zv::valueshim {
namespace {

ConfigValue UnknownConfigValue() { return ConfigValue::String(std::string(UnknownSentinel)); }

ConfigValue NumberConfigValue(const BigNumber& n) {
  // Exact integers take the integer path, where range decides the kind; a fraction such as 1.5, or
  // an integer too large for 64 bits, goes straight to a double.
  if (std::optional<int64_t> i = n.ToInt64()) return ConfigValueFromInteger(*i);
  return ConfigValue::Float(n.ToDouble());
}

// A nested block's value as a config map; an unknown block is the sentinel
// and a null one absent.
ConfigValue NestedBlockConfigValue(const DynValue& value, const configschema::Block& block) {
  // Must come before the block conversion, which returns nullopt for unknown and null alike;
  // without it an unknown block would turn into an absent one.
  if (!value.IsKnown()) return UnknownConfigValue();
  std::optional<ConfigValue::Map> map = ConfigValueFromDynBlock(value, block);
  if (!map) return ConfigValue();
  return ConfigValue::MakeMap(std::move(*map));
}

}  // namespace

ConfigValue ConfigValueFromInteger(int64_t i) {
  // Both bounds are included: 2147483647 stays an integer, 2147483648 becomes the float
  // 2147483648.0. Above 2^53 the double may round, so 9007199254740993 becomes 9007199254740992.0.
  if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
    return ConfigValue::Int(i);
  }
  return ConfigValue::Float(static_cast<double>(i));
}

std::optional<ConfigValue::Map> ConfigValueFromDynBlock(const DynValue& value,
                                                        const configschema::Block& block) {
  // An unknown object has no attributes to write; it reads like null.
  if (value.IsNull() || !value.IsKnown() || !value.type().IsObject()) return std::nullopt;
  // A known object holds every attribute of its type: each is read in
  // place, without a copy.
  const std::map<std::string, DynValue>& attributes = value.Entries();
  // The returned pointer refers into `value`'s own entries, so it is good only while `value`
  // lives; nullptr means the object has no such attribute.
  auto attribute_of = [&](const std::string& name) -> const DynValue* {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
  };
  ConfigValue::Map out;
  for (const auto& [name, attribute] : block.attributes) {
    const DynValue* attribute_value = attribute_of(name);
    if (attribute_value == nullptr || attribute_value->IsNull()) continue;
    out.emplace(name, ConfigValueFromDyn(*attribute_value));
  }
  // Stands in for a nested type that carries no schema: with no names to look up, each known
  // object under it converts to an empty map.
  static const configschema::Block kEmptyBlock;
  for (const auto& [name, nested] : block.block_types) {
    // A block type that shares its name with an attribute is not part of
    // the implied type: the attribute wins.
    const DynValue* found = block.attributes.count(name) > 0 ? nullptr : attribute_of(name);
    if (found == nullptr) continue;
    const DynValue& nested_value = *found;
    // Tested before the nesting mode is looked at, since an unknown collection has no elements to
    // count or walk; one sentinel replaces the whole collection.
    if (!nested_value.IsKnown()) {
      out[name] = UnknownConfigValue();
      continue;
    }
    if (nested_value.IsNull()) continue;
    const configschema::Block& nested_block = nested.block ? *nested.block : kEmptyBlock;
    switch (nested.nesting) {
      case configschema::NestingMode::kSingle:
      case configschema::NestingMode::kGroup:
        out[name] = NestedBlockConfigValue(nested_value, nested_block);
        break;
      case configschema::NestingMode::kList:
      case configschema::NestingMode::kSet: {
        if (nested_value.Length() == 0) break;
        ConfigValue::List list;
        list.reserve(nested_value.Elements().size());
        for (const DynValue& element : nested_value.Elements()) {
          // A null element stays in the list as an absent entry, so later elements keep their
          // positions: two elements with the first null still give a list of two.
          list.push_back(NestedBlockConfigValue(element, nested_block));
        }
        out[name] = ConfigValue::MakeList(std::move(list));
        break;
      }
      case configschema::NestingMode::kMap: {
        if (nested_value.Length() == 0) break;
        ConfigValue::Map map;
        for (const auto& [key, element] : nested_value.Entries()) {
          ConfigValue converted = NestedBlockConfigValue(element, nested_block);
          // Unlike in a list, a null element is dropped with its key. If every element is null, an
          // empty map is still stored under the name, because only a collection of length zero is
          // skipped above.
          if (!converted.IsAbsent()) map[key] = std::move(converted);
        }
        out[name] = ConfigValue::MakeMap(std::move(map));
        break;
      }
      default:
        break;  // schemas of the helper layer never hold another mode
    }
  }
  return out;
}

ConfigValue ConfigValueFromDyn(const DynValue& value) {
  // Known-ness is settled before null and kind, so the switch below reads contents of known,
  // non-null values only.
  if (!value.IsKnown()) return UnknownConfigValue();
  if (value.IsNull()) return ConfigValue();
  switch (value.type().kind()) {
    case DynType::Kind::kBool: return ConfigValue::Bool(value.AsBool());
    case DynType::Kind::kString: return ConfigValue::String(value.AsString());
    case DynType::Kind::kNumber: return NumberConfigValue(value.AsNumber());
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple: {
      ConfigValue::List list;
      list.reserve(value.Elements().size());
      for (const DynValue& element : value.Elements()) list.push_back(ConfigValueFromDyn(element));
      return ConfigValue::MakeList(std::move(list));
    }
    case DynType::Kind::kMap:
    case DynType::Kind::kObject: {
      ConfigValue::Map map;
      for (const auto& [key, element] : value.Entries()) {
        ConfigValue converted = ConfigValueFromDyn(element);
        // Nested nulls vanish here at every depth, so {a = null, b = 1} becomes a map holding just
        // b.
        if (!converted.IsAbsent()) map.emplace(key, std::move(converted));
      }
      return ConfigValue::MakeMap(std::move(map));
    }
    default: return ConfigValue();
  }
}

DynValue DynValueFromConfigValue(const ConfigValue& value) {
  switch (value.kind()) {
    case ConfigValue::Kind::kBool: return DynValue::Bool(value.AsBool());
    case ConfigValue::Kind::kInt: return DynValue::NumberInt(value.AsInt());
    case ConfigValue::Kind::kFloat:
      if (std::isnan(value.AsFloat())) return DynValue::Null(DynType::Dynamic());
      return DynValue::NumberFloat(value.AsFloat());
    case ConfigValue::Kind::kString:
      // Unknown travels as ordinary text, so the sentinel test has to precede the string
      // conversion.
      if (IsUnknownSentinel(value.AsString())) return DynValue::Unknown(DynType::Dynamic());
      return DynValue::String(value.AsString());
    case ConfigValue::Kind::kList: {
      std::vector<DynValue> elements;
      elements.reserve(value.AsList().size());
      for (const ConfigValue& element : value.AsList()) {
        elements.push_back(DynValueFromConfigValue(element));
      }
      // A tuple types each element separately, so a mixed list such as [1, "a"] needs no common
      // element type.
      return DynValue::Tuple(std::move(elements));
    }
    case ConfigValue::Kind::kMap: {
      std::map<std::string, DynValue> attributes;
      for (const auto& [key, element] : value.AsMap()) {
        attributes.emplace(key, DynValueFromConfigValue(element));
      }
      return DynValue::Object(std::move(attributes));
    }
    default: return DynValue::Null(DynType::Dynamic());
  }
}

}  // namespace zv::valueshim
