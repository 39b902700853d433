/*
 * Compares, copies and prints FlatValue trees by recursing on their kind. DeepCopy and WithoutSets
 * share one walk, MapSets, and differ only in what they put in place of a set reference. Equality
 * and printing look inside sets through Elements().
 */
#include "base/flat_value.h"

#include <string>

#include "base/float_text.h"
#include "base/quote.h"

namespace zv {

bool FlatSet::Equal(const FlatSet& other) const {
  // The same object is equal without a walk, so a set holding NaN equals itself but not its deep
  // copy.
  return this == &other || Elements() == other.Elements();
}

bool operator==(const FlatValue& a, const FlatValue& b) {
  // The accessors below throw on the wrong kind, so the kinds must match first; hence Int(1)
  // differs from Float(1.0).
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case FlatValue::Kind::kAbsent: return true;
    case FlatValue::Kind::kBool: return a.AsBool() == b.AsBool();
    case FlatValue::Kind::kInt: return a.AsInt() == b.AsInt();
    case FlatValue::Kind::kFloat: return a.AsFloat() == b.AsFloat();
    case FlatValue::Kind::kString: return a.AsString() == b.AsString();
    case FlatValue::Kind::kList: return a.AsList() == b.AsList();
    case FlatValue::Kind::kMap: return a.AsMap() == b.AsMap();
    case FlatValue::Kind::kSet: {
      const auto& sa = a.AsSet();
      const auto& sb = b.AsSet();
      // With either side null, the pointers match only if both are null; past this line both can
      // be dereferenced.
      if (!sa || !sb) return sa == sb;
      return sa->Equal(*sb);
    }
  }
  return false;
}

namespace {

// Rebuilds the lists and maps of `v` with `leaf` applied to every set
// reference inside; everything else is copied as it is.
template <typename Leaf>
FlatValue MapSets(const FlatValue& v, const Leaf& leaf) {
  switch (v.kind()) {
    case FlatValue::Kind::kList: {
      FlatValue::List list;
      list.reserve(v.AsList().size());
      for (const FlatValue& e : v.AsList()) list.push_back(MapSets(e, leaf));
      return FlatValue::MakeList(std::move(list));
    }
    case FlatValue::Kind::kMap: {
      FlatValue::Map map;
      // The source is walked in ascending key order, so each entry belongs at the end and the hint
      // spares a search.
      for (const auto& [k, e] : v.AsMap()) map.emplace_hint(map.end(), k, MapSets(e, leaf));
      return FlatValue::MakeMap(std::move(map));
    }
    case FlatValue::Kind::kSet: return leaf(v.AsSet());
    default: return v;
  }
}

void AppendDebug(std::string& out, const FlatValue& v) {
  switch (v.kind()) {
    case FlatValue::Kind::kAbsent: out += "nil"; return;
    case FlatValue::Kind::kBool: out += v.AsBool() ? "true" : "false"; return;
    case FlatValue::Kind::kInt: out += std::to_string(v.AsInt()); return;
    case FlatValue::Kind::kFloat: out += FormatFloatPlain(v.AsFloat()); return;
    case FlatValue::Kind::kString: out += QuoteText(v.AsString()); return;
    case FlatValue::Kind::kList: {
      out += "list[";
      const char* sep = "";
      for (const auto& e : v.AsList()) {
        out += sep;
        AppendDebug(out, e);
        sep = ", ";
      }
      out += "]";
      return;
    }
    case FlatValue::Kind::kMap:
    case FlatValue::Kind::kSet: {
      bool is_map = v.IsMap();
      // A null reference has no elements to ask for and prints as set(nil), unlike an empty set,
      // which prints as set{}.
      if (!is_map && !v.AsSet()) {
        out += "set(nil)";
        return;
      }
      const auto& entries = is_map ? v.AsMap() : v.AsSet()->Elements();
      out += is_map ? "map{" : "set{";
      const char* sep = "";
      for (const auto& [k, e] : entries) {
        out += sep;
        out += QuoteText(k);
        out += ": ";
        AppendDebug(out, e);
        sep = ", ";
      }
      out += "}";
      return;
    }
  }
}

}  // namespace

FlatValue DeepCopy(const FlatValue& v) {
  return MapSets(v, [](const std::shared_ptr<FlatSet>& set) {
    // A null reference stays a null set and does not become absent.
    return FlatValue::SetRef(set ? set->DeepCopySet() : nullptr);
  });
}

FlatValue WithoutSets(const FlatValue& v) {
  // Only the reference is replaced, so lists keep their length and maps their keys: list[1,
  // set{"12": true}] becomes list[1, nil].
  return MapSets(v, [](const std::shared_ptr<FlatSet>&) { return FlatValue(); });
}

std::string DebugString(const FlatValue& v) {
  std::string out;
  AppendDebug(out, v);
  return out;
}

}  // namespace zv
