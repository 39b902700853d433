/*
 * Compares two optional values loosely: nulls, zeros and empties match one another, and fractions
 * are compared as doubles. Exact equality is tried first, then unknowns, then zero-likes, and only
 * then kinds, with collections recursing into their elements.
 */
#include "config/valueshim/equivalent.h"

namespace zv::valueshim {
namespace {

// Callers settle unknowns first, as contents are read here. Kinds don't matter: null, "", 0, false
// and an empty list all qualify.
bool IsNullOrZero(const DynValue& v) {
  if (v.IsNull()) return true;
  switch (v.type().kind()) {
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kMap:
    case DynType::Kind::kObject:
    case DynType::Kind::kTuple: return v.Length() == 0;
    case DynType::Kind::kString: return v.AsString().empty();
    case DynType::Kind::kNumber: return v.AsNumber() == BigNumber();
    case DynType::Kind::kBool: return !v.AsBool();
    default: return false;
  }
}

bool Equivalent(const DynValue& a, const DynValue& b);

// Every element of `a` has an equivalent element in `b`.
bool SetCovered(const DynValue& a, const DynValue& b) {
  for (const DynValue& x : a.Elements()) {
    bool found = false;
    for (const DynValue& y : b.Elements()) {
      if (Equivalent(x, y)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool Equivalent(const DynValue& a, const DynValue& b) {
  if (a.Equals(b)) return true;
  if (!a.IsKnown() || !b.IsKnown()) return !a.IsKnown() && !b.IsKnown();
  if (IsNullOrZero(a) || IsNullOrZero(b)) return IsNullOrZero(a) && IsNullOrZero(b);
  const DynType::Kind ka = a.type().kind();
  const DynType::Kind kb = b.type().kind();
  if (ka != kb) return false;
  switch (ka) {
    case DynType::Kind::kSet:
      // Equal length and one direction are not enough: each element of {null, ""} has a match in
      // {"", "x"}, yet "x" has none in return.
      return a.Length() == b.Length() && SetCovered(a, b) && SetCovered(b, a);
    case DynType::Kind::kList:
    case DynType::Kind::kTuple: {
      if (a.Length() != b.Length()) return false;
      for (size_t i = 0; i < a.Length(); ++i) {
        if (!Equivalent(a.Elements()[i], b.Elements()[i])) return false;
      }
      return true;
    }
    case DynType::Kind::kMap:
    case DynType::Kind::kObject: {
      const auto& ea = a.Entries();
      const auto& eb = b.Entries();
      // With equal sizes, finding each key of `a` in `b` also rules out extra keys in `b`.
      if (ea.size() != eb.size()) return false;
      for (const auto& [key, value] : ea) {
        auto it = eb.find(key);
        if (it == eb.end() || !Equivalent(value, it->second)) return false;
      }
      return true;
    }
    case DynType::Kind::kNumber: {
      // Integers that are not exactly equal differ in the flat state too;
      // fractions may differ only beyond what a double keeps.
      const BigNumber& na = a.AsNumber();
      const BigNumber& nb = b.AsNumber();
      // Keeps 9007199254740992 and 9007199254740993 apart, though both give the same double.
      if (na.IsInteger() || nb.IsInteger()) return false;
      return na.ToDouble() == nb.ToDouble();
    }
    default: return false;
  }
}

}  // namespace

bool ValuesSDKEquivalent(const std::optional<DynValue>& a, const std::optional<DynValue>& b) {
  // A missing value matches only another missing one, not a present null.
  if (!a || !b) return !a && !b;
  return Equivalent(*a, *b);
}

}  // namespace zv::valueshim
