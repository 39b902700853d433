/*
 * Walks the rebuilt value and the host's value side by side and settles each null, empty or
 * unknown position in favour of one of them. NormalizeNullValues decides unknowns, sets and
 * primitives itself and passes maps, objects, lists and tuples to helpers that call it again for
 * each pair of children, then rebuild the container. The functions share no state.
 * CopyTimeoutValues is a separate step that touches one top-level attribute.
 */
#include "helper/plugin/normalize.h"

#include <map>
#include <string>
#include <vector>

namespace zv::helper_plugin {

namespace {

constexpr char kTimeoutsAttr[] = "timeouts";

bool IsKnownEmptyCollection(const DynValue& v) {
  return v.IsKnown() && !v.IsNull() && v.Length() == 0;
}

// A map of `type` from normalised entries. Normalising may hand back the
// host's element where the rebuilt one had a slightly different type (a
// dynamic position); then the entries decide the element type.
DynValue RebuildMap(const DynType& type, std::map<std::string, DynValue> entries) {
  const DynType& element = type.ElementType();
  for (const auto& [key, v] : entries) {
    if (v.type() != element) {
      // Passed without a move, so the entries are still there for the fallback below.
      Result<DynValue> checked = DynValue::MapChecked(entries);
      if (checked.ok()) return *checked;
      break;
    }
  }
  return DynValue::MapOf(element, std::move(entries));
}

DynValue RebuildSequence(const DynType& type, std::vector<DynValue> elements) {
  if (type.IsTuple()) return DynValue::Tuple(std::move(elements));
  const DynType& element = type.ElementType();
  for (const DynValue& v : elements) {
    if (v.type() != element) {
      Result<DynValue> checked = DynValue::ListChecked(elements);
      if (checked.ok()) return *checked;
      // Elements that no longer fit one list become a tuple, which gives each position its own
      // type.
      return DynValue::Tuple(std::move(elements));
    }
  }
  return DynValue::ListOf(element, std::move(elements));
}

DynValue NormalizeMapOrObject(const DynValue& dst, const DynValue& src, bool apply) {
  const DynType& type = dst.type();
  const bool is_map = type.IsMap();
  std::map<std::string, DynValue> result;
  if (!dst.IsNull()) result = dst.Entries();
  for (const auto& [key, s] : src.Entries()) {
    auto it = result.find(key);
    // A missing object attribute starts as a typed null, so during apply a wholly known primitive
    // from src can fill it.
    if (it == result.end()) {
      if (is_map) continue;  // a map entry the rebuilt value dropped stays dropped
      it = result.emplace(key, DynValue::Null(s.type())).first;
    }
    it->second = NormalizeNullValues(it->second, s, apply);
  }
  // A null map always ends up here, since its src entries were all skipped: with src {"a": "1"},
  // apply returns src and plan keeps the null.
  if (result.empty()) {
    if (dst.IsNull() && src.IsWhollyKnown() && apply) return src;
    return dst;
  }
  if (!is_map) return DynValue::Object(std::move(result));
  for (auto& [key, v] : result) {
    const DynValue* s = src.Lookup(key);
    // The recursion returns an unknown dst as it is, so map entries that src knows are filled in
    // here.
    if (s && s->IsKnown() && !s->IsNull() && !v.IsNull() && !v.IsKnown()) v = *s;
  }
  return RebuildMap(type, std::move(result));
}

DynValue NormalizeSequence(const DynValue& dst, const DynValue& src, bool apply) {
  if (dst.IsNull()) {
    if (src.IsWhollyKnown() && src.Length() == 0 && apply) return src;
    if (!apply) {
      bool any_known = false;
      for (const DynValue& e : src.Elements()) any_known = any_known || e.IsKnown();
      // Also covers an empty src, so [] and [unknown] replace the null during plan, but ["a",
      // unknown] does not.
      if (!any_known) return src;
    }
    return dst;
  }
  const size_t n = dst.Length();
  // Elements are paired by index, which means nothing when the lengths differ.
  if (n == 0 || n != src.Length()) return dst;
  std::vector<DynValue> elements;
  elements.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    elements.push_back(NormalizeNullValues(dst.Index(i), src.Index(i), apply));
  }
  return RebuildSequence(dst.type(), std::move(elements));
}

}  // namespace

DynValue NormalizeNullValues(const DynValue& dst, const DynValue& src, bool apply) {
  const DynType& type = dst.type();
  if (!src.IsNull() && !src.IsKnown()) {
    return dst.IsNull() && !apply ? src : dst;
  }
  if (apply && type.IsCollection()) {
    if (src.IsNull() && IsKnownEmptyCollection(dst)) return src;
    if (dst.IsNull() && IsKnownEmptyCollection(src)) return src;
  }
  // From here src is known and not null, so the helpers may read its children; dst may still be
  // null.
  if (src.IsNull() || !dst.IsKnown()) return dst;

  if (type.IsMap() || type.IsObject()) return NormalizeMapOrObject(dst, src, apply);
  // Set elements have no position to pair by, so the whole set is taken from one side, even where
  // the members differ.
  if (type.IsSet()) return src.IsWhollyKnown() && apply ? src : dst;
  if (type.IsList() || type.IsTuple()) return NormalizeSequence(dst, src, apply);
  if (type.IsPrimitive() && dst.IsNull() && src.IsWhollyKnown() && apply) return src;
  return dst;
}

DynValue CopyTimeoutValues(const DynValue& to, const DynValue& from) {
  if (to.IsNull() || !to.IsKnown() || !to.type().IsObject()) return to;
  std::map<std::string, DynValue> attrs = to.Entries();
  auto it = attrs.find(kTimeoutsAttr);
  if (it == attrs.end()) return to;
  // Cleared first, so a value already in `to` never survives when `from` has no usable one.
  it->second = DynValue::Null(to.type().AttributeType(kTimeoutsAttr));
  if (!from.IsNull() && from.IsKnown() && from.type().IsObject() &&
      from.type().HasAttribute(kTimeoutsAttr)) {
    DynValue timeouts = from.GetAttr(kTimeoutsAttr);
    if (!timeouts.IsNull() && timeouts.IsWhollyKnown()) it->second = timeouts;
  }
  return DynValue::Object(std::move(attrs));
}

}  // namespace zv::helper_plugin
