/*
 * Derives an object type from a block's schema by mutual recursion: ImpliedType asks
 * NestedBlockType about each nested block, which calls ImpliedType on the block inside.
 * HasDynamicTypes decides on the way up whether a list or map can be typed at all.
 */
#include "configschema/implied_type.h"

namespace zv::configschema {

bool HasDynamicTypes(const DynType& type) {
  switch (type.kind()) {
    case DynType::Kind::kDynamic:
      return true;
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kMap:
      return HasDynamicTypes(type.ElementType());
    case DynType::Kind::kObject:
      for (const auto& [name, attr] : type.AttributeTypes()) {
        if (HasDynamicTypes(attr)) return true;
      }
      return false;
    case DynType::Kind::kTuple:
      for (const DynType& element : type.TupleElementTypes()) {
        if (HasDynamicTypes(element)) return true;
      }
      return false;
    default:
      return false;
  }
}

std::optional<DynType> NestedBlockType(const NestedBlock& nested) {
  DynType inner = ImpliedType(nested.block);
  switch (nested.nesting) {
    case NestingMode::kSingle:
    case NestingMode::kGroup:
      return inner;
    case NestingMode::kList:
      // A list has one element type, while dynamic parts may differ from element to element. With
      // an inner object {a: dynamic}, one element may hold a string and the next a number, so the
      // whole attribute becomes dynamic.
      if (HasDynamicTypes(inner)) return DynType::Dynamic();
      return DynType::List(inner);
    case NestingMode::kSet:
      return DynType::Set(inner);
    case NestingMode::kMap:
      if (HasDynamicTypes(inner)) return DynType::Dynamic();
      return DynType::Map(inner);
    default:
      return std::nullopt;
  }
}

DynType ImpliedType(const Block& block) {
  std::map<std::string, DynType> attrs;
  // Attributes go in first, so that the name check below finds them.
  for (const auto& [name, attr] : block.attributes) attrs.emplace(name, attr.type);
  for (const auto& [name, nested] : block.block_types) {
    if (attrs.count(name) != 0) continue;
    if (std::optional<DynType> type = NestedBlockType(nested)) {
      attrs.emplace(name, *std::move(type));
    }
  }
  return DynType::Object(std::move(attrs));
}

DynType ImpliedType(const BlockPtr& block) {
  if (block == nullptr) return DynType::EmptyObject();
  return ImpliedType(*block);
}

}  // namespace zv::configschema
