/*
 * Answers reads from configuration by walking the schema along the address, turning set codes into
 * list indexes and dispatching on the kind of the last schema. Collection reads come back in
 * through Nested or ObjectElements, whose addresses already hold indexes. ReadSet is the source of
 * the codes: it reads the set as a list, hashes the elements and leaves in index_maps_ a table
 * from code to index and field answers. A code can be resolved only after that, so FindSetElement
 * runs ReadSet when the table is missing. capture_ and last_element_ carry state between these
 * calls.
 */
#include "helper/schema/config_field_reader.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/fatal.h"
#include "dyn/text.h"
#include "helper/schema/primitive.h"
#include "helper/schema/resource.h"
#include "helper/schema/set.h"
#include "logging/plain.h"

namespace zv::schema {

// List elements, set elements and object fields are read with addresses
// that already hold list indexes, so they skip the code translation.
class ConfigFieldReader::Nested : public FieldReader {
 public:
  explicit Nested(ConfigFieldReader* r) : r_(r) {}
  Result<FieldReadResult> ReadField(const FieldAddress& address) override {
    return r_->ReadConfigured(address, true);
  }

 private:
  ConfigFieldReader* r_;
};

// The count and the object elements of a set whose elements are objects
// (`fields`): each element is read as ReadConfigured reads one, without
// the schema walk of its address.
class ConfigFieldReader::ObjectElements : public FieldReader {
 public:
  ObjectElements(ConfigFieldReader* r, const SchemaMap* fields) : r_(r), fields_(fields) {}
  Result<FieldReadResult> ReadField(const FieldAddress& address) override {
    // The count is no object, so it takes the general path. Elements skip ReadConfigured and must
    // therefore repeat its check for computed keys here before their fields are read.
    if (address.back() == "#") return r_->ReadConfigured(address, true);
    const std::string key = FlatKey(address);
    if (std::optional<FieldReadResult> unknown = r_->ComputedCollection(key)) return *unknown;
    return r_->ReadObject(address, key, *fields_);
  }

