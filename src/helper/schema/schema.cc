/*
 * Resolves what a schema declaration leaves open: its default, the value of an unset attribute and
 * the form of its Elem. ElemAsSchema turns the bare-type shorthand into a schema record, and
 * ZeroValue relies on it to pick the hash function of a new set. DefaultValue runs DefaultFunc
 * anew on each call, so its answer can change with the environment.
 */
#include "helper/schema/schema.h"

#include <array>
#include <cstdlib>

#include "base/fatal.h"
#include "helper/schema/resource.h"
#include "helper/schema/set.h"

namespace zv::schema {

Result<FlatValue> Schema::DefaultValue() const {
  if (!Default.IsAbsent()) return Default;
  if (!DefaultFunc) return FlatValue();
  Result<FlatValue> v = DefaultFunc();
  if (!v.ok()) return Status::Error("error loading default: " + v.status().message());
  return v;
}

FlatValue Schema::ZeroValue() const {
  if (Type != ValueType::kSet) return Zero(Type);
  // The declared Set function comes first, then the hash of an element schema, then that of a
  // resource. A null pointer in Elem matches neither and ends in Fatal.
  SchemaSetFunc f = Set;
  if (!f) {
    const auto* res = std::get_if<std::shared_ptr<const Resource>>(&Elem);
    if (std::shared_ptr<const Schema> elem = ElemAsSchema()) {
      f = HashSchema(std::move(elem));
    } else if (res && *res) {
      f = HashResource(*res);
    } else {
      Fatal("invalid set element type");
    }
  }
  // Sets are mutable, so each call needs its own; a shared one would carry elements from one
  // attribute to another.
  return FlatValue::SetRef(std::make_shared<schema::Set>(std::move(f)));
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

std::shared_ptr<const Schema> Schema::ElemAsSchema() const {
  if (const auto* p = std::get_if<std::shared_ptr<const Schema>>(&Elem)) return *p;
  const auto* t = std::get_if<ValueType>(&Elem);
  if (!t) return nullptr;
  // Schema records are immutable, so one shared record per declarable type
  // serves every caller; types outside that range get their own.
  // The table is indexed by the type's integer value.
  constexpr int kLast = static_cast<int>(ValueType::kObject);
  // Built once, on the first call that needs it, and not freed, so the records stay usable during
  // static destruction.
  static const auto* const kByType = [] {
    auto* table = new std::array<std::shared_ptr<const Schema>, kLast + 1>;
    for (int i = 0; i <= kLast; ++i) {
      (*table)[i] = MakeSchema({.Type = static_cast<ValueType>(i)});
    }
    return table;
  }();
  const int index = static_cast<int>(*t);
  if (index >= 0 && index <= kLast) return (*kByType)[index];
  return MakeSchema({.Type = *t});
}

SchemaDefaultFunc EnvDefaultFunc(std::string name, FlatValue fallback) {
  return [name = std::move(name), fallback = std::move(fallback)]() -> Result<FlatValue> {
    const char* v = std::getenv(name.c_str());
    if (v != nullptr && *v != '\0') return FlatValue::String(v);
    return fallback;
  };
}

}  // namespace zv::schema
