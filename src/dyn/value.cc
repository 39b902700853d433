#include "dyn/value.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "dyn/text.h"

namespace zv {

struct DynValue::Rep {
  enum class State { kKnown, kNull, kUnknown };

  DynType type;
  State state = State::kNull;
  // Cached at construction, so IsWhollyKnown costs nothing.
  bool wholly_known = true;
  // monostate for null and unknown; string, number or bool for primitives;
  // the element vector for lists, sets (sorted by DynValueLess) and tuples;
  // the entry map for maps and objects.
  std::variant<std::monostate, std::string, BigNumber, bool, std::vector<DynValue>,
               std::map<std::string, DynValue>>
      content;
};

namespace {

using ElementVec = std::vector<DynValue>;
using EntryMap = std::map<std::string, DynValue>;

const ElementVec& NoElements() {
  static const ElementVec* const kNone = new ElementVec();
  return *kNone;
}
const EntryMap& NoEntries() {
  static const EntryMap* const kNone = new EntryMap();
  return *kNone;
}

bool AllWhollyKnown(const ElementVec& elements) {
  return std::all_of(elements.begin(), elements.end(),
                     [](const DynValue& v) { return v.IsWhollyKnown(); });
}
bool AllWhollyKnown(const EntryMap& entries) {
  return std::all_of(entries.begin(), entries.end(),
                     [](const auto& e) { return e.second.IsWhollyKnown(); });
}

int CompareValues(const DynValue& a, const DynValue& b);
int CompareSameType(const DynValue& a, const DynValue& b);

// Whether every element has the first one's type. Elements built apart
// often hold equal types in separate objects, which each comparison would
// otherwise walk again.
bool OneType(const ElementVec& elements) {
  return std::all_of(elements.begin(), elements.end(),
                     [&](const DynValue& v) { return v.type() == elements.front().type(); });
}

// The string that decides most comparisons of `v` with another value of
// its type: `v` itself when it is a known string, else what the first
// attribute of a known object leads to. Null when the order is decided by
// anything else first (a null or unknown on the way, a number, a bool, a
// collection, an object without attributes).
const std::string* LeadingString(const DynValue& v) {
  const DynValue* current = &v;
  while (current->IsKnown() && !current->IsNull()) {
    switch (current->type().kind()) {
      case DynType::Kind::kString:
        return &current->AsString();
      case DynType::Kind::kObject:
        if (current->Entries().empty()) return nullptr;
        current = &current->Entries().begin()->second;
        break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// The first eight bytes of `s` as a number that orders as the bytes do
// (shorter texts padded with zero bytes, so a tie says nothing).
uint64_t Head(const std::string& s) {
  uint64_t head = 0;
  const size_t n = std::min<size_t>(s.size(), 8);
  for (size_t i = 0; i < n; ++i) {
    head |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
  }
  return head;
}

// Sorts elements of one type by `less` and merges equal ones when every
// element has a leading string, and reports whether it did. Two such
// elements compare as their leading strings do whenever those differ, so
// the sort compares those strings, their first bytes held beside each
// element's index, and walks the elements themselves only on a tie: a
// large set of objects is otherwise sorted mostly by chasing pointers
// through every element's representation. Likewise only neighbours with
// the same leading string can be equal.
template <typename Less, typename Equal>
bool SortUniqueByLeadingString(ElementVec& elements, Less less, Equal equal) {
  struct Keyed {
    uint64_t head;
    const std::string* lead;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string* lead = LeadingString(elements[i]);
    if (lead == nullptr) return false;
    keyed.push_back({Head(*lead), lead, i});
  }
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    if (int c = a.lead->compare(*b.lead); c != 0) return c < 0;
    return less(elements[a.index], elements[b.index]);
  });
  ElementVec sorted;
  sorted.reserve(elements.size());
  // Moving an element leaves its representation, and so its leading
  // string, where it was.
  const std::string* previous_lead = nullptr;
  for (const Keyed& k : keyed) {
    if (previous_lead != nullptr && *previous_lead == *k.lead &&
        equal(sorted.back(), elements[k.index])) {
      continue;
    }
    sorted.push_back(std::move(elements[k.index]));
    previous_lead = k.lead;
  }
  elements.swap(sorted);
  return true;
}

// Orders a set's elements and merges equal ones: O(n log n), and O(n) for
// elements already in order (as a set read back from the wire arrives).
ElementVec SortedUnique(ElementVec elements) {
  if (elements.size() < 2) return elements;
  auto less = [](const DynValue& a, const DynValue& b) { return CompareSameType(a, b) < 0; };
  auto equal = [](const DynValue& a, const DynValue& b) { return CompareSameType(a, b) == 0; };
  if (!OneType(elements)) {
    std::sort(elements.begin(), elements.end(), DynValueLess);
    auto last = std::unique(elements.begin(), elements.end(),
                            [](const DynValue& a, const DynValue& b) { return a.Equals(b); });
    elements.erase(last, elements.end());
    return elements;
  }
  if (!std::is_sorted(elements.begin(), elements.end(), less)) {
    if (SortUniqueByLeadingString(elements, less, equal)) return elements;
    std::sort(elements.begin(), elements.end(), less);
  }
  elements.erase(std::unique(elements.begin(), elements.end(), equal), elements.end());
  return elements;
}

// The type shared by all elements, where a null or unknown of the dynamic
// type fits any type. Dynamic when no element says otherwise.
template <typename Range, typename Get>
Result<DynType> SharedType(const Range& range, Get get, const char* message) {
  DynType shared = DynType::Dynamic();
  bool found = false;
  for (const auto& item : range) {
    const DynType& t = get(item).type();
    if (t.IsDynamic()) continue;
    if (!found) {
      shared = t;
      found = true;
    } else if (t != shared) {
      return Status::Error(message);
    }
  }
  return shared;
}

// A null or unknown of the dynamic type is retyped to `type`; any other
// value is left in place (not copied: a large collection would otherwise
// pay two reference count updates per element).
void Retype(DynValue& v, const DynType& type) {
  if (!v.type().IsDynamic() || type.IsDynamic()) return;
  v = v.IsKnown() ? DynValue::Null(type) : DynValue::Unknown(type);
}

int StateRank(const DynValue& v) {
  if (!v.IsKnown()) return 1;
  return v.IsNull() ? 2 : 0;
}


int CompareSequences(const ElementVec& x, const ElementVec& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (int c = CompareValues(x[i], y[i]); c != 0) return c;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

int CompareEntries(const EntryMap& x, const EntryMap& y) {
  auto i = x.begin();
  auto j = y.begin();
  for (; i != x.end() && j != y.end(); ++i, ++j) {
    if (int c = i->first.compare(j->first); c != 0) return c < 0 ? -1 : 1;
    if (int c = CompareValues(i->second, j->second); c != 0) return c;
  }
  if (i == x.end() && j == y.end()) return 0;
  return i == x.end() ? -1 : 1;
}

// Two objects of one type have the same attribute names, each attribute
// with one type in both: only the values need comparing, without the names
// or their types (the bulk of the work when a set of objects is sorted).
int CompareAttributes(const EntryMap& x, const EntryMap& y) {
  for (auto i = x.begin(), j = y.begin(); i != x.end() && j != y.end(); ++i, ++j) {
    if (int c = CompareSameType(i->second, j->second); c != 0) return c;
  }
  return 0;
}

// A total order: by type, then known before unknown before null, then by
// content. Equal exactly when Equals holds.
int CompareValues(const DynValue& a, const DynValue& b) {
  if (int c = CompareTypes(a.type(), b.type()); c != 0) return c;
  return CompareSameType(a, b);
}

// The same order for two values of one type.
int CompareSameType(const DynValue& a, const DynValue& b) {
  int ra = StateRank(a), rb = StateRank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra != 0) return 0;
  switch (a.type().kind()) {
    case DynType::Kind::kString: {
      int c = a.AsString().compare(b.AsString());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case DynType::Kind::kNumber:
      return a.AsNumber().Compare(b.AsNumber());
    case DynType::Kind::kBool:
      return a.AsBool() == b.AsBool() ? 0 : (a.AsBool() ? 1 : -1);
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple:
      return CompareSequences(a.Elements(), b.Elements());
    case DynType::Kind::kMap:
      return CompareEntries(a.Entries(), b.Entries());
    case DynType::Kind::kObject:
      return CompareAttributes(a.Entries(), b.Entries());
    case DynType::Kind::kDynamic:
      return 0;
  }
  return 0;
}

}  // namespace

DynValue::DynValue() {
  static const std::shared_ptr<const Rep>* const kNull = [] {
    auto rep = std::make_shared<Rep>();
    rep->type = DynType::Dynamic();
    return new std::shared_ptr<const Rep>(std::move(rep));
  }();
  rep_ = *kNull;
}

DynValue::DynValue(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

template <typename Content>
DynValue DynValue::MakeKnown(DynType type, Content content, bool wholly_known) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = Rep::State::kKnown;
  rep->wholly_known = wholly_known;
  rep->content = std::move(content);
  return DynValue(std::move(rep));
}

DynValue DynValue::String(std::string_view s) { return StringRaw(NormalizeNFC(s)); }

DynValue DynValue::StringOwned(std::string s) {
  return IsAscii(s) ? StringRaw(std::move(s)) : String(s);
}

DynValue DynValue::StringRaw(std::string s) {
  return MakeKnown(DynType::String(), std::move(s), true);
}

DynValue DynValue::Number(BigNumber n) {
  return MakeKnown(DynType::Number(), std::move(n), true);
}

DynValue DynValue::NumberInt(int64_t n) { return Number(BigNumber::FromInt64(n)); }

DynValue DynValue::NumberFloat(double d) {
  auto n = BigNumber::FromDouble(d);
  // NaN breaks the contract; it must not become a number.
  return n.ok() ? Number(*n) : Null(DynType::Number());
}

DynValue DynValue::Bool(bool b) {
  static const DynValue* const kTrue = new DynValue(MakeKnown(DynType::Bool(), true, true));
  static const DynValue* const kFalse = new DynValue(MakeKnown(DynType::Bool(), false, true));
  return b ? *kTrue : *kFalse;
}

DynValue DynValue::List(std::vector<DynValue> elements) {
  if (elements.empty()) return ListEmpty(DynType::Dynamic());
  DynType element = elements[0].type();
  return ListOf(std::move(element), std::move(elements));
}

DynValue DynValue::Set(std::vector<DynValue> elements) {
  if (elements.empty()) return SetEmpty(DynType::Dynamic());
  DynType element = elements[0].type();
  return SetOf(std::move(element), std::move(elements));
}

DynValue DynValue::Map(std::map<std::string, DynValue> entries) {
  if (entries.empty()) return MapEmpty(DynType::Dynamic());
  DynType element = entries.begin()->second.type();
  return MapOf(std::move(element), std::move(entries));
}

DynValue DynValue::ListEmpty(DynType element) { return ListOf(std::move(element), {}); }
DynValue DynValue::SetEmpty(DynType element) { return SetOf(std::move(element), {}); }
DynValue DynValue::MapEmpty(DynType element) { return MapOf(std::move(element), {}); }

DynValue DynValue::ListOf(DynType element, std::vector<DynValue> elements) {
  bool known = AllWhollyKnown(elements);
  return MakeKnown(DynType::List(std::move(element)), std::move(elements), known);
}

DynValue DynValue::SetOf(DynType element, std::vector<DynValue> elements) {
  ElementVec sorted = SortedUnique(std::move(elements));
  bool known = AllWhollyKnown(sorted);
  return MakeKnown(DynType::Set(std::move(element)), std::move(sorted), known);
}

DynValue DynValue::MapOf(DynType element, std::map<std::string, DynValue> entries) {
  bool known = AllWhollyKnown(entries);
  return MakeKnown(DynType::Map(std::move(element)), std::move(entries), known);
}

Result<DynValue> DynValue::ListChecked(std::vector<DynValue> elements) {
  ZV_ASSIGN_OR_RETURN(DynType type,
                      SharedType(elements, [](const DynValue& v) -> const DynValue& { return v; },
                                 "inconsistent list element types"));
  for (auto& e : elements) Retype(e, type);
  return ListOf(std::move(type), std::move(elements));
}

Result<DynValue> DynValue::SetChecked(std::vector<DynValue> elements) {
  ZV_ASSIGN_OR_RETURN(DynType type,
                      SharedType(elements, [](const DynValue& v) -> const DynValue& { return v; },
                                 "inconsistent set element types"));
  for (auto& e : elements) Retype(e, type);
  return SetOf(std::move(type), std::move(elements));
}

Result<DynValue> DynValue::MapChecked(std::map<std::string, DynValue> entries) {
  ZV_ASSIGN_OR_RETURN(
      DynType type,
      SharedType(entries, [](const auto& e) -> const DynValue& { return e.second; },
                 "inconsistent map element types"));
  for (auto& e : entries) Retype(e.second, type);
  return MapOf(std::move(type), std::move(entries));
}

DynValue DynValue::Object(std::map<std::string, DynValue> attributes) {
  std::map<std::string, DynType> types;
  for (const auto& [name, value] : attributes) types.emplace_hint(types.end(), name, value.type());
  bool known = AllWhollyKnown(attributes);
  return MakeKnown(DynType::Object(std::move(types)), std::move(attributes), known);
}

DynValue DynValue::EmptyObject() {
  static const DynValue* const kEmpty = new DynValue(MakeKnown(DynType::EmptyObject(), EntryMap(), true));
  return *kEmpty;
}

DynValue DynValue::ObjectOf(const DynType& type, std::map<std::string, DynValue> attributes) {
  const auto& types = type.AttributeTypes();
  bool same = types.size() == attributes.size();
  auto a = attributes.begin();
  for (auto t = types.begin(); same && t != types.end(); ++t, ++a) {
    same = t->first == a->first && t->second == a->second.type();
  }
  if (!same) return Object(std::move(attributes));
  bool known = AllWhollyKnown(attributes);
  return MakeKnown(type, std::move(attributes), known);
}

DynValue DynValue::Tuple(std::vector<DynValue> elements) {
  std::vector<DynType> types;
  types.reserve(elements.size());
  for (const auto& e : elements) types.push_back(e.type());
  bool known = AllWhollyKnown(elements);
  return MakeKnown(DynType::Tuple(std::move(types)), std::move(elements), known);
}

DynValue DynValue::Null(DynType type) {
  // The nulls of the primitive types are shared: decoded objects hold many.
  static const DynValue* const kNullString = new DynValue(MakeNull(DynType::String()));
  static const DynValue* const kNullNumber = new DynValue(MakeNull(DynType::Number()));
  static const DynValue* const kNullBool = new DynValue(MakeNull(DynType::Bool()));
  if (type == DynType::String()) return *kNullString;
  if (type == DynType::Number()) return *kNullNumber;
  if (type == DynType::Bool()) return *kNullBool;
  return MakeNull(std::move(type));
}

DynValue DynValue::MakeNull(DynType type) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = Rep::State::kNull;
  return DynValue(std::move(rep));
}

DynValue DynValue::Unknown(DynType type) {
  auto rep = std::make_shared<Rep>();
  rep->type = std::move(type);
  rep->state = Rep::State::kUnknown;
  rep->wholly_known = false;
  return DynValue(std::move(rep));
}

const DynType& DynValue::type() const { return rep_->type; }
bool DynValue::IsNull() const { return rep_->state == Rep::State::kNull; }
bool DynValue::IsKnown() const { return rep_->state != Rep::State::kUnknown; }
bool DynValue::IsWhollyKnown() const { return rep_->wholly_known; }

const std::string& DynValue::AsString() const {
  static const std::string* const kEmpty = new std::string();
  const auto* s = std::get_if<std::string>(&rep_->content);
  return s ? *s : *kEmpty;
}

const BigNumber& DynValue::AsNumber() const {
  static const BigNumber* const kZero = new BigNumber();
  const auto* n = std::get_if<BigNumber>(&rep_->content);
  return n ? *n : *kZero;
}

bool DynValue::AsBool() const {
  const auto* b = std::get_if<bool>(&rep_->content);
  return b ? *b : false;
}

size_t DynValue::Length() const {
  if (const auto* e = std::get_if<ElementVec>(&rep_->content)) return e->size();
  if (const auto* m = std::get_if<EntryMap>(&rep_->content)) return m->size();
  return 0;
}

const std::vector<DynValue>& DynValue::Elements() const {
  const auto* e = std::get_if<ElementVec>(&rep_->content);
  return e ? *e : NoElements();
}

const std::map<std::string, DynValue>& DynValue::Entries() const {
  const auto* m = std::get_if<EntryMap>(&rep_->content);
  return m ? *m : NoEntries();
}

DynValue DynValue::GetAttr(const std::string& name) const {
  const DynType& attr_type = type().AttributeType(name);
  if (!IsKnown()) return Unknown(attr_type);
  const auto& entries = Entries();
  auto it = entries.find(name);
  return it == entries.end() ? Null(attr_type) : it->second;
}

bool DynValue::HasAttr(const std::string& name) const { return type().HasAttribute(name); }

const DynValue& DynValue::Index(size_t position) const {
  static const DynValue* const kNone = new DynValue();
  const auto& elements = Elements();
  return position < elements.size() ? elements[position] : *kNone;
}

const DynValue* DynValue::Lookup(const std::string& key) const {
  const auto& entries = Entries();
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

bool DynValue::SetContains(const DynValue& element) const {
  const auto& elements = Elements();
  auto it = std::lower_bound(elements.begin(), elements.end(), element, DynValueLess);
  return it != elements.end() && it->Equals(element);
}

bool DynValue::Equals(const DynValue& other) const {
  if (rep_ == other.rep_) return true;
  if (rep_->state != other.rep_->state || type() != other.type()) return false;
  if (rep_->state != Rep::State::kKnown) return true;
  switch (type().kind()) {
    case DynType::Kind::kString: return AsString() == other.AsString();
    case DynType::Kind::kNumber: return AsNumber() == other.AsNumber();
    case DynType::Kind::kBool: return AsBool() == other.AsBool();
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple: {
      const auto& x = Elements();
      const auto& y = other.Elements();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!x[i].Equals(y[i])) return false;
      }
      return true;
    }
    case DynType::Kind::kMap:
    case DynType::Kind::kObject: {
      const auto& x = Entries();
      const auto& y = other.Entries();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !i->second.Equals(j->second)) return false;
      }
      return true;
    }
    case DynType::Kind::kDynamic:
      return true;
  }
  return false;
}