 private:
  ConfigFieldReader* r_;
  const SchemaMap* fields_;
};

Result<FieldReadResult> ConfigFieldReader::ReadField(const FieldAddress& address) {
  return ReadConfigured(address, false);
}

Result<FieldReadResult> ConfigFieldReader::ReadConfigured(const FieldAddress& address,
                                                          bool nested) {
  // An address the schema does not know gives an answer that does not exist, not an error. Below,
  // schemas[i] is taken as the schema of address[i].
  SchemaList schemas = AddrToSchema(address, *schema_);
  if (schemas.empty()) return FieldReadResult{};

  // Configuration holds sets as lists: a set code in the address becomes
  // the element's list index, in this reader's own copy of the address
  // (made only when there is a code to replace).
  std::optional<FieldAddress> translated;
  const SetElement* element = nullptr;  // the last element translated
  size_t element_part = 0;              // the part that named it
  if (!nested) {
    // Outer sets come first. With the element of code 777 configured first, {"ports","777","from"}
    // becomes {"ports","0","from"}. The bound leaves out a set named by the last part, since no
    // code follows it.
    for (size_t i = 0; i + 1 < schemas.size(); ++i) {
      if (schemas[i]->Type != ValueType::kSet || address[i + 1] == "#") continue;
      if (!translated) translated = address;
      FieldAddress& addr = *translated;
      // The lookup gets the translated copy, so a set inside a set element is found under its
      // outer element's index, the form its table is keyed by.
      Result<const SetElement*> found = FindSetElement(addr, i, *schemas[i]);
      if (!found.ok()) return found.status();
      if (*found == nullptr) return FieldReadResult{};
      element = *found;
      addr[i + 1] = element->index;
      element_part = i + 1;
    }
  }
  const FieldAddress& addr = translated ? *translated : address;

  const Schema& last = *schemas.back();
  // A field of a set element that the set's read has answered: this read
  // would go the same way.
  if (element != nullptr && element_part + 2 == addr.size() &&
      KindOf(last.Type) == FieldKind::kPrimitive) {
    for (const auto& [name, read] : element->fields) {
      if (name == addr.back()) return read;
    }
  }
  const std::string key = FlatKey(addr);

  // A lone primitive configured for a promoted list stands for its only
  // element.
  const bool primitive = KindOf(last.Type) == FieldKind::kPrimitive;
  if (primitive && schemas.size() >= 2 && addr.back() == "0") {
    const Schema& parent = *schemas[schemas.size() - 2];
    if (parent.Type == ValueType::kList && parent.PromoteSingle) {
      FieldAddress parent_addr(addr.begin(), addr.end() - 1);
      // For {"names","0"} this reads "names" with the element's schema. An error is not reported:
      // the read goes on to the element's own key, "names.0".
      auto r = ReadPrimitive(FlatKey(parent_addr), last);
      if (r.ok()) return r;
    }
  }

  const bool collection = !primitive && KindOf(last.Type) != FieldKind::kOther;
  if (collection) {
    // Checked after translation, so the key compared with the computed keys holds list indexes
    // instead of set codes.
    if (std::optional<FieldReadResult> unknown = ComputedCollection(key)) return *unknown;
  }

  Nested nested_reader(this);
  switch (KindOf(last.Type)) {
    case FieldKind::kPrimitive:
      return ReadPrimitive(key, last);
    case FieldKind::kList: {
      if (last.PromoteSingle) {
        Schema elem;
        if (std::shared_ptr<const Schema> e = last.ElemAsSchema()) elem.Type = e->Type;
        if (KindOf(elem.Type) == FieldKind::kPrimitive) {
          auto single = ReadPrimitive(key, elem);
          // Only a value that exists is wrapped, so "x" reads as ["x"] and keeps its Computed
          // flag. An error or an absent value falls through to the ordinary list read.
          if (single.ok() && single->Exists) {
            single->Value = FlatValue::MakeList({single->Value});
            return single;
          }
        }
      }
      return ReadListField(nested_reader, addr, last);
    }
    case FieldKind::kMap:
      return ReadMap(key, last);
    case FieldKind::kSet:
      return ReadSet(addr, last);
    case FieldKind::kObject:
      return ReadObject(addr, key, *ObjectFields(last));
    case FieldKind::kOther:
      break;
  }
  Fatal("Unknown type: " + ToString(last.Type));
}

std::optional<FieldReadResult> ConfigFieldReader::ComputedCollection(const std::string& key) {
  if (!options_.Proto5) return std::nullopt;
  const auto& computed = config_->computed_keys;
  // Only an exact match counts: a listed "a.0.b" does not make "a" unknown.
  if (std::find(computed.begin(), computed.end(), key) == computed.end()) return std::nullopt;
  logging::PlainLog("[DEBUG] setting computed for " + QuoteText(key) + " from ComputedKeys");
  FieldReadResult r;
  r.Exists = true;
  r.Computed = true;
  return r;
}

Result<FieldReadResult> ConfigFieldReader::ReadObject(const FieldAddress& address,
                                                      const std::string& key,
                                                      const SchemaMap& fields) {
  // A nested read of a primitive field comes, after the schema walk of its
  // address, to ReadPrimitive at its key: such fields are read so straight.
  const std::string prefix = key + ".";
  // A field without a schema also goes the general way, since its kind cannot be told here.
  auto read = [&](const FieldAddress& field, const Schema* s) -> Result<FieldReadResult> {
    if (s != nullptr && KindOf(s->Type) == FieldKind::kPrimitive) {
      return ReadPrimitive(prefix + field.back(), *s);
    }
    return ReadConfigured(field, true);
  };
  return ReadObjectFieldWith(read, address, fields, CaptureFor(address));
}

Result<const ConfigFieldReader::SetElement*> ConfigFieldReader::FindSetElement(
    const FieldAddress& address, size_t set_part, const Schema& set_schema) {
  // One past the code part. With the set at part 0, the element's path is the first two parts, and
  // the kept path must equal both before the last element is reused.
  const auto element_end = address.begin() + static_cast<long>(set_part) + 2;
  if (last_element_ != nullptr && last_element_path_.size() == set_part + 2 &&
      std::equal(last_element_path_.begin(), last_element_path_.end(), address.begin())) {
    return last_element_;
  }
  FieldAddress set_addr(address.begin(), element_end - 1);
  const std::string set_key = FlatKey(set_addr);
  // A set that is absent or unknown leaves no table. The operator[] below then makes an empty one,
  // so its codes give null and later lookups here do not read the set again.
  if (index_maps_.find(set_key) == index_maps_.end()) {
    auto built = ReadSet(set_addr, set_schema);
    if (!built.ok()) return built.status();
  }
  const SetElement* found = index_maps_[set_key].Find(address[set_part + 1]);
  if (found == nullptr) return nullptr;
  // Kept only after any ReadSet above, which would have reset it. Tables of other sets can be
  // added without moving this element, because map nodes stay in place.
  last_element_path_.assign(address.begin(), element_end);
  last_element_ = found;
  return last_element_;
}

// The answer points into the set's table, so it must be used or copied before that set is read
// again.
std::optional<const FieldReadResult*> ConfigFieldReader::KeptSetField(const std::string& set,
                                                                     const std::string& code,
                                                                     const std::string& field) {
  auto table = index_maps_.find(set);
  if (table == index_maps_.end()) return std::nullopt;
  const SetElement* element = table->second.Find(code);
  if (element == nullptr) return nullptr;
  for (const auto& [name, read] : element->fields) {
    if (name == field) return &read;
  }
  return std::nullopt;
}

Result<FieldReadResult> ConfigFieldReader::ReadPrimitive(const std::string& key,
                                                         const Schema& schema) {
  // ResourceConfig::Get and the IsComputed this read needs, in one walk of
  // the key's path through the configuration.
  zorvane::ResourceConfig::Lookup found = config_->GetComputed(key);
  const bool computed = found.computed;
  std::optional<FlatValue> raw = std::move(found.value);
  // The default is consulted only when configuration has no value; when that is absent too, the
  // field does not exist.
  if (!raw || raw->IsAbsent()) {
    auto def = schema.DefaultValue();
    if (!def.ok()) return Status::Error(key + ", error loading default: " + def.status().message());
    if (def->IsAbsent()) return FieldReadResult{};
    raw = std::move(def).value();
  }
  // Every value passes through text before it takes the declared type, so "8080" configured for a
  // kInt field is parsed to 8080.
  auto text = WeakToString(*raw);
  if (!text.ok()) return text.status();
  auto v = StringToPrimitive(*text, computed, schema.Type);
  if (!v.ok()) return v.status();
  FieldReadResult r;
  r.Value = std::move(v).value();
  r.Exists = true;
  r.Computed = computed;
  return r;
}

Result<FieldReadResult> ConfigFieldReader::ReadMap(const std::string& key, const Schema& schema) {
  std::optional<FlatValue> raw = config_->GetRaw(key);
  if (!raw) {
    if (!config_->Get(key)) return FieldReadResult{};
    // Only a marker that leads to the string case below, which never looks at the text itself.
    raw = FlatValue::String("${INTERPOLATED}");
  }

  FlatValue::Map m;
  bool computed = false;
  // Returns false at the first unknown entry to end the caller's loop: one unknown makes the whole
  // map unknown and its collected entries are dropped. The unknown check comes first, so such an
  // entry is never stored.
  auto take = [&](const std::string& entry_key, const std::string& entry) {
    if (config_->IsComputed(entry_key)) {
      computed = true;
      return false;
    }
    if (auto v = config_->Get(entry_key)) m[entry] = *v;
    return true;
  };
  // Configuration of another shape can come from a host (the legacy
  // protocol carries it as sent), so it is an error, not the end.
  switch (raw->kind()) {
    // A list of maps is merged in order, a later map winning: [{a: 1}, {a: 2}] gives a = 2.
    case FlatValue::Kind::kList: {
      const auto& list = raw->AsList();
      for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].IsMap()) return Status::Error("unknown type: " + DebugString(list[i]));
        for (const auto& [entry, v] : list[i].AsMap()) {
          if (!take(key + "." + std::to_string(i) + "." + entry, entry)) break;
        }
      }
      break;
    }
    case FlatValue::Kind::kString: {
      // A string in the raw tree may stand for a whole map once evaluated. If Get yields no map,
      // the contents are treated as unknown.
      auto v = config_->Get(key);
      if (v && v->IsMap()) {
        m = v->AsMap();
      } else {
        computed = true;
      }
      break;
    }
    case FlatValue::Kind::kMap:
      for (const auto& [entry, v] : raw->AsMap()) {
        if (!take(key + "." + entry, entry)) break;
      }
      break;
    default:
      return Status::Error("unknown type: " + DebugString(*raw));
  }

  if (!MapValuesToPrimitive(key, m, schema).ok()) return FieldReadResult{};
  FieldReadResult r;
  r.Exists = true;
  r.Computed = computed;
  if (!computed) r.Value = FlatValue::MakeMap(std::move(m));
  return r;
}

