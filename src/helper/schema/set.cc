#include "helper/schema/set.h"

#include <cstdint>
#include <string>

#include "helper/hashcode/hashcode.h"
#include "helper/schema/fatal.h"
#include "helper/schema/primitive.h"
#include "helper/schema/resource.h"

namespace zv::schema {

std::shared_ptr<Set> Set::New(SchemaSetFunc f, const std::vector<FieldValue>& elements) {
  auto s = std::make_shared<Set>(std::move(f));
  for (const auto& e : elements) s->Add(e);
  return s;
}

std::string Set::Code(const FieldValue& element) const {
  if (!f_) Fatal("set without hash function used to hash " + DebugString(element));
  // Widened before negating, so that the smallest int still turns positive.
  int64_t code = f_(element);
  if (code < 0) code = -code;
  return std::to_string(code);
}

std::string Set::Add(const FieldValue& element, bool computed, bool distinct_computed) {
  return Add(FieldValue(element), computed, distinct_computed);
}

std::string Set::Add(FieldValue&& element, bool computed, bool distinct_computed) {
  std::string code = Code(element);
  if (computed) {
    code = "~" + code;
    if (distinct_computed) {
      // Computed elements cannot be told apart by content yet; give each
      // its own code instead of letting the second one vanish.
      const std::string base = code;
      for (int count = 1; m_.count(code) != 0; ++count) code = base + std::to_string(count);
    }
  }
  // Keeps the first element with this code; try_emplace leaves a later
  // one alone, so nothing is built for it, and searches the map once.
  m_.try_emplace(code, std::move(element));
  return code;
}

void Set::Remove(const FieldValue& element) { m_.erase(Code(element)); }

bool Set::Contains(const FieldValue& element) const { return m_.count(Code(element)) != 0; }

std::vector<FieldValue> Set::List() const {
  std::vector<FieldValue> out;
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
    if (other.m_.count(code) != 0) result->m_.emplace(code, e);
  }
  return result;
}

std::shared_ptr<Set> Set::Union(const Set& other) const {
  auto result = std::make_shared<Set>(f_);
  result->m_ = m_;
  for (const auto& [code, e] : other.m_) result->m_[code] = e;
  return result;
}

bool Set::Equal(const FieldValue& other) const {
  return other.IsSet() && other.AsSet() && Equal(*other.AsSet());
}

bool Set::Equal(const Set& other) const { return m_ == other.m_; }

bool Set::HashEqual(const FieldValue& other) const {
  if (!other.IsSet() || !other.AsSet()) return false;
  const auto& om = other.AsSet()->m_;
  if (om.size() != m_.size()) return false;
  for (auto a = m_.begin(), b = om.begin(); a != m_.end(); ++a, ++b) {
    if (a->first != b->first) return false;
  }
  return true;
}

std::shared_ptr<Set> Set::DeepCopy() const {
  auto result = std::make_shared<Set>(f_);
  for (const auto& [code, e] : m_) result->m_.emplace(code, schema::DeepCopy(e));
  return result;
}

SchemaSetFunc HashSchema(std::shared_ptr<const Schema> element) {
  return [element = std::move(element)](const FieldValue& v) {
    std::string text;
    SerializeValueForHash(text, v, *element);
    return hashcode::String(text);
  };
}

SchemaSetFunc HashResource(std::shared_ptr<const Resource> resource) {
  return [resource = std::move(resource)](const FieldValue& v) {
    std::string text;
    SerializeResourceForHash(text, v, *resource);
    return hashcode::String(text);
  };
}

namespace {

[[noreturn]] void WrongKind(const FieldValue& value, const Schema& schema) {
  Fatal("value " + DebugString(value) + " does not fit " + ToString(schema.Type));
}

// One element of a list or set declared by `collection`.
void SerializeMember(std::string& out, const FieldValue& value, const Schema& collection) {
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

void SerializeMapEntry(std::string& out, const FieldValue& value) {
  switch (value.kind()) {
    case FieldValue::Kind::kInt: out += std::to_string(value.AsInt()); break;
    case FieldValue::Kind::kFloat: out += FormatFloatGeneral(value.AsFloat(), false); break;
    case FieldValue::Kind::kString: out += value.AsString(); break;
    // Maps of bools are valid declarations; they hash like TypeBool values.
    case FieldValue::Kind::kBool: out += value.AsBool() ? "1" : "0"; break;
    default: Fatal("unknown value type in TypeMap " + DebugString(value));
  }
}

}  // namespace

void SerializeValueForHash(std::string& out, const FieldValue& value, const Schema& schema) {
  if (value.IsAbsent()) {
    out += ';';
    return;
  }
  switch (schema.Type) {
    case TypeBool:
      if (!value.IsBool()) WrongKind(value, schema);
      out += value.AsBool() ? "1" : "0";
      break;
    case TypeInt:
      if (!value.IsInt()) WrongKind(value, schema);
      out += std::to_string(value.AsInt());
      break;
    case TypeFloat:
      if (!value.IsFloat()) WrongKind(value, schema);
      out += FormatFloatGeneral(value.AsFloat(), /*upper_case=*/false);
      break;
    case TypeString:
      if (!value.IsString()) WrongKind(value, schema);
      out += value.AsString();
      break;
    case TypeList:
      if (!value.IsList()) WrongKind(value, schema);
      out += '(';
      for (const auto& e : value.AsList()) SerializeMember(out, e, schema);
      out += ')';
      break;
    case TypeMap:
      if (!value.IsMap()) WrongKind(value, schema);
      out += '[';
      for (const auto& [k, e] : value.AsMap()) {
        if (e.IsAbsent()) continue;
        out += k;
        out += ':';
        SerializeMapEntry(out, e);
        out += ';';
      }
      out += ']';
      break;
    case TypeSet:
      if (!value.IsSet() || !value.AsSet()) WrongKind(value, schema);
      out += '{';
      for (const auto& e : value.AsSet()->List()) SerializeMember(out, e, schema);
      out += '}';
      break;
    default:
      Fatal("unknown schema type to serialize");
  }
  out += ';';
}

void SerializeResourceForHash(std::string& out, const FieldValue& value,
                              const Resource& resource) {
  if (value.IsAbsent()) return;
  if (!value.IsMap()) Fatal("object element " + DebugString(value) + " is not a map");
  static const FieldValue kAbsent;
  for (const auto& [name, attr] : resource.Schema) {
    // Computed-only attributes are not known at plan time and so never
    // count toward an element's identity.
    if (!attr || !(attr->Required || attr->Optional)) continue;
    out += name;
    out += ':';
    auto it = value.AsMap().find(name);
    SerializeValueForHash(out, it == value.AsMap().end() ? kAbsent : it->second, *attr);
  }
}

}  // namespace zv::schema
