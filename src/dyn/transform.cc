// The bottom-up rewrite declared in dyn/value.h.
#include <utility>

#include "dyn/value.h"

namespace zv {

namespace {

// Declared early because the container helpers below recurse into it. The whole walk shares one
// `path`: whoever descends pushes a step first and pops it afterwards, so `path` names the value
// at hand whenever `fn` runs.
Result<DynValue> TransformAt(DynPath& path, const DynValue& value, const DynRewriteFn& fn);

// Rewrites each element of a sequence; `step` makes the path step of one.
template <typename MakeStep>
Result<std::vector<DynValue>> TransformElements(DynPath& path, const DynValue& value,
                                                const DynRewriteFn& fn, MakeStep step) {
  std::vector<DynValue> out;
  out.reserve(value.Length());
  const auto& elements = value.Elements();
  for (size_t i = 0; i < elements.size(); ++i) {
    path.push_back(step(i, elements[i]));
    auto r = TransformAt(path, elements[i], fn);
    // Popped before the status check, so that a failing element also leaves `path` as it was.
    path.pop_back();
    if (!r.ok()) return r.status();
    out.push_back(std::move(r).value());
  }
  return out;
}

Result<std::map<std::string, DynValue>> TransformEntries(DynPath& path, const DynValue& value,
                                                         const DynRewriteFn& fn,
                                                         bool attributes) {
  std::map<std::string, DynValue> out;
  for (const auto& [key, element] : value.Entries()) {
    path.push_back(attributes ? PathStep::Attribute(key) : PathStep::StringIndex(key));
    auto r = TransformAt(path, element, fn);
    path.pop_back();
    if (!r.ok()) return r.status();
    // The end hint saves a tree search when keys arrive in ascending order; being only a hint, it
    // cannot misplace an entry.
    out.emplace_hint(out.end(), key, std::move(r).value());
  }
  return out;
}

// Rebuilds `value` from its rewritten contents. Collections take the type
// their new elements share (a rewrite may change it consistently).
Result<DynValue> RebuildContainer(DynPath& path, const DynValue& value,
                                  const DynRewriteFn& fn) {
  const DynType& type = value.type();
  auto index_step = [](size_t i, const DynValue&) {
    return PathStep::IntIndex(static_cast<int64_t>(i));
  };
  auto element_step = [](size_t, const DynValue& e) {
    // A set element has no index, so the step carries a copy of the element as it was before the
    // rewrite.
    return PathStep::ValueIndex(std::make_shared<const DynValue>(e));
  };
  Result<DynValue> rebuilt = value;
  switch (type.kind()) {
    case DynType::Kind::kList:
    case DynType::Kind::kTuple: {
      ZV_ASSIGN_OR_RETURN(auto elements, TransformElements(path, value, fn, index_step));
      // Tuple elements may differ in type, so no shared type has to be found, and an empty tuple
      // needs no special case.
      if (type.IsTuple()) return DynValue::Tuple(std::move(elements));
      // With no elements there is nothing to take a type from; returning the original keeps its
      // element type.
      if (elements.empty()) return value;
      rebuilt = DynValue::ListChecked(std::move(elements));
      break;
    }
    case DynType::Kind::kSet: {
      ZV_ASSIGN_OR_RETURN(auto elements, TransformElements(path, value, fn, element_step));
      if (elements.empty()) return value;
      rebuilt = DynValue::SetChecked(std::move(elements));
      break;
    }
    case DynType::Kind::kMap: {
      ZV_ASSIGN_OR_RETURN(auto entries, TransformEntries(path, value, fn, false));
      if (entries.empty()) return value;
      rebuilt = DynValue::MapChecked(std::move(entries));
      break;
    }
    case DynType::Kind::kObject: {
      ZV_ASSIGN_OR_RETURN(auto entries, TransformEntries(path, value, fn, true));
      return DynValue::Object(std::move(entries));
    }
    default:
      return value;
  }
  // The element steps are popped by now, so the error carries the path of the collection itself,
  // not of one element.
  if (!rebuilt.ok()) return Status::PathError(path, rebuilt.status().message());
  return rebuilt;
}

Result<DynValue> TransformAt(DynPath& path, const DynValue& value, const DynRewriteFn& fn) {
  // These have no contents to descend into, so `fn` gets them directly, including null or unknown
  // collections.
  if (value.IsNull() || !value.IsKnown() || value.type().IsPrimitive()) {
    return fn(path, value);
  }
  ZV_ASSIGN_OR_RETURN(DynValue rebuilt, RebuildContainer(path, value, fn));
  // `fn` sees the container with its contents already rewritten, and what it returns is not walked
  // again. For the list [1, 2] it runs on 1, then 2, then the new list.
  return fn(path, rebuilt);
}

}  // namespace

Result<DynValue> Transform(const DynValue& value, const DynRewriteFn& fn) {
  DynPath path;
  return TransformAt(path, value, fn);
}

}  // namespace zv