Result<FieldReadResult> ConfigFieldReader::ReadSet(const FieldAddress& address,
                                                   const Schema& schema) {
  FlatValue set = schema.ZeroValue();
  Nested nested_reader(this);
  const Resource* objects = schema.ElemResource();
  ObjectElements object_reader(this, objects ? &objects->Schema : nullptr);
  FieldReader& elements_reader =
      objects ? static_cast<FieldReader&>(object_reader) : nested_reader;
  std::vector<FieldReads> element_fields;
  const Capture outer = capture_;  // a set inside an element of another
  // Elements lie one part below the set: for {"ports"} the depth is 2, matching {"ports","0"}. A
  // set inside an element installs its own capture, so the outer one is put back before the error
  // check, on failure as well.
  capture_ = Capture{address.size() + 1, &element_fields};
  auto list = ReadListField(elements_reader, address, schema);
  capture_ = outer;
  if (!list.ok()) return list.status();
  FieldReadResult r;
  r.Value = set;
  // An absent set still carries an empty set as its value, and so does an unknown one below.
  // Neither gets a table.
  if (!list->Exists) return r;
  r.Exists = true;
  if (list->Computed) {
    r.Computed = true;
    return r;
  }
  const std::string key = FlatKey(address);
  auto& items = list->Value.MutableList();
  // Elements that are not objects capture nothing, so element_fields can be shorter than the list
  // and they get empty answers.
  auto element = [&](size_t i, std::string code) {
    return std::pair<std::string, SetElement>(
        std::move(code),
        SetElement{std::to_string(i),
                   i < element_fields.size() ? std::move(element_fields[i]) : FieldReads{}});
  };
  std::vector<std::pair<std::string, SetElement>> elements;
  elements.reserve(items.size());
  // A configured set without unknowns anywhere has no computed element:
  // every code is the plain hash, so the codes are worked out first and
  // the set and the table are both filled in ascending order of code,
  // without a search per element.
  if (config_->KnownCollection(key)) {
    // If elements 0, 1 and 2 hash to "30", "10" and "20", the order is ("10", 1), ("20", 2),
    // ("30", 0), and each code keeps its configured index.
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) order.emplace_back(SetOf(set)->Code(items[i]), i);
    // Stable: of elements with one code the set keeps the first configured.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [code, i] : order) {
      // The code is used here before the next line moves it away.
      SetOf(set)->AddWithCode(code, std::move(items[i]));
      elements.push_back(element(i, std::move(code)));
    }
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      // Add needs to know about unknowns below the element to work out its code, so each element
      // is checked first. Codes arrive in configured order here, and Replace sorts them.
      const bool computed = AnyComputedBelow(key + "." + std::to_string(i), schema);
      std::string code = SetOf(set)->Add(std::move(items[i]), computed, options_.Proto5);
      elements.push_back(element(i, std::move(code)));
    }
  }
  index_maps_[key].Replace(std::move(elements));
  // The pointer may lead into the table just replaced, so it is dropped on every set read.
  last_element_ = nullptr;
  r.Value = std::move(set);
  return r;
}

