/*
 * Keeps set elements in a map sorted by a code derived from their hash, and builds the canonical
 * text from which the default hashes are taken. Add obtains the code, marks and numbers it if
 * asked, and AddWithCode stores the element unless the code is taken. The algebra and HashEqual
 * match by code alone, so elements whose hashes collide count as one. The serializers call each
 * other for nested collections and objects; changing their text format changes the codes, and with
 * them the flat keys of elements.
 */
#include "helper/schema/set.h"

#include <cstdint>
#include <string>

#include "base/fatal.h"
#include "helper/hashcode/hashcode.h"
#include "helper/schema/primitive.h"
#include "helper/schema/resource.h"

namespace zv::schema {

std::shared_ptr<Set> Set::New(SchemaSetFunc f, const std::vector<FlatValue>& elements) {
  auto s = std::make_shared<Set>(std::move(f));
  for (const auto& e : elements) s->Add(e);
  return s;
}

std::string Set::Code(const FlatValue& element) const {
  if (!f_) Fatal("set without hash function used to hash " + DebugString(element));
  // Widened before negating, so that the smallest int still turns positive.
  int64_t code = f_(element);
  // With a 32-bit int, -2147483648 becomes "2147483648". Hashes 5 and -5 share the code "5".
  if (code < 0) code = -code;
  return std::to_string(code);
}

// Copies the element into a temporary, so that both overloads follow one path.
std::string Set::Add(const FlatValue& element, bool computed, bool distinct_computed) {
  return Add(FlatValue(element), computed, distinct_computed);
}

std::string Set::Add(FlatValue&& element, bool computed, bool distinct_computed) {
  // The code must be taken before the element is moved into the map below.
  std::string code = Code(element);
  if (computed) {
    code = "~" + code;
    if (distinct_computed) {
      // Computed elements cannot be told apart by content yet; give each
      // its own code instead of letting the second one vanish.
      const std::string base = code;
      // The number is appended to the base, not to the last attempt: with "~12" and "~121" taken,
      // another element hashing to 12 gets "~122".
      for (int count = 1; m_.count(code) != 0; ++count) code = base + std::to_string(count);
    }
  }
  AddWithCode(code, std::move(element));
  return code;
}

void Set::AddWithCode(std::string code, FlatValue&& element) {
  // Readers mostly add in ascending order of code (a sorted flat map, a
  // sorted configuration): such a code goes at the end without a search.
  if (m_.empty() || m_.rbegin()->first < code) {
    m_.emplace_hint(m_.end(), std::move(code), std::move(element));
    return;
  }
  // Keeps the first element with this code; try_emplace leaves a later
  // one alone, so nothing is built for it, and searches the map once.
  m_.try_emplace(std::move(code), std::move(element));
}

// The element is hashed afresh without a "~" mark, so one that was added as computed is not found
// here or by Contains.
void Set::Remove(const FlatValue& element) { m_.erase(Code(element)); }

bool Set::Contains(const FlatValue& element) const { return m_.count(Code(element)) != 0; }

std::vector<FlatValue> Set::List() const {
  std::vector<FlatValue> out;
  out.reserve(m_.size());
  for (const auto& [code, e] : m_) out.push_back(e);
  return out;
}

std::vector<std::string> Set::ListCode() const {
  std::vector<std::string> out;
  out.reserve(m_.size());
  for (const auto& [code, e] : m_) out.push_back(code);
  return out;
}

// Elements are copied under the codes they already have instead of going through Add. That keeps
// "~" marks and lets a set without a hash function take part.
std::shared_ptr<Set> Set::Difference(const Set& other) const {
  auto result = std::make_shared<Set>(f_);
  for (const auto& [code, e] : m_) {
    if (other.m_.count(code) == 0) result->m_.emplace(code, e);
  }
  return result;
}

std::shared_ptr<Set> Set::Intersection(const Set& other) const {
  auto result = std::make_shared<Set>(f_);
  for (const auto& [code, e] : m_) {
    // The element comes from this set, even if the other holds a different value under the same
    // code.
    if (other.m_.count(code) != 0) result->m_.emplace(code, e);
  }
  return result;
}

std::shared_ptr<Set> Set::Union(const Set& other) const {
  auto result = std::make_shared<Set>(f_);
  result->m_ = m_;
  // Assignment replaces an element already copied from this set; emplace would keep it and reverse
  // which side wins.
  for (const auto& [code, e] : other.m_) result->m_[code] = e;
  return result;
}

bool Set::Equal(const FlatValue& other) const {
  return other.IsSet() && other.AsSet() && Equal(*other.AsSet());
}

bool Set::HashEqual(const FlatValue& other) const {
  if (!other.IsSet() || !other.AsSet()) return false;
  const auto& om = other.AsSet()->Elements();
  // The loop below tests only its first iterator for the end, so equal sizes are what keep the
  // second one in range. Both maps are sorted, so equal code sets line up pair by pair.
  if (om.size() != m_.size()) return false;
  for (auto a = m_.begin(), b = om.begin(); a != m_.end(); ++a, ++b) {
    if (a->first != b->first) return false;
  }
  return true;
}

std::shared_ptr<Set> Set::DeepCopy() const {
  auto result = std::make_shared<Set>(f_);
  for (const auto& [code, e] : m_) result->m_.emplace(code, zv::DeepCopy(e));
  return result;
}

SchemaSetFunc HashSchema(std::shared_ptr<const Schema> element) {
  // The closure shares ownership of the declaration, which keeps it alive as long as a set holds
  // the function.
  return [element = std::move(element)](const FlatValue& v) {
    std::string text;
    SerializeValueForHash(text, v, *element);
    return hashcode::String(text);
  };
}

SchemaSetFunc HashResource(std::shared_ptr<const Resource> resource) {
  return [resource = std::move(resource)](const FlatValue& v) {
    std::string text;
    SerializeResourceForHash(text, v, *resource);
    return hashcode::String(text);
  };
}

namespace {

[[noreturn]] void WrongKind(const FlatValue& value, const Schema& schema) {
  Fatal("value " + DebugString(value) + " does not fit " + ToString(schema.Type));
}

// One element of a list or set declared by `collection`.
void SerializeMember(std::string& out, const FlatValue& value, const Schema& collection) {
  // Object members are bracketed so that their attributes stay grouped: an object whose attribute
  // "a" is the integer 1 gives "<a:1;>;".
  if (std::shared_ptr<const Schema> elem = collection.ElemAsSchema()) {
    SerializeValueForHash(out, value, *elem);
  } else if (const Resource* res = collection.ElemResource()) {
    out += '<';
    SerializeResourceForHash(out, value, *res);
    out += ">;";
  } else {
    Fatal("invalid element type: none");
  }
}

// The text follows the kind of the value itself, not the Elem declared for the map. A nested
// collection is fatal here.
void SerializeMapEntry(std::string& out, const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kInt: out += std::to_string(value.AsInt()); break;
    case FlatValue::Kind::kFloat: out += FormatFloatGeneral(value.AsFloat(), false); break;
    case FlatValue::Kind::kString: out += value.AsString(); break;
    // Maps of bools are valid declarations; they hash like ValueType::kBool values.
    case FlatValue::Kind::kBool: out += value.AsBool() ? "1" : "0"; break;
    default: Fatal("unknown value type in TypeMap " + DebugString(value));
  }
}

}  // namespace

