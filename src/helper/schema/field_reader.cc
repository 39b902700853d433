/*
 * Resolves attribute addresses against a schema map and assembles values from what a reader finds
 * at them. KindedFieldReader::ReadField sends an address through AddrToSchema, picks a read by the
 * kind of the last schema, and builds lists and objects by reading their children through a
 * FieldReader. Primitives, maps and sets are left to the subclass, and MapReadResult turns the
 * entries found for a map into an answer. An address that does not fit the schema gives a result
 * that does not exist, not an error. Schemas for element objects are cached per thread.
 */
#include "helper/schema/field_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "helper/schema/primitive.h"
#include "helper/schema/resource.h"

namespace zv::schema {

FieldAddress SplitAddress(std::string_view key) {
  FieldAddress parts;
  if (key.empty()) return parts;
  // A key with two dots has three parts, so counting the dots first sizes the vector once.
  parts.reserve(static_cast<size_t>(std::count(key.begin(), key.end(), '.')) + 1);
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      parts.emplace_back(key.substr(start));
      return parts;
    }
    // Empty parts are kept: "a..b" gives "a", "", "b", and "a." gives "a" and "".
    parts.emplace_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

// Undoes SplitAddress only while no part holds a dot itself: the parts "m" and "a.b" join to
// "m.a.b", which splits into three parts. Code that has the address should therefore pass it on
// rather than rebuild it from the flat key.
std::string FlatKey(const FieldAddress& address) {
  std::string out;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i > 0) out += '.';
    out += address[i];
  }
  return out;
}

FieldAddress Child(const FieldAddress& address, std::string part) {
  FieldAddress out = address;
  out.push_back(std::move(part));
  return out;
}

