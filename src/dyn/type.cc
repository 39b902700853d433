/*
 * Represents types as trees of nodes that are filled in by a factory and constant from then on, so
 * copies of a type share one node. Accessors tolerate the wrong kind: they answer with the dynamic
 * type or an empty container instead of failing. Equality, conformance and ordering walk two trees
 * together, and each first checks whether both sides are the same node, which settles the shared
 * primitive types at once.
 */
#include "dyn/type.h"

#include <utility>

namespace zv {

// `kind` decides which container is in use; the other stays empty, which lets equality compare all
// fields without looking at the kind.
struct DynType::Rep {
  Kind kind = Kind::kDynamic;
  // Collections: one element, the element type. Tuples: the element types.
  std::vector<DynType> elements;
  // Objects: the attribute types.
  std::map<std::string, DynType> attributes;
};

DynType::DynType() : rep_(Dynamic().rep_) {}
DynType::DynType(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

// Primitive and dynamic types are shared singletons, so that the common
// types cost no allocation. Leaked on purpose: no destruction-order issues.
DynType DynType::String() {
  static const DynType* const t = new DynType(std::make_shared<Rep>(Rep{Kind::kString, {}, {}}));
  return *t;
}
DynType DynType::Number() {
  static const DynType* const t = new DynType(std::make_shared<Rep>(Rep{Kind::kNumber, {}, {}}));
  return *t;
}
DynType DynType::Bool() {
  static const DynType* const t = new DynType(std::make_shared<Rep>(Rep{Kind::kBool, {}, {}}));
  return *t;
}
DynType DynType::Dynamic() {
  // Built through the Rep constructor on purpose: the default constructor calls Dynamic(), so
  // using it here would re-enter this static's own initialisation.
  static const DynType* const t = new DynType(std::make_shared<Rep>(Rep{Kind::kDynamic, {}, {}}));
  return *t;
}

DynType DynType::MakeCollection(Kind kind, DynType element) {
  auto rep = std::make_shared<Rep>();
  rep->kind = kind;
  // Exactly one entry for each collection; ElementType() reads elements[0] without checking the
  // size.
  rep->elements.push_back(std::move(element));
  return DynType(std::move(rep));
}

DynType DynType::List(DynType element) {
  return MakeCollection(Kind::kList, std::move(element));
}
DynType DynType::Set(DynType element) {
  return MakeCollection(Kind::kSet, std::move(element));
}
DynType DynType::Map(DynType element) {
  return MakeCollection(Kind::kMap, std::move(element));
}

DynType DynType::Object(std::map<std::string, DynType> attributes) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kObject;
  rep->attributes = std::move(attributes);
  return DynType(std::move(rep));
}

DynType DynType::Tuple(std::vector<DynType> elements) {
  auto rep = std::make_shared<Rep>();
  rep->kind = Kind::kTuple;
  rep->elements = std::move(elements);
  return DynType(std::move(rep));
}

DynType::Kind DynType::kind() const { return rep_->kind; }

bool DynType::IsPrimitive() const {
  Kind k = kind();
  return k == Kind::kString || k == Kind::kNumber || k == Kind::kBool;
}

bool DynType::IsCollection() const {
  Kind k = kind();
  return k == Kind::kList || k == Kind::kSet || k == Kind::kMap;
}

const DynType& DynType::ElementType() const {
  static const DynType kDynamic;
  // The kind is tested rather than the vector's size, because tuples fill `elements` too and an
  // empty tuple has no first entry.
  return IsCollection() ? rep_->elements[0] : kDynamic;
}

const std::map<std::string, DynType>& DynType::AttributeTypes() const {
  return rep_->attributes;
}

bool DynType::HasAttribute(const std::string& name) const {
  return rep_->attributes.count(name) > 0;
}

const DynType& DynType::AttributeType(const std::string& name) const {
  // A static, since the function returns a reference. A missing name gives the same answer as an
  // attribute declared dynamic; HasAttribute() tells them apart.
  static const DynType kDynamic;
  auto it = rep_->attributes.find(name);
  return it == rep_->attributes.end() ? kDynamic : it->second;
}

const std::vector<DynType>& DynType::TupleElementTypes() const {
  static const std::vector<DynType> kNone;
  // Without the kind test, list(string) would look like a tuple with one string element.
  return IsTuple() ? rep_->elements : kNone;
}

bool DynType::operator==(const DynType& other) const {
  if (rep_ == other.rep_) return true;
  // Compares structure, not identity: the containers call this operator again for nested types, so
  // two separately built list(string) types are equal.
  return rep_->kind == other.rep_->kind && rep_->elements == other.rep_->elements &&
         rep_->attributes == other.rep_->attributes;
}

std::string DynType::FriendlyName() const {
  switch (kind()) {
    case Kind::kString: return "string";
    case Kind::kNumber: return "number";
    case Kind::kBool: return "bool";
    case Kind::kList: return "list of " + ElementType().FriendlyName();
    case Kind::kSet: return "set of " + ElementType().FriendlyName();
    case Kind::kMap: return "map of " + ElementType().FriendlyName();
    case Kind::kObject: return "object";
    case Kind::kTuple: return "tuple";
    case Kind::kDynamic: return "dynamic";
  }
  return "dynamic";
}

bool DynType::ConformsTo(const DynType& wanted) const {
  // Conformance runs one way. A dynamic type in `wanted` accepts anything at that position, so
  // list(string) conforms to list(dynamic), but list(dynamic) does not conform to list(string).
  if (wanted.IsDynamic() || rep_ == wanted.rep_) return true;
  if (kind() != wanted.kind()) return false;
  switch (kind()) {
    case Kind::kList:
    case Kind::kSet:
    case Kind::kMap:
      return ElementType().ConformsTo(wanted.ElementType());
    case Kind::kObject: {
      const auto& mine = rep_->attributes;
      const auto& theirs = wanted.rep_->attributes;
      // The loop below tests only the end of `mine`, so equal sizes are what keep `b` within its
      // map.
      if (mine.size() != theirs.size()) return false;
      // Both maps are sorted by name, so equal sets of names line up pair by pair and the first
      // mismatch proves a difference.
      for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
        if (a->first != b->first || !a->second.ConformsTo(b->second)) return false;
      }
      return true;
    }
    case Kind::kTuple: {
      const auto& mine = rep_->elements;
      const auto& theirs = wanted.rep_->elements;
      if (mine.size() != theirs.size()) return false;
      for (size_t i = 0; i < mine.size(); ++i) {
        if (!mine[i].ConformsTo(theirs[i])) return false;
      }
      return true;
    }
    default:
      return true;  // same primitive kind
  }
}

