#include "helper/schema/schema.h"

#include <cstdlib>

#include "helper/schema/fatal.h"
#include "helper/schema/resource.h"
#include "helper/schema/set.h"

namespace zv::schema {

Result<FieldValue> Schema::DefaultValue() const {
  if (!Default.IsAbsent()) return Default;
  if (!DefaultFunc) return FieldValue();
  Result<FieldValue> v = DefaultFunc();
  if (!v.ok()) return Status::Error("error loading default: " + v.status().message());
  return v;
}

FieldValue Schema::ZeroValue() const {
  if (Type != TypeSet) return Zero(Type);
  SchemaSetFunc f = Set;
  if (!f) {
    const auto* elem = std::get_if<std::shared_ptr<const Schema>>(&Elem);
    const auto* res = std::get_if<std::shared_ptr<const Resource>>(&Elem);
    if (elem && *elem) {
      f = HashSchema(*elem);
    } else if (res && *res) {
      f = HashResource(*res);
    } else if (const auto* t = std::get_if<ValueType>(&Elem)) {
      // A bare ValueType is shorthand for an element schema of that type.
      f = HashSchema(MakeSchema({.Type = *t}));
    } else {
      Fatal("invalid set element type");
    }
  }
  return FieldValue::SetRef(std::make_shared<schema::Set>(std::move(f)));
}

const Schema* Schema::ElemSchema() const {
  const auto* p = std::get_if<std::shared_ptr<const Schema>>(&Elem);
  return p ? p->get() : nullptr;
}

const Resource* Schema::ElemResource() const {
  const auto* p = std::get_if<std::shared_ptr<const Resource>>(&Elem);
  return p ? p->get() : nullptr;
}

std::optional<ValueType> Schema::ElemValueType() const {
  const auto* p = std::get_if<ValueType>(&Elem);
  if (!p) return std::nullopt;
  return *p;
}

SchemaDefaultFunc EnvDefaultFunc(std::string name, FieldValue fallback) {
  return [name = std::move(name), fallback = std::move(fallback)]() -> Result<FieldValue> {
    const char* v = std::getenv(name.c_str());
    if (v != nullptr && *v != '\0') return FieldValue::String(v);
    return fallback;
  };
}

}  // namespace zv::schema
