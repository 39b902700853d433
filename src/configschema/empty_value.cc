/*
 * Builds the value for absent configuration by walking a block's schema. The block overload and
 * the nested one call each other, but only group nesting goes down a level; the other modes end in
 * a null or an empty collection.
 */
#include "configschema/empty_value.h"

#include "configschema/implied_type.h"

namespace zv::configschema {

DynValue EmptyValue(const NestedBlock& nested) {
  DynType inner = ImpliedType(nested.block);
  switch (nested.nesting) {
    case NestingMode::kSingle:
      return DynValue::Null(inner);
    case NestingMode::kGroup:
      return EmptyValue(nested.block);
    case NestingMode::kList:
      // NestedBlockType makes this attribute dynamic, so no list element type is fixed and a tuple
      // with no elements stands in. The two switches must change together, or empty values stop
      // matching the implied type.
      if (HasDynamicTypes(inner)) return DynValue::Tuple({});
      return DynValue::ListEmpty(inner);
    case NestingMode::kSet:
      return DynValue::SetEmpty(inner);
    case NestingMode::kMap:
      if (HasDynamicTypes(inner)) return DynValue::EmptyObject();
      return DynValue::MapEmpty(inner);
    default:
      return DynValue();
  }
}

DynValue EmptyValue(const Block& block) {
  std::map<std::string, DynValue> attrs;
  for (const auto& [name, attr] : block.attributes) {
    attrs.emplace(name, DynValue::Null(attr.type));
  }
  for (const auto& [name, nested] : block.block_types) {
    // Left out of the implied type, as in ImpliedType: the attribute wins.
    if (attrs.count(name) != 0 || !IsValidNestingMode(nested.nesting)) continue;
    attrs.emplace(name, EmptyValue(nested));
  }
  return DynValue::Object(std::move(attrs));
}

DynValue EmptyValue(const BlockPtr& block) {
  if (block == nullptr) return DynValue::EmptyObject();
  return EmptyValue(*block);
}

}  // namespace zv::configschema