std::string DynValue::DebugString() const {
  if (!IsKnown()) return "unknown(" + type().DebugString() + ")";
  if (IsNull()) return "null(" + type().DebugString() + ")";
  switch (type().kind()) {
    case DynType::Kind::kString: return QuoteText(AsString());
    case DynType::Kind::kNumber: return AsNumber().ToString();
    case DynType::Kind::kBool: return AsBool() ? "true" : "false";
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple: {
      const char* open = type().IsList() ? "list(" : (type().IsSet() ? "set(" : "tuple(");
      std::string out = open;
      for (size_t i = 0; i < Elements().size(); ++i) {
        if (i > 0) out += ",";
        out += Elements()[i].DebugString();
      }
      return out + ")";
    }
    case DynType::Kind::kMap:
    case DynType::Kind::kObject: {
      std::string out = type().IsMap() ? "map(" : "object(";
      bool first = true;
      for (const auto& [key, value] : Entries()) {
        if (!first) out += ",";
        first = false;
        out += QuoteText(key) + "=" + value.DebugString();
      }
      return out + ")";
    }
    case DynType::Kind::kDynamic:
      break;
  }
  return "null(dynamic)";
}

bool DynValueLess(const DynValue& a, const DynValue& b) { return CompareValues(a, b) < 0; }

std::string PathDebugString(const DynPath& path) {
  std::string out;
  for (const auto& step : path) {
    switch (step.kind) {
      case PathStep::Kind::kAttribute: out += "." + step.name; break;
      case PathStep::Kind::kIntIndex: out += "[" + std::to_string(step.index) + "]"; break;
      case PathStep::Kind::kStringIndex: out += "[" + QuoteText(step.name) + "]"; break;
      case PathStep::Kind::kValueIndex:
        out += "[" + (step.element ? step.element->DebugString() : "?") + "]";
        break;
    }
  }
  return out;
}

}  // namespace zv