// Spells out nested types in full where FriendlyName() stops at "object" or "tuple". Attributes
// appear in name order, for example object({a=string,b=list(number)}).
std::string DynType::DebugString() const {
  switch (kind()) {
    case Kind::kList: return "list(" + ElementType().DebugString() + ")";
    case Kind::kSet: return "set(" + ElementType().DebugString() + ")";
    case Kind::kMap: return "map(" + ElementType().DebugString() + ")";
    case Kind::kObject: {
      std::string out = "object({";
      bool first = true;
      for (const auto& [name, type] : rep_->attributes) {
        if (!first) out += ",";
        first = false;
        out += name + "=" + type.DebugString();
      }
      return out + "})";
    }
    case Kind::kTuple: {
      std::string out = "tuple([";
      for (size_t i = 0; i < rep_->elements.size(); ++i) {
        if (i > 0) out += ",";
        out += rep_->elements[i].DebugString();
      }
      return out + "])";
    }
    default:
      return FriendlyName();
  }
}

int CompareTypes(const DynType& a, const DynType& b) {
  if (a.rep_ == b.rep_) return 0;  // the common case: one shared type
  // Different kinds are ordered by their position in the Kind enumeration, so reordering that
  // enumeration changes this order.
  if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
  switch (a.kind()) {
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kMap:
      return CompareTypes(a.ElementType(), b.ElementType());
    case DynType::Kind::kObject: {
      const auto& x = a.AttributeTypes();
      const auto& y = b.AttributeTypes();
      auto i = x.begin();
      auto j = y.begin();
      // Goes pair by pair in name order, and the first difference decides: a name, or the type
      // under a shared name. The number of attributes matters only when one side runs out, so {a,
      // c} sorts before {b} although it is longer.
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (int c = i->first.compare(j->first); c != 0) return c < 0 ? -1 : 1;
        if (int c = CompareTypes(i->second, j->second); c != 0) return c;
      }
      if (i == x.end() && j == y.end()) return 0;
      // One side is a prefix of the other and the shorter comes first: {a=string} before
      // {a=string,b=bool}.
      return i == x.end() ? -1 : 1;
    }
    case DynType::Kind::kTuple: {
      const auto& x = a.TupleElementTypes();
      const auto& y = b.TupleElementTypes();
      // Same scheme by position: the first differing element type decides, and length only breaks
      // a tie.
      for (size_t k = 0; k < x.size() && k < y.size(); ++k) {
        if (int c = CompareTypes(x[k], y[k]); c != 0) return c;
      }
      if (x.size() == y.size()) return 0;
      return x.size() < y.size() ? -1 : 1;
    }
    default:
      // Equal primitive or dynamic kinds have no contents left to compare.
      return 0;
  }
}

}  // namespace zv
