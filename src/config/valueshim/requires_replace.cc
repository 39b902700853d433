/*
 * Walks each dotted key and the schema type together: a key segment picks the next step, and the
 * type reached so far decides whether it is read as an attribute name, a list index or a map key.
 * FlatKeyToPath takes the first segment as an attribute and hands the remainder to AppendSteps.
 * RequiresReplace then cuts each path back and keeps it only if PathsEqual matches none already
 * kept. Errors travel up as Status, and the first one ends the call without any paths.
 */
#include "config/valueshim/requires_replace.h"

#include <string_view>
#include <utility>

#include "config/valueshim/decimal.h"
#include "dyn/text.h"
#include "dyn/value.h"

namespace zv::valueshim {
namespace {

// Splits at the first "."; without one the rest is empty.
std::pair<std::string_view, std::string_view> SplitFirst(std::string_view text) {
  const size_t dot = text.find('.');
  // A trailing dot is lost: "a" and "a." both give "a" with an empty rest, while "a.b.c" gives "a"
  // and "b.c".
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

Status AttributeStep(std::string_view name, const DynType& object, DynPath& path) {
  if (!object.HasAttribute(std::string(name))) {
    return Status::Error("attribute " + QuoteText(name) + " not found");
  }
  path.push_back(PathStep::Attribute(std::string(name)));
  return Status::Ok();
}

// Appends the steps that `rest` takes into a value of `type`. Count parts
// ("#", "%") and everything below a set end the path.
Status AppendSteps(std::string_view rest, DynType type, DynPath& path) {
  while (!rest.empty()) {
    switch (type.kind()) {
      case DynType::Kind::kObject: {
        auto [name, next] = SplitFirst(rest);
        ZV_RETURN_IF_ERROR(AttributeStep(name, type, path));
        // Safe to ask only after AttributeStep has confirmed that the attribute exists.
        type = type.AttributeType(std::string(name));
        rest = next;
        break;
      }
      case DynType::Kind::kList: {
        auto [segment, next] = SplitFirst(rest);
        if (segment == "#") return Status::Ok();
        Result<int64_t> index = ParseDecimalInt(segment);
        if (!index.ok()) return index.status();
        // Only the type is at hand, so the index is not checked against any list length.
        path.push_back(PathStep::IntIndex(*index));
        type = type.ElementType();
        rest = next;
        break;
      }
      case DynType::Kind::kMap: {
        // A map of primitives ends here, so its key may hold dots.
        auto [key, next] = type.ElementType().IsPrimitive()
                               ? std::pair<std::string_view, std::string_view>{rest, {}}
                               : SplitFirst(rest);
        // For key text "a.b", a map of strings gives the single index "a.b", whereas a map of
        // objects gives index "a" and then attribute "b".
        if (key == "%") return Status::Ok();
        path.push_back(PathStep::StringIndex(NormalizeNFC(key)));
        type = type.ElementType();
        rest = next;
        break;
      }
      case DynType::Kind::kSet: return Status::Ok();
      case DynType::Kind::kString:
      case DynType::Kind::kNumber:
      case DynType::Kind::kBool:
        // Text left over at a primitive means the key goes deeper than the type does.
        return Status::Error("cannot step into " + type.FriendlyName() + " with " +
                             QuoteText(rest));
      default: return Status::Error("unrecognized type: " + type.FriendlyName());
    }
  }
  return Status::Ok();
}

Result<DynPath> FlatKeyToPath(std::string_view key, const DynType& type) {
  DynPath path;
  if (key.empty()) return path;
  auto [head, rest] = SplitFirst(key);
  ZV_RETURN_IF_ERROR(AttributeStep(head, type, path));
  ZV_RETURN_IF_ERROR(AppendSteps(rest, type.AttributeType(std::string(head)), path));
  return path;
}

bool StepsEqual(const PathStep& a, const PathStep& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PathStep::Kind::kAttribute:
    case PathStep::Kind::kStringIndex: return a.name == b.name;
    case PathStep::Kind::kIntIndex: return a.index == b.index;
    case PathStep::Kind::kValueIndex:
      // Two absent elements are equal, one absent is not; Equals runs only when both pointers are
      // set.
      if (!a.element || !b.element) return a.element == b.element;
      return a.element->Equals(*b.element);
  }
  return false;
}

}  // namespace

bool PathsEqual(const DynPath& a, const DynPath& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!StepsEqual(a[i], b[i])) return false;
  }
  return true;
}

Result<std::vector<DynPath>> RequiresReplace(const std::vector<std::string>& keys,
                                             const DynType& type) {
  std::vector<DynPath> paths;
  for (const std::string& key : keys) {
    Result<DynPath> path = FlatKeyToPath(key, type);
    if (!path.ok()) return Status::Error("[" + key + "] " + path.status().message());
    // A replacement is of a whole attribute: drop index steps after the
    // last attribute step.
    DynPath trimmed = std::move(path).value();
    // With a list "rule", "rule.0.port" stays whole, while "rule.0" and "rule.#" both become
    // "rule". A non-empty key starts with an attribute step, so only an empty key ends up empty
    // here.
    while (!trimmed.empty() && trimmed.back().kind != PathStep::Kind::kAttribute) {
      trimmed.pop_back();
    }
    if (trimmed.empty()) continue;
    bool seen = false;
    // Inner indexes still count: "rule.0.port" and "rule.1.port" are both kept.
    for (const DynPath& existing : paths) seen = seen || PathsEqual(existing, trimmed);
    if (!seen) paths.push_back(std::move(trimmed));
  }
  return paths;
}

}  // namespace zv::valueshim
