/*
 * Strips declarations by mutual recursion through Elem: each level is copied first and its hook
 * cleared in the copy, down to an Elem that holds neither a Resource nor a Schema.
 */
#include "helper/plugin/strip.h"

#include <variant>

namespace zv::helper_plugin {

std::shared_ptr<const schema::Resource> StripResourceModifiers(
    const std::shared_ptr<const schema::Resource>& resource) {
  if (!resource) return nullptr;
  auto copy = std::make_shared<schema::Resource>(*resource);
  copy->CustomizeDiff = nullptr;
  // The copied table still points at the original entries until this loop replaces each pointer.
  for (auto& [name, s] : copy->Schema) s = StripSchema(s);
  return copy;
}

std::shared_ptr<const schema::Schema> StripSchema(const std::shared_ptr<const schema::Schema>& s) {
  if (!s) return nullptr;
  auto copy = std::make_shared<schema::Schema>(*s);
  copy->StateFunc = nullptr;
  if (auto* r = std::get_if<std::shared_ptr<const schema::Resource>>(&copy->Elem)) {
    copy->Elem = StripResourceModifiers(*r);
  } else if (auto* e = std::get_if<std::shared_ptr<const schema::Schema>>(&copy->Elem)) {
    copy->Elem = StripSchema(*e);
  }
  return copy;
}

}  // namespace zv::helper_plugin
