// CoreConfigSchema of a SchemaMap: the configuration schema block that the
// host sees.
#include <string>

#include "base/fatal.h"
#include "configschema/implied_type.h"
#include "helper/schema/resource.h"
#include "helper/schema/schema_map.h"

namespace zv::schema {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::NestedBlock;
using configschema::NestingMode;

DynType CoreType(const Schema& s);

DynType ElementType(const Schema& s) {
  if (const Resource* res = s.ElemResource()) {
    return configschema::ImpliedType(CoreConfigSchema(res->Schema));
  }
  if (std::shared_ptr<const Schema> elem = s.ElemAsSchema()) return CoreType(*elem);
  // Collections declared without Elem hold strings.
  return DynType::String();
}

DynType CoreType(const Schema& s) {
  switch (s.Type) {
    case ValueType::kString: return DynType::String();
    case ValueType::kBool: return DynType::Bool();
    case ValueType::kInt:
    case ValueType::kFloat: return DynType::Number();
    case ValueType::kList: return DynType::List(ElementType(s));
    case ValueType::kSet: return DynType::Set(ElementType(s));
    case ValueType::kMap: return DynType::Map(ElementType(s));
    default: Fatal("invalid Schema.Type " + ToString(s.Type));
  }
}

Attribute CoreAttribute(const Schema& s) {
  bool optional = s.Optional;
  bool required = s.Required;
  if (required && s.DefaultFunc) {
    // A default that resolves now (from the environment, typically) means
    // configuration need not give the value.
    Result<FlatValue> v = s.DefaultFunc();
    if (!v.ok() || !v->IsAbsent()) {
      required = false;
      optional = true;
    }
  }
  return Attribute{.type = CoreType(s),
                   .description = s.Description,
                   .required = required,
                   .optional = optional,
                   .computed = s.Computed,
                   .sensitive = s.Sensitive};
}

NestedBlock CoreBlock(const std::string& name, const Schema& s) {
  const Resource* res = s.ElemResource();
  if (res == nullptr) {
    Fatal(name + ": ConfigMode of block is allowed only when Elem is *schema.Resource");
  }
  NestedBlock nb;
  nb.block = CoreConfigSchema(res->Schema);
  switch (s.Type) {
    case ValueType::kList: nb.nesting = NestingMode::kList; break;
    case ValueType::kSet: nb.nesting = NestingMode::kSet; break;
    case ValueType::kMap: nb.nesting = NestingMode::kMap; break;
    default: Fatal("invalid s.Type " + ToString(s.Type) + " for s.Elem being resource");
  }
  nb.min_items = s.MinItems;
  nb.max_items = s.MaxItems;
  if (s.Required && s.MinItems == 0) nb.min_items = 1;
  if (s.Optional && s.MinItems > 0) nb.min_items = 0;
  if (s.ComputedOnly()) {
    nb.min_items = 0;
    nb.max_items = 0;
  }
  return nb;
}

// Whether `s` is published as a nested block type rather than an attribute.
bool IsBlock(const Schema& s) {
  if (!s.HasElem()) return false;
  // A map of resources cannot be written as flat keys; it is published as
  // a map of strings.
  if (s.Type == ValueType::kMap && s.ElemResource() != nullptr) return false;
  switch (s.ConfigMode) {
    case SchemaConfigMode::kAttr: return false;
    case SchemaConfigMode::kBlock: return true;
    default:
      // Computed-only values never appear in configuration, so they are
      // attributes whatever their element.
      return !s.ComputedOnly() && s.ElemResource() != nullptr;
  }
}

}  // namespace

configschema::BlockPtr CoreConfigSchema(const SchemaMap& m) {
  Block block;
  for (const auto& [name, s] : m) {
    if (!s) Fatal(name + ": Type must be specified");
    if (IsBlock(*s)) {
      block.block_types.emplace(name, CoreBlock(name, *s));
    } else if (s->Type == ValueType::kMap && s->ElemResource() != nullptr) {
      Schema copy = *s;
      copy.Elem = MakeSchema({.Type = ValueType::kString});
      block.attributes.emplace(name, CoreAttribute(copy));
    } else {
      block.attributes.emplace(name, CoreAttribute(*s));
    }
  }
  return configschema::MakeBlock(std::move(block));
}

}  // namespace zv::schema
