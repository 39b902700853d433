/*
 * Walks a value along its schema block and rebuilds just the containers on the path to a change.
 * MarkUnknowns handles one object and hands each nested block that holds a value to MarkInNested,
 * which goes by nesting mode and container type and returns to MarkUnknowns for the elements. The
 * `changed` flag travels back up, telling each parent whether it must replace the child.
 */
#include "helper/plugin/set_unknowns.h"

#include <map>
#include <string>
#include <vector>

#include "configschema/implied_type.h"

namespace zv::helper_plugin {

namespace {

// Every function here returns its input itself, and leaves `changed`
// alone, when there is nothing to mark: a large set whose elements have no
// computed attribute left null is then neither copied nor sorted again.

DynValue MarkUnknowns(const DynValue& value, const configschema::Block& block, bool& changed);

// A missing nested block is read as an empty one, which has no computed attribute and so marks
// nothing. It is static because callers keep the reference.
const configschema::Block& NestedBlockOf(const configschema::NestedBlock& nested) {
  static const configschema::Block kEmpty;
  return nested.block ? *nested.block : kEmpty;
}

// A collection rebuilt from unchanged elements is the collection itself
// when its element type is a concrete one that the elements all have.
bool KeepsCollection(const DynValue& value, bool elements_changed) {
  // Tuples and objects are tested first because their types have no single element type to ask
  // for. A dynamic element type forces a rebuild even when no element changed, so that the
  // collection gets a concrete type from its elements.
  return !elements_changed && (value.type().IsTuple() || value.type().IsObject() ||
                               !value.type().ElementType().IsDynamic());
}

DynValue MarkInSequence(const DynValue& value, const configschema::Block& block, bool& changed) {
  const DynType& type = value.type();
  bool elements_changed = false;
  std::vector<DynValue> elements;
  elements.reserve(value.Length());
  for (const DynValue& e : value.Elements()) {
    // One flag serves all elements: a single marked element is enough to rebuild the whole
    // sequence.
    elements.push_back(MarkUnknowns(e, block, elements_changed));
  }
  if (KeepsCollection(value, elements_changed)) return value;
  changed = true;
  if (type.IsTuple()) return DynValue::Tuple(std::move(elements));
  Result<DynValue> rebuilt = type.IsSet() ? DynValue::SetChecked(std::move(elements))
                                          : DynValue::ListChecked(std::move(elements));
  // If the checked rebuild fails, the input comes back unmarked.
  return rebuilt.ok() ? *rebuilt : value;
}

DynValue MarkInEntries(const DynValue& value, const configschema::Block& block, bool& changed) {
  bool entries_changed = false;
  std::map<std::string, DynValue> entries;
  for (const auto& [key, e] : value.Entries()) {
    // The source is walked in key order, so each insertion belongs at the end and needs no search.
    entries.emplace_hint(entries.end(), key, MarkUnknowns(e, block, entries_changed));
  }
  if (KeepsCollection(value, entries_changed)) return value;
  changed = true;
  if (value.type().IsObject()) return DynValue::Object(std::move(entries));
  Result<DynValue> rebuilt = DynValue::MapChecked(std::move(entries));
  return rebuilt.ok() ? *rebuilt : value;
}

// Whether MarkUnknowns leaves every value of `block` as it is.
bool Unmarkable(const configschema::Block& block) {
  // Nested blocks count even when they have no computed attributes, because MarkInNested retypes
  // empty collections inside them.
  if (!block.block_types.empty()) return false;
  for (const auto& [name, attr] : block.attributes) {
    if (attr.computed) return false;
  }
  return true;
}

DynValue EmptyCollection(const DynValue& value, const DynType& implied) {
  const DynType& type = value.type();
  if (type.IsSet()) return DynValue::SetEmpty(implied);
  if (type.IsList()) return DynValue::ListEmpty(implied);
  if (type.IsMap()) return DynValue::MapEmpty(implied);
  // What remains is an object without attributes; it gets a null for each attribute of the implied
  // type.
  std::map<std::string, DynValue> nulls;
  for (const auto& [name, t] : implied.AttributeTypes()) nulls.emplace(name, DynValue::Null(t));
  return DynValue::Object(std::move(nulls));
}

DynValue MarkInNested(const DynValue& value, const configschema::NestedBlock& nested,
                      bool& changed) {
  const configschema::Block& block = NestedBlockOf(nested);
  if (nested.nesting == configschema::NestingMode::kSingle ||
      nested.nesting == configschema::NestingMode::kGroup) {
    // These modes hold one object directly, with no collection around it.
    return MarkUnknowns(value, block, changed);
  }
  const DynType& type = value.type();
  const bool sequence = type.IsSet() || type.IsList() || type.IsTuple();
  if (!sequence && !type.IsMap() && !type.IsObject()) return value;
  if (value.Length() == 0) {
    if (type.IsTuple()) return value;
    changed = true;
    // An empty collection has no elements to take a type from, so its element type comes from the
    // block.
    return EmptyCollection(value, configschema::ImpliedType(block));
  }
  // Without computed attributes or nested blocks there is nothing to mark
  // in an element: a large set of such blocks is not walked.
  if (KeepsCollection(value, false) && Unmarkable(block)) return value;
  return sequence ? MarkInSequence(value, block, changed) : MarkInEntries(value, block, changed);
}

// With a computed "id" and a plain "name", null becomes {id: unknown, name: null}. Without a
// computed attribute the null itself is returned and `changed` stays as it was.
DynValue MarkNullObject(const DynValue& value, const configschema::Block& block, bool& changed) {
  bool any_computed = false;
  std::map<std::string, DynValue> attrs;
  for (const auto& [name, attr] : block.attributes) {
    any_computed = any_computed || attr.computed;
    attrs.emplace(name, attr.computed ? DynValue::Unknown(attr.type) : DynValue::Null(attr.type));
  }
  if (!any_computed) return value;
  changed = true;
  return DynValue::Object(std::move(attrs));
}

DynValue MarkUnknowns(const DynValue& value, const configschema::Block& block, bool& changed) {
  // Tested before anything else, as an unknown value has no attributes to look into.
  if (!value.IsKnown()) return value;
  if (value.IsNull()) return MarkNullObject(value, block, changed);
  if (!value.type().IsObject()) return value;
  const std::map<std::string, DynValue>& entries = value.Entries();
  // Copied on the first attribute that changes.
  std::map<std::string, DynValue> attrs;
  bool copied = false;
  auto replace = [&](const std::string& name, DynValue replacement) {
    // Lookups go on reading `entries`, which is never modified, so the iterators in the loops
    // below stay valid after a replacement.
    if (!copied) attrs = entries;
    copied = true;
    attrs[name] = std::move(replacement);
  };
  for (const auto& [name, attr] : block.attributes) {
    auto it = entries.find(name);
    if (it == entries.end()) continue;
    // A computed attribute that already has a value keeps it: {id: null, size: 5} with both
    // computed becomes {id: unknown, size: 5}.
    if (attr.computed && it->second.IsNull()) replace(name, DynValue::Unknown(attr.type));
  }
  for (const auto& [name, nested] : block.block_types) {
    auto it = entries.find(name);
    // A name that is both an attribute and a nested block was already handled as an attribute
    // above.
    if (it == entries.end() || block.attributes.count(name)) continue;
    // An absent block stays absent. Without this check a null single block with a computed
    // attribute would turn into an object in MarkNullObject.
    if (it->second.IsNull() || !it->second.IsKnown()) continue;
    bool nested_changed = false;
    DynValue marked = MarkInNested(it->second, nested, nested_changed);
    if (nested_changed) replace(name, std::move(marked));
  }
  if (!copied) return value;
  changed = true;
  return DynValue::ObjectOf(value.type(), std::move(attrs));
}

}  // namespace

DynValue SetUnknowns(const DynValue& value, const configschema::Block& block) {
  bool changed = false;
  // The flag matters just to enclosing levels; at the top the returned value says it all.
  return MarkUnknowns(value, block, changed);
}

}  // namespace zv::helper_plugin
