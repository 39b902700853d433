/*
 * Walks a value side by side with its block schema and stops at the first nested collection that
 * holds too many elements. There are two walks with the same error wording: CheckObject and
 * CheckNested call each other over typed values, while CheckFields recurses by itself over a tree
 * of field values. Both extend a path on the way down, so the error points at the collection
 * concerned. A collection is counted before its elements are entered, and they are entered only if
 * their block has nested blocks of its own.
 */
#include "helper/schema/item_bounds.h"

#include <memory>
#include <string>
#include <utility>

namespace zv::schema {
namespace {

// The same words the validation of a configuration uses.
std::string TooMany(int max_items, size_t count) {
  return "attribute supports " + std::to_string(max_items) + " item maximum, config has " +
         std::to_string(count) + " declared";
}

// Returns an extended copy, so sibling attributes and elements can all start from the same
// unchanged parent path.
DynPath With(const DynPath& path, PathStep step) {
  DynPath out = path;
  out.push_back(std::move(step));
  return out;
}

Status CheckObject(const configschema::Block& block, const DynValue& value, const DynPath& path);

Status CheckNested(const configschema::NestedBlock& nested, const DynValue& value,
                   const DynPath& path) {
  // A null or unknown collection has no elements to count, so it passes before its length is asked
  // for.
  if (value.IsNull() || !value.IsKnown()) return Status::Ok();
  static const configschema::Block kEmpty;
  const configschema::Block& block = nested.block ? *nested.block : kEmpty;
  switch (nested.nesting) {
    case configschema::NestingMode::kSingle:
    case configschema::NestingMode::kGroup:
      return CheckObject(block, value, path);
    case configschema::NestingMode::kList:
    case configschema::NestingMode::kSet:
    case configschema::NestingMode::kMap: {
      const size_t count = value.Length();
      // A bound of zero or less means unlimited. Testing that first also keeps a negative bound
      // from turning into a huge number in the cast. With a bound of 2, two elements pass and
      // three are refused.
      if (nested.max_items > 0 && count > static_cast<size_t>(nested.max_items)) {
        return Status::PathError(path, TooMany(nested.max_items, count));
      }
      // Without deeper block types no element can hold another bounded collection, so visiting
      // them would only cost time.
      if (block.block_types.empty()) return Status::Ok();
      if (nested.nesting == configschema::NestingMode::kMap) {
        for (const auto& [key, element] : value.Entries()) {
          ZV_RETURN_IF_ERROR(CheckObject(block, element, With(path, PathStep::StringIndex(key))));
        }
        return Status::Ok();
      }
      const bool set = nested.nesting == configschema::NestingMode::kSet;
      int64_t position = 0;
      for (const DynValue& element : value.Elements()) {
        // Set elements have no position, so the path identifies one by its value; list elements
        // use their index.
        PathStep step = set ? PathStep::ValueIndex(std::make_shared<const DynValue>(element))
                            : PathStep::IntIndex(position);
        ++position;
        ZV_RETURN_IF_ERROR(CheckObject(block, element, With(path, std::move(step))));
      }
      return Status::Ok();
    }
    case configschema::NestingMode::kInvalid:
      break;
  }
  return Status::Ok();
}

Status CheckObject(const configschema::Block& block, const DynValue& value, const DynPath& path) {
  // The type is tested before attributes are asked for, because only an object has them.
  if (value.IsNull() || !value.IsKnown() || !value.type().IsObject()) return Status::Ok();
  for (const auto& [name, nested] : block.block_types) {
    if (!value.HasAttr(name)) continue;
    ZV_RETURN_IF_ERROR(
        CheckNested(nested, value.GetAttr(name), With(path, PathStep::Attribute(name))));
  }
  return Status::Ok();
}

Status CheckFields(const configschema::Block& block, const FlatValue::Map& object,
                   const DynPath& path) {
  for (const auto& [name, nested] : block.block_types) {
    auto it = object.find(name);
    if (it == object.end() || !it->second.IsList()) continue;
    const FlatValue::List& elements = it->second.AsList();
    const DynPath here = With(path, PathStep::Attribute(name));
    if (nested.max_items > 0 && elements.size() > static_cast<size_t>(nested.max_items)) {
      return Status::PathError(here, TooMany(nested.max_items, elements.size()));
    }
    if (!nested.block || nested.block->block_types.empty()) continue;
    int64_t position = 0;
    for (const FlatValue& element : elements) {
      if (element.IsMap()) {
        ZV_RETURN_IF_ERROR(
            CheckFields(*nested.block, element.AsMap(), With(here, PathStep::IntIndex(position))));
      }
      // Counts elements that are not maps as well, so the index in an error path matches the real
      // place in the list.
      ++position;
    }
  }
  return Status::Ok();
}

}  // namespace

Status CheckItemBounds(const configschema::Block& block, const DynValue& value) {
  return CheckObject(block, value, DynPath());
}

Status CheckItemBounds(const configschema::Block& block, const FlatValue::Map& object) {
  return CheckFields(block, object, DynPath());
}

}  // namespace zv::schema