namespace {

// The schema of an element of primitive type `t`, one per type: a walk
// reaches it for every element key of a collection.
std::shared_ptr<const Schema> TypeSchema(ValueType t) {
  // The pointers are never freed, so the schemas stay usable even while other static objects are
  // being destroyed.
  static const auto* const kInt =
      new std::shared_ptr<const Schema>(MakeSchema({.Type = ValueType::kInt}));
  static const auto* const kString =
      new std::shared_ptr<const Schema>(MakeSchema({.Type = ValueType::kString}));
  if (t == ValueType::kInt) return *kInt;
  if (t == ValueType::kString) return *kString;
  return MakeSchema({.Type = t});
}

std::shared_ptr<const Schema> ObjectSchema(std::shared_ptr<const Resource> fields) {
  Schema s;
  s.Type = ValueType::kObject;
  s.Elem = std::move(fields);
  return MakeSchema(std::move(s));
}

// The object schema of the elements of a list or set of `fields`, built once
// per thread and element resource: a walk reaches it for every element key,
// and a Schema is costly to build. The cache holds each resource, so its
// address is not reused while cached; past a few entries it starts afresh.
std::shared_ptr<const Schema> ElementObjectSchema(const std::shared_ptr<const Resource>& fields) {
  struct Entry {
    std::shared_ptr<const Resource> fields;
    std::shared_ptr<const Schema> schema;
  };
  constexpr size_t kMaxEntries = 64;
  thread_local std::map<const Resource*, Entry> cache;
  auto it = cache.find(fields.get());
  if (it != cache.end()) return it->second.schema;
  // Schemas already handed out survive the clearing, since their callers share ownership of them.
  if (cache.size() >= kMaxEntries) cache.clear();
  std::shared_ptr<const Schema> made = ObjectSchema(fields);
  cache.emplace(fields.get(), Entry{fields, made});
  return made;
}

// The whole string must be a number that fits an int: "12" and "-1" pass, while "", "+1", "1x" and
// "99999999999" do not.
bool IsInteger(const std::string& s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Walks the address with `current` as the schema in hand and `next` as the first part not yet
// used. For "l.0.f", with l a list of objects, the result is the list schema, the object schema
// for "0" and the schema of f. A part that leads nowhere discards the whole result, so callers
// need only test for empty.
SchemaList AddrToSchema(const FieldAddress& address, const SchemaMap& schema) {
  if (address.empty()) {
    auto top = std::make_shared<Resource>();
    top->Schema = schema;
    return {ObjectSchema(std::move(top))};
  }
  // The walk starts at an object over the whole map; that object is not a
  // lookup of its own and stays out of the result.
  auto first = schema.find(address[0]);
  if (first == schema.end() || !first->second) return {};
  std::shared_ptr<const Schema> current = first->second;

  SchemaList result;
  result.reserve(address.size());
  size_t next = 1;  // index of the next unconsumed part
  auto remaining = [&] { return address.size() - next; };
  while (true) {
    result.push_back(current);
    switch (current->Type) {
      case ValueType::kBool:
      case ValueType::kInt:
      case ValueType::kFloat:
      case ValueType::kString:
        if (remaining() > 0) return {};
        break;
      case ValueType::kList:
      case ValueType::kSet: {
        const bool index_request = remaining() > 0 && address[next] == "#";
        // An element resource becomes an object schema, so that the next turn of the loop can look
        // up a field name in it.
        if (auto r = std::get_if<std::shared_ptr<const Resource>>(&current->Elem); r && *r) {
          current = ElementObjectSchema(*r);
        } else if (std::shared_ptr<const Schema> e = current->ElemAsSchema()) {
          current = std::move(e);
        } else if (!index_request) {
          // Without a usable Elem the elements count as strings, and only a single integer part
          // may follow: "l.0" fits, "l.x" and "l.0.y" do not.
          if (remaining() == 0) return result;
          if (remaining() != 1 || !IsInteger(address[next])) return {};
          current = TypeSchema(ValueType::kString);
        }
        // Replaces the element schema chosen above, because "#" names the count whatever the
        // elements are. Being an int, it also makes a longer address such as "l.#.x" fail on the
        // next turn.
        if (index_request) current = TypeSchema(ValueType::kInt);
        break;
      }
      case ValueType::kMap:
        // Any part is accepted as a map key, "%" included, and takes the element schema. A map
        // without an element schema has string entries.
        if (remaining() > 0) {
          if (std::shared_ptr<const Schema> e = current->ElemAsSchema()) {
            current = std::move(e);
          } else {
            current = TypeSchema(ValueType::kString);
          }
        }
        break;
      case ValueType::kObject: {
        // Reached through a list or set element: this part was the index
        // or code, and the field name is the part after it.
        if (remaining() == 0) return result;
        const SchemaMap* fields = ObjectFields(*current);
        if (fields == nullptr) return {};
        // The lookup uses up the field name here, which is why the loop continues past the
        // `++next` at its end; going through it would skip a part.
        auto it = fields->find(address[next++]);
        if (it == fields->end() || !it->second) return {};
        current = it->second;
        // The field is handled from the top without taking a new part.
        continue;
      }
      default:
        return {};
    }
    if (remaining() == 0) return result;
    // Uses up the index, set code or map key whose schema `current` now holds.
    ++next;
  }
}

SchemaList SchemasForFlatmapPath(std::string_view flat_key, const SchemaMap& schema) {
  return AddrToSchema(SplitAddress(flat_key), schema);
}

FieldKind KindOf(ValueType t) {
  switch (t) {
    case ValueType::kBool:
    case ValueType::kInt:
    case ValueType::kFloat:
    case ValueType::kString:
      return FieldKind::kPrimitive;
    case ValueType::kList: return FieldKind::kList;
    case ValueType::kMap: return FieldKind::kMap;
    case ValueType::kSet: return FieldKind::kSet;
    case ValueType::kObject: return FieldKind::kObject;
    default: return FieldKind::kOther;
  }
}

// The pointer refers into the resource held by `schema` and must not outlive it.
const SchemaMap* ObjectFields(const Schema& schema) {
  if (schema.Type != ValueType::kObject) return nullptr;
  const Resource* r = schema.ElemResource();
  return r ? &r->Schema : nullptr;
}

FlatValue FieldReadResult::ValueOrZero(const Schema& schema) const {
  return Value.IsAbsent() ? schema.ZeroValue() : Value;
}

Result<FieldReadResult> KindedFieldReader::ReadField(const FieldAddress& address) {
  return ReadKinded(address, *this);
}

Result<FieldReadResult> KindedFieldReader::ReadKinded(const FieldAddress& address,
                                                      FieldReader& through) {
  // Keeps the schemas alive for the whole read: `last` refers into this list, and an element
  // schema may have no other lasting owner.
  SchemaList schemas = AddrToSchema(address, *schema_);
  if (schemas.empty()) return FieldReadResult{};
  const Schema& last = *schemas.back();
  switch (KindOf(last.Type)) {
    case FieldKind::kPrimitive:
      return ReadPrimitive(address, last);
    case FieldKind::kList:
      return ReadListField(through, address, last);
    case FieldKind::kMap:
      return ReadMap(address, last);
    case FieldKind::kSet:
      return ReadSet(address, last);
    case FieldKind::kObject:
      return ReadObjectField(through, address, *ObjectFields(last));
    case FieldKind::kOther:
      break;
  }
  return ReadUnknownType(last);
}

Result<FieldReadResult> ReadListField(FieldReader& reader, const FieldAddress& address,
                                      const Schema& schema) {
  (void)schema;
  auto count = reader.ReadField(Child(address, "#"));
  if (!count.ok()) return count.status();
  int n = 0;
  if (count->Exists && count->Value.IsInt()) n = count->Value.AsInt();
  // An unknown count stops here too, since there is no number of elements to read. A count that is
  // missing or not an int leaves n at 0, and Exists still tells a stored empty list from one that
  // was never there.
  if (count->Computed || n <= 0) {
    FieldReadResult r;
    r.Value = FlatValue::MakeList({});
    r.Exists = count->Exists;
    r.Computed = count->Computed;
    return r;
  }
  FlatValue::List items(static_cast<size_t>(n));
  // One address for every element, its last part rewritten for each.
  FieldAddress element = Child(address, "");
  for (int i = 0; i < n; ++i) {
    element.back() = std::to_string(i);
    auto elem = reader.ReadField(element);
    if (!elem.ok()) return elem.status();
    // An element that is not found keeps its place as an absent value, so the later indexes do not
    // shift.
    if (elem->Exists) items[static_cast<size_t>(i)] = std::move(elem->Value);
  }
  FieldReadResult r;
  r.Value = FlatValue::MakeList(std::move(items));
  r.Exists = true;
  return r;
}

Result<FieldReadResult> ReadObjectField(FieldReader& reader, const FieldAddress& address,
                                        const SchemaMap& fields, FieldReads* kept) {
  return ReadObjectFieldWith(
      [&reader](const FieldAddress& field, const Schema*) { return reader.ReadField(field); },
      address, fields, kept);
}

// The result holds an entry for each field of the schema, with zero values filling the gaps, so
// Exists is the only sign of whether anything was found. An error in one field ends the read
// without a result.
Result<FieldReadResult> ReadObjectFieldWith(const ObjectFieldRead& read,
                                            const FieldAddress& address, const SchemaMap& fields,
                                            FieldReads* kept) {
  FlatValue::Map m;
  bool exists = false;
  if (kept != nullptr) kept->reserve(fields.size());
  // One address for every field, its last part rewritten for each.
  FieldAddress field = Child(address, "");
  for (const auto& [name, s] : fields) {
    field.back() = name;
    auto r = read(field, s.get());
    if (!r.ok()) return r.status();
    if (r->Exists) exists = true;
    // The copy has to be taken before the value is moved into the map below. It also keeps the
    // field's own flags, which the map does not carry.
    if (kept != nullptr) kept->emplace_back(name, *r);
    // Fields come in ascending order of their names: each goes at the end.
    m.emplace_hint(m.end(), name, r->Value.IsAbsent() ? s->ZeroValue() : std::move(r->Value));
  }
  FieldReadResult r;
  r.Value = FlatValue::MakeMap(std::move(m));
  r.Exists = exists;
  return r;
}

Result<ValueType> MapElementType(const std::string& key, const Schema& schema) {
  if (std::shared_ptr<const Schema> e = schema.ElemAsSchema()) return e->Type;
  // A resource as Elem, or no Elem, means string entries, in line with AddrToSchema.
  if (schema.ElemResource() || !schema.HasElem()) return ValueType::kString;
  return Status::Error(key + ": unexpected map value type: " + ToString(schema.Type));
}

// Converts in place, so after a failure the entries before the bad one are already converted. With
// int elements, {"a": "1", "b": "x"} has a number under "a" when "b" fails; a caller that gets an
// error should drop the map.
Status MapValuesToPrimitive(const std::string& key, FlatValue::Map& m, const Schema& schema) {
  auto t = MapElementType(key, schema);
  if (!t.ok()) return t.status();
  if (*t != ValueType::kBool && *t != ValueType::kInt && *t != ValueType::kFloat)
    return Status::Ok();
  for (auto& [k, v] : m) {
    // Entries that are not strings, such as ones already typed, are left as they are.
    if (!v.IsString()) continue;
    auto parsed = StringToPrimitive(v.AsString(), false, *t);
    if (!parsed.ok()) return parsed.status();
    v = std::move(parsed).value();
  }
  return Status::Ok();
}

FieldReadResult MapReadResult(const std::string& key, FlatValue::Map m, bool exists,
                              const Schema& schema) {
  // Parsing comes before the test of `exists`, and a failure is reported as a value that does not
  // exist; the error text is lost here.
  if (!MapValuesToPrimitive(key, m, schema).ok()) return FieldReadResult{};
  FieldReadResult r;
  // A map that does not exist keeps Value absent, which differs from an existing empty map.
  if (exists) r.Value = FlatValue::MakeMap(std::move(m));
  r.Exists = exists;
  return r;
}

}  // namespace zv::schema
