#include "configschema/coerce_value.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "configschema/empty_value.h"
#include "configschema/implied_type.h"
#include "dyn/text.h"

namespace zv::configschema {
namespace {

const Block& BlockOrEmpty(const BlockPtr& block) {
  static const Block kEmpty;
  return block ? *block : kEmpty;
}

DynPath Append(const DynPath& path, PathStep step) {
  DynPath out = path;
  out.push_back(std::move(step));
  return out;
}

// `err` with `step` put into its path after the first `depth` steps (the
// path the failed call was given, which every error it returns begins with).
Status WithStepAfter(const Status& err, size_t depth, PathStep step) {
  if (!err.has_path()) return err;
  const DynPath& inner = err.path();
  const auto split = inner.begin() + static_cast<ptrdiff_t>(std::min(depth, inner.size()));
  DynPath path(inner.begin(), split);
  path.push_back(std::move(step));
  path.insert(path.end(), split, inner.end());
  return Status::PathError(std::move(path), err.message());
}

Status RequiredError(const DynPath& path, const std::string& name) {
  return Status::PathError(path, "attribute " + QuoteText(name) + " is required");
}

// The elements of a collection, object or tuple in iteration order, as
// pointers into `v` (which must outlive them): no element is copied.
std::vector<const DynValue*> ElementsOf(const DynValue& v) {
  std::vector<const DynValue*> out;
  if (v.type().IsMap() || v.type().IsObject()) {
    out.reserve(v.Entries().size());
    for (const auto& [key, element] : v.Entries()) out.push_back(&element);
    return out;
  }
  out.reserve(v.Elements().size());
  for (const DynValue& element : v.Elements()) out.push_back(&element);
  return out;
}

Result<DynValue> CoerceBlock(const Block& block, const DynType& implied, const DynValue& in,
                             const DynPath& path);

Result<DynValue> CoerceAttribute(const std::string& name, const Attribute& attr,
                                 const DynValue& in, const DynPath& path) {
  DynValue taken;
  if (in.type().HasAttribute(name)) {
    taken = in.GetAttr(name);
  } else if (attr.computed || attr.optional) {
    taken = DynValue::Null(attr.type);
  } else {
    return RequiredError(path, name);
  }
  Result<DynValue> converted = Convert(taken, attr.type);
  if (!converted.ok()) {
    const Status& err = converted.status();
    return Status::PathError(
        JoinPaths(Append(path, PathStep::Attribute(name)), err.path()),
        err.message());
  }
  return converted;
}

// Single and group nesting.
Result<DynValue> CoerceSingle(const std::string& name, const NestedBlock& nested,
                              const DynValue& in, const DynPath& path) {
  if (in.type().HasAttribute(name)) {
    return CoerceBlock(BlockOrEmpty(nested.block), ImpliedType(nested.block), in.GetAttr(name),
                       Append(path, PathStep::Attribute(name)));
  }
  if (nested.min_items == 1 || nested.max_items == 1) {
    return RequiredError(path, name);
  }
  if (nested.nesting == NestingMode::kGroup) return EmptyValue(nested.block);
  return DynValue::Null(ImpliedType(nested.block));
}

// List and set nesting.
Result<DynValue> CoerceSequence(const std::string& name, const NestedBlock& nested,
                                const DynValue& in, const DynPath& path) {
  const bool is_set = nested.nesting == NestingMode::kSet;
  const DynType inner = ImpliedType(nested.block);
  auto empty = [&] {
    return is_set ? DynValue::SetEmpty(inner) : DynValue::ListEmpty(inner);
  };
  if (!in.type().HasAttribute(name)) {
    if (nested.min_items == 0) return empty();
    return RequiredError(path, name);
  }
  const DynValue value = in.GetAttr(name);
  const DynType whole = is_set ? DynType::Set(inner) : DynType::List(inner);
  if (value.IsNull()) return DynValue::Null(whole);
  if (!value.IsKnown()) return DynValue::Unknown(whole);
  if (value.type().IsPrimitive()) {
    return Status::PathError(path, is_set ? "must be a set" : "must be a list");
  }
  const size_t count = value.Length();
  if (count < static_cast<size_t>(std::max(nested.min_items, 0))) {
    return Status::PathError(
        path, "insufficient items for attribute " + QuoteText(name) +
                  "; must have at least " + std::to_string(nested.min_items));
  }
  if (nested.max_items > 0 && count > static_cast<size_t>(nested.max_items)) {
    return Status::PathError(
        path, "too many items for attribute " + QuoteText(name) +
                  "; cannot have more than " + std::to_string(nested.max_items));
  }
  if (count == 0) return empty();

  const Block& block = BlockOrEmpty(nested.block);
  const DynPath nested_path = Append(path, PathStep::Attribute(name));
  std::vector<DynValue> elements;
  elements.reserve(count);
  int64_t position = 0;
  for (const DynValue* element_ptr : ElementsOf(value)) {
    const DynValue& element = *element_ptr;
    // The element's own step is only needed in an error: it is put into the
    // error's path then, rather than built for every element.
    Result<DynValue> coerced = CoerceBlock(block, inner, element, nested_path);
    if (!coerced.ok()) {
      PathStep step = is_set ? PathStep::ValueIndex(std::make_shared<const DynValue>(element))
                             : PathStep::IntIndex(position);
      return WithStepAfter(coerced.status(), nested_path.size(), std::move(step));
    }
    ++position;
    elements.push_back(std::move(coerced).value());
  }
  if (is_set) {
    Result<DynValue> set = DynValue::SetChecked(std::move(elements));
    if (!set.ok()) return Status::PathError(nested_path, set.status().message());
    return set;
  }
  // Coerced blocks share one type unless the block has dynamic types and
  // its elements filled them differently; a tuple holds those (the list
  // block's type is then the dynamic type, which accepts a tuple).
  Result<DynValue> list = DynValue::ListChecked(elements);
  if (!list.ok()) return DynValue::Tuple(std::move(elements));
  return list;
}

Result<DynValue> CoerceMap(const std::string& name, const NestedBlock& nested,
                           const DynValue& in, const DynPath& path) {
  const DynType inner = ImpliedType(nested.block);
  if (!in.type().HasAttribute(name)) return DynValue::MapEmpty(inner);
  const DynValue value = in.GetAttr(name);
  if (value.IsNull()) return DynValue::Null(DynType::Map(inner));
  if (!value.IsKnown()) return DynValue::Unknown(DynType::Map(inner));
  if (value.type().IsPrimitive()) return Status::PathError(path, "must be a map");
  if (value.Length() == 0) return DynValue::MapEmpty(inner);

  const DynPath nested_path = Append(path, PathStep::Attribute(name));
  // Only maps and objects have string keys.
  if (!value.type().IsMap() && !value.type().IsObject()) {
    return Status::PathError(nested_path, "must be a map");
  }
  const Block& block = BlockOrEmpty(nested.block);
  std::map<std::string, DynValue> elements;
  bool types_differ = false;
  for (const auto& [key, element] : value.Entries()) {
    ZV_ASSIGN_OR_RETURN(
        DynValue coerced,
        CoerceBlock(block, inner, element, Append(nested_path, PathStep::StringIndex(key))));
    if (value.type().IsMap() && coerced.type() != value.type().ElementType()) {
      types_differ = true;
    }
    elements.emplace(key, std::move(coerced));
  }
  // With dynamic types inside, elements may differ in type and only an
  // object can hold them (the map block's type is then the dynamic type).
  // Without, every coerced element has the nested implied type, so the
  // result is a map of it whatever the input's own type was: an object
  // there would not be of the block's implied type.
  if (HasDynamicTypes(inner) && (value.type().IsObject() || types_differ)) {
    return DynValue::Object(std::move(elements));
  }
  Result<DynValue> map = DynValue::MapChecked(elements);
  if (!map.ok()) return DynValue::Object(std::move(elements));
  return map;
}

Result<DynValue> CoerceNested(const std::string& name, const NestedBlock& nested,
                              const DynValue& in, const DynPath& path) {
  switch (nested.nesting) {
    case NestingMode::kSingle:
    case NestingMode::kGroup:
      return CoerceSingle(name, nested, in, path);
    case NestingMode::kList:
    case NestingMode::kSet:
      return CoerceSequence(name, nested, in, path);
    case NestingMode::kMap:
      return CoerceMap(name, nested, in, path);
    default:
      return Status::PathError(Append(path, PathStep::Attribute(name)),
                               "unsupported nesting mode " + NestingModeName(nested.nesting));
  }
}

// A block type with an invalid nesting mode has no place in the implied
// type: it is left out when absent and refused when given.
bool SkipsNested(const NestedBlock& nested, const DynValue& in, const std::string& name) {
  return !IsValidNestingMode(nested.nesting) && !in.type().HasAttribute(name);
}

// `implied` is ImpliedType(block), built once by the caller: the elements
// of a large set or list all share it, so the coerced objects share one type
// rather than each building its own (and the set then compares them by
// reference when it checks they agree).
Result<DynValue> CoerceBlock(const Block& block, const DynType& implied, const DynValue& in,
                             const DynPath& path) {
  if (in.IsNull()) return DynValue::Null(implied);
  if (!in.IsKnown()) return DynValue::Unknown(implied);
  if (!in.type().IsObject()) return Status::PathError(path, "an object is required");

  for (const auto& [name, type] : in.type().AttributeTypes()) {
    if (block.attributes.count(name) == 0 && block.block_types.count(name) == 0) {
      return Status::PathError(path, "unexpected attribute " + QuoteText(name));
    }
  }
  std::map<std::string, DynValue> out;
  for (const auto& [name, attr] : block.attributes) {
    ZV_ASSIGN_OR_RETURN(DynValue value, CoerceAttribute(name, attr, in, path));
    out.emplace(name, std::move(value));
  }
  for (const auto& [name, nested] : block.block_types) {
    // A block type that shares its name with an attribute is not part of
    // the implied type: the attribute wins.
    if (block.attributes.count(name) != 0 || SkipsNested(nested, in, name)) continue;
    ZV_ASSIGN_OR_RETURN(DynValue value, CoerceNested(name, nested, in, path));
    out.emplace(name, std::move(value));
  }
  return DynValue::ObjectOf(implied, std::move(out));
}

bool Conforms(const Block& block, const DynValue& in);

bool WithinItemCounts(const NestedBlock& nested, size_t count) {
  return count >= static_cast<size_t>(std::max(nested.min_items, 0)) &&
         (nested.max_items <= 0 || count <= static_cast<size_t>(nested.max_items));
}

// Whether the coercion of `value` (a known, non-null collection of the
// nested block's type) would leave it as it is: every element of the
// collection's own element type and, where the nested block has nested
// blocks of its own, conforming too.
bool ElementsConform(const Block& block, const DynValue& value) {
  const DynType& element_type = value.type().ElementType();
  const bool deeper = !block.block_types.empty();
  auto conforms = [&](const DynValue& element) {
    // Elements read against one type share it: the comparison is by
    // reference then.
    return element.type() == element_type && (!deeper || Conforms(block, element));
  };
  if (value.type().IsMap()) {
    for (const auto& [key, element] : value.Entries()) {
      if (!conforms(element)) return false;
    }
    return true;
  }
  for (const DynValue& element : value.Elements()) {
    if (!conforms(element)) return false;
  }
  return true;
}

// Whether `in`, already of ImpliedType(block), would come out of CoerceBlock
// unchanged: then attributes convert to themselves, and only the nested
// blocks' item counts and deeper blocks remain to check. False whenever the
// coercion might change or refuse something.
bool Conforms(const Block& block, const DynValue& in) {
  if (in.IsNull() || !in.IsKnown()) return true;
  for (const auto& [name, nested] : block.block_types) {
    if (block.attributes.count(name) != 0 || !in.type().HasAttribute(name)) continue;
    const DynValue value = in.GetAttr(name);
    if (value.IsNull() || !value.IsKnown()) continue;
    const Block& inner = BlockOrEmpty(nested.block);
    switch (nested.nesting) {
      case NestingMode::kSingle:
      case NestingMode::kGroup:
        if (!Conforms(inner, value)) return false;
        break;
      case NestingMode::kList:
      case NestingMode::kSet:
        if (!WithinItemCounts(nested, value.Length())) return false;
        [[fallthrough]];
      case NestingMode::kMap:
        if (!ElementsConform(inner, value)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

Result<DynValue> CoerceTop(const Block& block, const DynType& implied, const DynValue& in) {
  // A value built with the implied type (a planned state is) mostly
  // conforms already: proving it spares rebuilding every element. Types
  // with dynamic parts are settled by the elements, so those always take
  // the full pass.
  if (in.type() == implied && !HasDynamicTypes(implied) && Conforms(block, in)) return in;
  return CoerceBlock(block, implied, in, DynPath{});
}

}  // namespace

Result<DynValue> CoerceValue(const Block& block, const DynValue& in) {
  return CoerceTop(block, ImpliedType(block), in);
}

Result<DynValue> CoerceValue(const BlockPtr& block, const DynValue& in) {
  return CoerceTop(BlockOrEmpty(block), ImpliedType(block), in);
}

}  // namespace zv::configschema
