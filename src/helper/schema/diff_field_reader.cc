#include "helper/schema/diff_field_reader.h"

#include "base/fatal.h"
#include "base/sorted_lookup.h"
#include "helper/schema/primitive.h"
#include "helper/schema/set.h"

namespace zv::schema {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Reads without the memo, elements and fields below included: the memo
// would hold a copy of every element and every field of a large set, each
// read once.
class DiffFieldReader::Uncached : public FieldReader {
 public:
  explicit Uncached(DiffFieldReader* r) : r_(r) {}
  Result<FieldReadResult> ReadField(const FieldAddress& address) override {
    return r_->ReadKinded(address, *this);
  }

 private:
  DiffFieldReader* r_;
};

Result<FieldReadResult> DiffFieldReader::ReadField(const FieldAddress& address) {
  std::string cache_key;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i > 0) cache_key += '|';
    cache_key += address[i];
  }
  if (auto it = cache_.find(cache_key); it != cache_.end()) return it->second;
  Result<FieldReadResult> r = KindedFieldReader::ReadField(address);
  cache_.emplace(std::move(cache_key), r);
  return r;
}

Result<FieldReadResult> DiffFieldReader::ReadUnknownType(const Schema& schema) {
  Fatal("Unknown type: " + ToString(schema.Type));
}

Result<FieldReadResult> DiffFieldReader::ReadPrimitive(const FieldAddress& address,
                                                       const Schema& schema) {
  auto source = source_->ReadField(address);
  if (!source.ok()) return source.status();
  const zorvane::AttrDiffMap& attributes = diff_->attributes;
  const std::string key = FlatKey(address);
  const zorvane::ResourceAttrDiff* found = nullptr;
  if (last_entry_ != attributes.end()) {
    found = FindNear(attributes, &last_entry_, key);
  } else if (auto it = attributes.find(key); it != attributes.end()) {
    found = &it->second;
  }
  if (found == nullptr) return source;
  const zorvane::ResourceAttrDiff& entry = *found;

  FieldReadResult r = std::move(source).value();
  std::string text;
  if (!entry.new_computed) {
    text = entry.new_value;
    if (!entry.new_extra.IsAbsent()) {
      // The entry holds a StateFunc's output; the configured form is what
      // reads back, the output is kept for the state.
      r.ValueProcessed = FlatValue::String(entry.new_value);
      auto configured = WeakToString(entry.new_extra);
      if (!configured.ok()) return configured.status();
      text = std::move(configured).value();
    }
  }
  auto v = StringToPrimitive(text, false, schema.Type);
  if (!v.ok()) return v.status();
  r.Value = std::move(v).value();
  r.Computed = entry.new_computed;
  r.Exists = true;
  return r;
}

Result<FieldReadResult> DiffFieldReader::ReadMap(const FieldAddress& address,
                                                 const Schema& schema) {
  auto source = source_->ReadField(address);
  if (!source.ok()) return source.status();
  FlatValue::Map m;
  bool exists = false;
  if (source->Exists) {
    exists = true;
    // An unknown map seen through the customised diff exists without a
    // value; its entries start empty.
    if (source->Value.IsMap()) m = source->Value.AsMap();
  }
  const std::string prefix = FlatKey(address) + ".";
  const std::string count_prefix = prefix + "%";
  for (auto it = diff_->attributes.lower_bound(prefix);
       it != diff_->attributes.end() && StartsWith(it->first, prefix); ++it) {
    if (StartsWith(it->first, count_prefix)) continue;
    exists = true;
    const std::string entry = it->first.substr(prefix.size());
    if (it->second.new_removed) {
      m.erase(entry);
    } else {
      m[entry] = FlatValue::String(it->second.new_value);
    }
  }
  return MapReadResult(address.empty() ? "" : address.back(), std::move(m), exists, schema);
}

Result<FieldReadResult> DiffFieldReader::ReadSet(const FieldAddress& address,
                                                 const Schema& schema) {
  FlatValue set = schema.ZeroValue();
  const std::string key = FlatKey(address);
  const std::string prefix = key + ".";
  std::string last_code;
  Uncached uncached(this);
  // The diff does not change during the loop: its entries can guide the
  // element reads.
  struct ForgetEntry {
    DiffFieldReader* r;
    ~ForgetEntry() { r->last_entry_ = r->diff_->attributes.end(); }
  } forget_entry{this};
  for (auto it = diff_->attributes.lower_bound(prefix);
       it != diff_->attributes.end() && StartsWith(it->first, prefix); ++it) {
    if (it->second.new_removed || it->first.back() == '#') continue;
    std::string code = it->first.substr(prefix.size());
    if (size_t dot = code.find('.'); dot != std::string::npos) code.resize(dot);
    // The keys under one code are neighbours in the sorted diff ("." sorts
    // before every character of a code), so a code read already is the one
    // just read; were one read twice, the set would keep its first read.
    if (code == last_code) continue;
    last_code = code;
    last_entry_ = it;
    auto elem = uncached.ReadField(Child(address, code));
    if (!elem.ok()) return elem.status();
    // A flat map from a host can name an element without its value.
    if (!elem->Exists) return Status::Error("missing field in set: " + key + "." + code);
    SetOf(set)->Add(std::move(elem->Value));
  }
  const bool exists = SetOf(set)->Len() > 0 || diff_->attributes.count(prefix + "#") != 0;
  if (!exists) {
    auto source = source_->ReadField(address);
    if (!source.ok()) return source.status();
    if (source->Exists) return source;
  }
  FieldReadResult r;
  r.Value = std::move(set);
  r.Exists = exists;
  return r;
}

}  // namespace zv::schema