void ConfigFieldReader::SetTable::Replace(std::vector<std::pair<std::string, SetElement>> elements) {
  auto by_code = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(elements.begin(), elements.end(), by_code)) {
    std::stable_sort(elements.begin(), elements.end(), by_code);
  }
  // Of elements with one code, the last one configured gives the index.
  auto kept = elements.begin();
  // Compacts in place, keeping the last of each run: ("10", 1), ("20", 0), ("20", 2) becomes
  // ("10", 1), ("20", 2). The kept != it test avoids moving an element onto itself.
  for (auto it = elements.begin(); it != elements.end(); ++it) {
    if (std::next(it) != elements.end() && std::next(it)->first == it->first) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  elements.erase(kept, elements.end());
  elements_ = std::move(elements);
  last_ = 0;
}

const ConfigFieldReader::SetElement* ConfigFieldReader::SetTable::Find(const std::string& code) {
  // After a hit at position 3 this tries 3 and 4 before searching. The size check covers an empty
  // table and the end; a miss leaves the position unchanged.
  for (size_t at : {last_, last_ + 1}) {
    if (at < elements_.size() && elements_[at].first == code) {
      last_ = at;
      return &elements_[at].second;
    }
  }
  // Codes compare as text, so "10" comes before "9". Replace must sort by the same order or this
  // search would miss elements.
  auto it = std::lower_bound(elements_.begin(), elements_.end(), code,
                             [](const auto& e, const std::string& c) { return e.first < c; });
  if (it == elements_.end() || it->first != code) return nullptr;
  last_ = static_cast<size_t>(it - elements_.begin());
  return &it->second;
}

FieldReads* ConfigFieldReader::CaptureFor(const FieldAddress& address) {
  // Depth tells the set's elements from objects nested deeper, which are not captured.
  if (capture_.elements == nullptr || address.size() != capture_.depth) return nullptr;
  size_t index = 0;
  const std::string& part = address.back();
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
  // The whole part must be a number: "12a" stops at the letter and gives null.
  if (ec != std::errc() || end != part.data() + part.size()) return nullptr;
  std::vector<FieldReads>& elements = *capture_.elements;
  // Reading index 2 first makes three entries. Growing can move the vector, so a returned pointer
  // is good only until the next element is captured.
  if (elements.size() <= index) elements.resize(index + 1);
  return &elements[index];
}

bool ConfigFieldReader::AnyComputedBelow(const std::string& prefix, const Schema& schema) const {
  const Resource* res = schema.ElemResource();
  // Elements that are not a Resource have no fields to check and report false. Otherwise the
  // search goes depth first, for "ports.0" starting with keys such as "ports.0.from", and stops at
  // the first unknown.
  if (res == nullptr) return false;
  for (const auto& [name, field] : res->Schema) {
    const std::string key = prefix + "." + name;
    if (config_->IsComputed(key)) return true;
    if (field && AnyComputedBelow(key, *field)) return true;
  }
  return false;
}

}  // namespace zv::schema