void SerializeValueForHash(std::string& out, const FlatValue& value, const Schema& schema) {
  // Tested before the kind checks, so an unset value of any type is accepted. An absent string and
  // an empty one give the same text.
  if (value.IsAbsent()) {
    out += ';';
    return;
  }
  switch (schema.Type) {
    case ValueType::kBool:
      if (!value.IsBool()) WrongKind(value, schema);
      out += value.AsBool() ? "1" : "0";
      break;
    case ValueType::kInt:
      if (!value.IsInt()) WrongKind(value, schema);
      out += std::to_string(value.AsInt());
      break;
    case ValueType::kFloat:
      if (!value.IsFloat()) WrongKind(value, schema);
      out += FormatFloatGeneral(value.AsFloat(), /*upper_case=*/false);
      break;
    case ValueType::kString:
      if (!value.IsString()) WrongKind(value, schema);
      out += value.AsString();
      break;
    case ValueType::kList:
      if (!value.IsList()) WrongKind(value, schema);
      // Each member brings its own ";" and the list gets one more at the end: the integers 1 and 2
      // give "(1;2;);".
      out += '(';
      for (const auto& e : value.AsList()) SerializeMember(out, e, schema);
      out += ')';
      break;
    case ValueType::kMap:
      if (!value.IsMap()) WrongKind(value, schema);
      out += '[';
      for (const auto& [k, e] : value.AsMap()) {
        // A null entry is left out, so the map hashes as if the key were not there.
        if (e.IsAbsent()) continue;
        out += k;
        out += ':';
        SerializeMapEntry(out, e);
        out += ';';
      }
      out += ']';
      break;
    case ValueType::kSet:
      if (!value.IsSet() || !value.AsSet()) WrongKind(value, schema);
      out += '{';
      // List goes by code, so the order in which elements were added does not reach the outer
      // hash.
      for (const auto& e : SetOf(value)->List()) SerializeMember(out, e, schema);
      out += '}';
      break;
    default:
      Fatal("unknown schema type to serialize");
  }
  out += ';';
}

void SerializeResourceForHash(std::string& out, const FlatValue& value,
                              const Resource& resource) {
  if (value.IsAbsent()) return;
  if (!value.IsMap()) Fatal("object element " + DebugString(value) + " is not a map");
  static const FlatValue kAbsent;
  for (const auto& [name, attr] : resource.Schema) {
    // Computed-only attributes are not known at plan time and so never
    // count toward an element's identity.
    if (!attr || !(attr->Required || attr->Optional)) continue;
    out += name;
    out += ':';
    // An attribute missing from the map counts as absent but still writes its name: with "host"
    // missing and "port" 80 the text is "host:;port:80;".
    auto it = value.AsMap().find(name);
    SerializeValueForHash(out, it == value.AsMap().end() ? kAbsent : it->second, *attr);
  }
}

}  // namespace zv::schema
