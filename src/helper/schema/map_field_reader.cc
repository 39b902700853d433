/*
 * Rebuilds typed field values from the entries of a flat string map. A primitive sits under its
 * own key, a map's entries sit under "key." prefixes, and a set has a count at "key.#" with its
 * elements below "key.<code>". Maps and sets are found by scanning all entries for the prefix.
 * ReadSet reads its count through ReadPrimitive and each element through ReadField, so elements
 * can themselves be nested.
 */
#include "helper/schema/map_field_reader.h"

#include <set>

#include "helper/schema/primitive.h"
#include "helper/schema/set.h"

namespace zv::schema {

// No value means the key is missing, which callers tell apart from a key that holds an empty
// string.
std::optional<std::string> BasicMapReader::Access(const std::string& key) const {
  if (map_ == nullptr) return std::nullopt;
  auto it = map_->find(key);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

bool BasicMapReader::Range(
    const std::function<bool(const std::string&, const std::string&)>& visit) const {
  if (map_ == nullptr) return true;
  for (const auto& [k, v] : *map_) {
    if (!visit(k, v)) return false;
  }
  return true;
}

MapFieldReader::MapFieldReader(const FlatMap* flat, const SchemaMap* schema)
    : KindedFieldReader(schema), map_(std::make_shared<BasicMapReader>(flat)) {}

Result<FieldReadResult> MapFieldReader::ReadUnknownType(const Schema& schema) {
  return Status::Error("Unknown type: " + ToString(schema.Type));
}

// A missing key is not an error: the default result is returned. Text that does not parse as the
// type is one.
Result<FieldReadResult> MapFieldReader::ReadPrimitive(const FieldAddress& address,
                                                      const Schema& schema) {
  auto raw = map_->Access(FlatKey(address));
  if (!raw) return FieldReadResult{};
  auto v = StringToPrimitive(*raw, false, schema.Type);
  if (!v.ok()) return v.status();
  FieldReadResult r;
  r.Value = std::move(v).value();
  r.Exists = true;
  return r;
}

Result<FieldReadResult> MapFieldReader::ReadMap(const FieldAddress& address,
                                                const Schema& schema) {
  const std::string key = FlatKey(address);
  const std::string prefix = key + ".";
  FlatValue::Map m;
  // A map set to nothing is marked by its own key holding "".
  auto own = map_->Access(key);
  bool exists = own.has_value() && own->empty();
  map_->Range([&](const std::string& k, const std::string& v) {
    // The prefix ends in a dot, so reading "tags" does not pick up "tags2.x".
    if (k.compare(0, prefix.size(), prefix) != 0) return true;
    exists = true;
    std::string entry = k.substr(prefix.size());
    // A count entry proves that the map exists but is not one of its elements: "tags.%" alone
    // gives an existing, empty map.
    if (entry == "%" || entry == "#") return true;
    m[entry] = FlatValue::String(v);
    return true;
  });
  return MapReadResult(key, std::move(m), exists, schema);
}

Result<FieldReadResult> MapFieldReader::ReadSet(const FieldAddress& address,
                                                const Schema& schema) {
  const std::string key = FlatKey(address);
  Schema count_schema;
  count_schema.Type = ValueType::kInt;
  auto count = ReadPrimitive(Child(address, "#"), count_schema);
  if (!count.ok()) return count.status();
  const int n = count->Exists && count->Value.IsInt() ? count->Value.AsInt() : 0;

  FlatValue set = schema.ZeroValue();
  // A stored count of "0" gives an empty set that exists; with no count key the set is empty and
  // does not exist, even if element keys are present.
  if (count->Computed || n <= 0) {
    FieldReadResult r;
    r.Value = set;
    r.Exists = count->Exists;
    r.Computed = count->Computed;
    return r;
  }

  // The count bounds the elements read: a map may hold stale elements
  // beyond it.
  const std::string prefix = key + ".";
  const std::string count_prefix = prefix + "#";
  std::set<std::string> codes;
  Status failure;
  map_->Range([&](const std::string& k, const std::string&) {
    if (k.compare(0, prefix.size(), prefix) != 0) return true;
    if (k.compare(0, count_prefix.size(), count_prefix) == 0) return true;
    std::string code = k.substr(prefix.size());
    // A nested element spans several keys. "rule.12.port" and "rule.12.name" both shorten to code
    // "12", and `codes` lets only the first of them trigger the read.
    if (size_t dot = code.find('.'); dot != std::string::npos) code.resize(dot);
    if (!codes.insert(code).second) return true;
    auto elem = ReadField(Child(address, code));
    if (!elem.ok()) {
      failure = elem.status();
      return false;
    }
    if (!elem->Exists) {
      // A flat map from a host can name an element without its value.
      failure = Status::Error("missing field in set: " + key + "." + code);
      return false;
    }
    SetOf(set)->Add(std::move(elem->Value));
    // Stops the scan once as many distinct codes as the count have been read.
    return static_cast<int>(codes.size()) < n;
  });
  // Range returns false both when the count is reached and when an element fails, so the error
  // travels in `failure` instead.
  if (!failure.ok()) return failure;
  FieldReadResult r;
  r.Value = std::move(set);
  r.Exists = true;
  return r;
}

}  // namespace zv::schema
