/*
 * Carries the values, unknown marks and replacement requests of a CustomizeDiff hook on top of a
 * diff that is still being built. New stacks four read levels, with the hook's own values topmost,
 * and the reads go through that stack. SetNew and SetNewComputed first delete the matching entries
 * from the shared diff, then write to the top level and record the key. ReadChange consults those
 * recorded keys to decide whether a new value comes from the top level alone or from the merge.
 * ForceNew instead flags the private schema copy and queues the top-level key for UpdatedKeys.
 */
#include "helper/schema/resource_diff.h"

#include <mutex>

#include "helper/schema/config_field_reader.h"
#include "helper/schema/diff_field_reader.h"
#include "helper/schema/map_field_reader.h"
#include "helper/schema/resource.h"

namespace zv::schema {

namespace {

// Copying a Schema record still shares what its Elem points to, so the element is copied again by
// recursion, whether it is a schema or a nested resource. A null schema stays null.
std::shared_ptr<const Schema> DeepCopySchema(const std::shared_ptr<const Schema>& s) {
  if (!s) return s;
  // Made non-const here, so that ForceNew can later be set on the copy.
  auto copy = std::make_shared<Schema>(*s);
  if (auto e = std::get_if<std::shared_ptr<const Schema>>(&s->Elem); e && *e) {
    copy->Elem = DeepCopySchema(*e);
  } else if (auto r = std::get_if<std::shared_ptr<const Resource>>(&s->Elem); r && *r) {
    auto res = std::make_shared<Resource>(**r);
    res->Schema = DeepCopySchemaMap((*r)->Schema);
    copy->Elem = std::shared_ptr<const Resource>(std::move(res));
  }
  return copy;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

SchemaMap DeepCopySchemaMap(const SchemaMap& m) {
  SchemaMap out;
  for (const auto& [k, s] : m) out.emplace(k, DeepCopySchema(s));
  return out;
}

// Compares whole parts, so "tags.x" is under "tags" while "tags2" is not. A key counts as its own
// child, which lets ReadChange match an updated key itself.
bool IsChildAddrOf(const std::string& child, const std::string& parent) {
  FieldAddress c = SplitAddress(child);
  FieldAddress p = SplitAddress(parent);
  if (c.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (c[i] != p[i]) return false;
  }
  return true;
}

// Collects the values the hook gives, and which of them it marked unknown.
class ResourceDiff::NewValueWriter {
 public:
  explicit NewValueWriter(const SchemaMap* schema) : writer_(schema) {}

  // An unknown mark must come with an absent value. The mark is added only after the write
  // succeeded, so a rejected address never becomes unknown.
  Status WriteField(const FieldAddress& address, const FlatValue& value, bool computed) {
    if (!value.IsAbsent() && computed) return Status::Error("Non-nil value with computed set");
    ZV_RETURN_IF_ERROR(writer_.WriteField(address, value));
    std::lock_guard<std::mutex> lock(mu_);
    if (computed) computed_keys_.insert(FlatKey(address));
    return Status::Ok();
  }

  FlatMap& Map() { return writer_.Map(); }

  // Returns a copy taken under the lock, so the reader can loop over it without holding the mutex.
  std::set<std::string> ComputedKeys() {
    std::lock_guard<std::mutex> lock(mu_);
    return computed_keys_;
  }

 private:
  MapFieldWriter writer_;
  std::mutex mu_;  // guards computed_keys_
  std::set<std::string> computed_keys_;
};

// Reads the new values back; everything at or below a key marked unknown
// reads as computed, and an unknown collection's count does not exist.
class ResourceDiff::NewValueReader : public FieldReader {
 public:
  // Reads straight from the writer's map, so later writes show up at once; the writer must stay
  // alive as long as this reader is used.
  NewValueReader(NewValueWriter* writer, const SchemaMap* schema)
      : writer_(writer), reader_(&writer->Map(), schema) {}

  Result<FieldReadResult> ReadField(const FieldAddress& address) override {
    auto r = reader_.ReadField(address);
    if (!r.ok()) return r;
    const std::string key = FlatKey(address);
    // With "ports" marked unknown, "ports.0" reads as computed and keeps its Exists flag, while
    // "ports.#" also loses Exists.
    for (const std::string& computed : writer_->ComputedKeys()) {
      if (!IsChildAddrOf(key, computed)) continue;
      r->Computed = true;
      if (key.size() >= 2 && key.compare(key.size() - 2, 2, ".#") == 0) r->Exists = false;
    }
    return r;
  }

 private:
  NewValueWriter* writer_;
  MapFieldReader reader_;
};

// Defined here because destroying new_writer_ needs the complete NewValueWriter type, which the
// header only declares.
ResourceDiff::~ResourceDiff() = default;

std::unique_ptr<ResourceDiff> ResourceDiff::New(
    const SchemaMap& schema, std::shared_ptr<const zorvane::ResourceConfig> config,
    std::shared_ptr<const zorvane::InstanceState> state,
    std::shared_ptr<zorvane::InstanceDiff> diff, const Options& options) {
  std::unique_ptr<ResourceDiff> d(new ResourceDiff());
  // The copy comes before the readers and the writer, since they keep pointers to this schema map.
  // The object lives on the heap, so those addresses stay valid when the unique_ptr is moved.
  d->schema_ = DeepCopySchemaMap(schema);
  d->options_ = options;
  d->config_ = std::move(config);
  d->state_ = std::move(state);
  d->diff_ = std::move(diff);
  d->new_writer_ = std::make_unique<NewValueWriter>(&d->schema_);

  std::shared_ptr<FieldReader> state_reader;
  std::shared_ptr<FieldReader> config_reader;
  if (d->state_) {
    state_reader = std::make_shared<MapFieldReader>(&d->state_->attributes, &d->schema_);
  }
  if (d->config_) config_reader = std::make_shared<ConfigFieldReader>(d->config_, &d->schema_, d->options_);
  d->multi_reader_ = std::make_unique<MultiLevelFieldReader>(
      std::vector<std::string>{kLevelState, kLevelConfig, kLevelDiff, kLevelNewDiff});
  d->multi_reader_->SetReader(kLevelState, state_reader);
  d->multi_reader_->SetReader(kLevelConfig, config_reader);
  // The diff reader gets its own state and config stack to resolve entries against, built from the
  // same two readers as the main stack. Without a diff this level is left unset and diff_reader_
  // stays null.
  if (d->diff_) {
    auto source = std::make_shared<MultiLevelFieldReader>(
        std::vector<std::string>{kLevelState, kLevelConfig});
    source->SetReader(kLevelState, state_reader);
    source->SetReader(kLevelConfig, config_reader);
    d->diff_reader_ = std::make_shared<DiffFieldReader>(d->diff_, source, &d->schema_);
    d->multi_reader_->SetReader(kLevelDiff, d->diff_reader_);
  }
  d->multi_reader_->SetReader(kLevelNewDiff,
                              std::make_shared<NewValueReader>(d->new_writer_.get(), &d->schema_));
  return d;
}

CompletedRead ResourceDiff::Read(const FieldAddress& address, const std::string& level) {
  return CompleteRead(address, schema_, multi_reader_->ReadFieldMerge(address, level),
                      &read_error_);
}

CompletedRead ResourceDiff::ReadExact(const FieldAddress& address, const std::string& level) {
  return CompleteRead(address, schema_, multi_reader_->ReadFieldExact(address, level),
                      &read_error_);
}

std::tuple<CompletedRead, CompletedRead, bool> ResourceDiff::ReadChange(const std::string& key) {
  CompletedRead o = Read(SplitAddress(key), kLevelState);
  // Once the hook has replaced "tags", a read of "tags.x" must not pick up leftovers from state or
  // configuration, so the new value comes from the top level alone. Other keys use the merge of
  // all levels.
  for (const std::string& updated : updated_keys_) {
    if (IsChildAddrOf(key, updated)) {
      return {std::move(o), ReadExact(SplitAddress(key), kLevelNewDiff), true};
    }
  }
  return {std::move(o), Read(SplitAddress(key), kLevelNewDiff), false};
}

FlatValue ResourceDiff::Get(const std::string& key) { return GetOk(key).first; }

std::pair<FlatValue, FlatValue> ResourceDiff::GetChange(const std::string& key) {
  auto [o, n, customized] = ReadChange(key);
  (void)customized;
  return {std::move(o.Value), std::move(n.Value)};
}

std::pair<FlatValue, bool> ResourceDiff::GetOk(const std::string& key) {
  CompletedRead r = Read(SplitAddress(key), kLevelNewDiff);
  const bool ok = IsSetNonZero(r);
  return {std::move(r.Value), ok};
}

std::pair<FlatValue, bool> ResourceDiff::GetOkExists(const std::string& key) {
  CompletedRead r = Read(SplitAddress(key), kLevelNewDiff);
  // A zero value that was found counts as set here, whereas GetOk reports false for it.
  const bool ok = r.Exists && !r.Computed;
  return {std::move(r.Value), ok};
}

bool ResourceDiff::HasChange(const std::string& key) {
  auto [o, n] = GetChange(key);
  // Compares completed values, where a missing one has become its schema's zero value; an absent
  // number and a stored 0 therefore show no change.
  return !(o == n);
}

bool ResourceDiff::NewValueKnown(const std::string& key) {
  return !Read(SplitAddress(key), kLevelNewDiff).Computed;
}

std::string ResourceDiff::Id() { return state_ ? state_->id : ""; }

Status ResourceDiff::CheckKey(const std::string& key, const std::string& caller,
                              bool nested) const {
  std::shared_ptr<const Schema> s;
  // Nested keys are resolved through the schema and judged by their last part. Otherwise the key
  // must be a top-level name, so a dotted path is refused as invalid.
  if (nested) {
    SchemaList schemas = AddrToSchema(SplitAddress(key), schema_);
    if (!schemas.empty()) s = schemas.back();
  } else if (auto it = schema_.find(key); it != schema_.end()) {
    s = it->second;
  }
  if (!s) return Status::Error(caller + ": invalid key: " + key);
  if (!s->Computed) {
    return Status::Error(caller + " only operates on computed keys - " + key + " is not one");
  }
  return Status::Ok();
}

Status ResourceDiff::ClearUnchecked(const std::string& key) {
  if (AddrToSchema(SplitAddress(key), schema_).empty()) {
    return Status::Error(key + " is not a valid key");
  }
  if (!diff_) return Status::Ok();
  // A plain string prefix, as the hook names it.
  auto& attrs = diff_->attributes;
  // The map is sorted, so all keys with the prefix lie together from lower_bound on. Clearing
  // "size" also drops "size_gb".
  for (auto it = attrs.lower_bound(key); it != attrs.end() && StartsWith(it->first, key);) {
    it = attrs.erase(it);
  }
  // The reader may hold results from the entries just erased, so it must forget them before the
  // next read. It exists whenever diff_ does.
  diff_reader_->Forget();
  return Status::Ok();
}

Status ResourceDiff::SetNew(const std::string& key, const FlatValue& value) {
  ZV_RETURN_IF_ERROR(CheckKey(key, "SetNew", false));
  ZV_RETURN_IF_ERROR(ClearUnchecked(key));
  Status s = new_writer_->WriteField(SplitAddress(key), value, false);
  if (!s.ok()) return Status::Error("Cannot set new diff value for key " + key + ": " + s.message());
  // Recorded only after a successful write, because from here on ReadChange ignores the lower
  // levels for this key.
  updated_keys_.insert(key);
  return Status::Ok();
}

Status ResourceDiff::SetNewComputed(const std::string& key) {
  ZV_RETURN_IF_ERROR(CheckKey(key, "SetNewComputed", false));
  ZV_RETURN_IF_ERROR(ClearUnchecked(key));
  Status s = new_writer_->WriteField(SplitAddress(key), FlatValue(), true);
  if (!s.ok()) return Status::Error("Cannot set new diff value for key " + key + ": " + s.message());
  updated_keys_.insert(key);
  return Status::Ok();
}

Status ResourceDiff::Clear(const std::string& key) {
  ZV_RETURN_IF_ERROR(CheckKey(key, "Clear", true));
  return ClearUnchecked(key);
}

Status ResourceDiff::ForceNew(const std::string& key) {
  if (!HasChange(key)) return Status::Error("ForceNew: No changes for " + key);
  FieldAddress address = SplitAddress(key);
  SchemaList schemas = AddrToSchema(address, schema_);
  if (schemas.empty()) return Status::Error("ForceNew: " + key + " is not a valid key");
  // Every record in schema_ was made non-const by DeepCopySchemaMap, so the
  // cast writes to an object that is not const; synthesised element
  // schemas are fresh objects of their own.
  const_cast<Schema*>(schemas.back().get())->ForceNew = true;
  // Only the first part is queued: forcing "rule.0.port" makes UpdatedKeys return "rule".
  forced_new_keys_.insert(address[0]);
  return Status::Ok();
}

std::vector<std::string> ResourceDiff::GetChangedKeysPrefix(const std::string& prefix) const {
  std::vector<std::string> keys;
  if (!diff_) return keys;
  for (auto it = diff_->attributes.lower_bound(prefix);
       it != diff_->attributes.end() && StartsWith(it->first, prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

std::vector<std::string> ResourceDiff::UpdatedKeys() const {
  std::vector<std::string> keys(updated_keys_.begin(), updated_keys_.end());
  for (const std::string& k : forced_new_keys_) {
    if (updated_keys_.count(k) == 0) keys.push_back(k);
  }
  return keys;
}

DiffChangeResult ResourceDiff::DiffChange(const std::string& key) {
  auto [o, n, customized] = ReadChange(key);
  DiffChangeResult out;
  // Old stays absent when nothing was found, instead of taking the zero value that GetChange
  // returns.
  if (o.Exists) out.Old = std::move(o.Value);
  bool removed = false;
  if (diff_) {
    auto it = diff_->attributes.find(key);
    // An entry marked as removed hides the new value even if the merged read still finds one, for
    // example in the prior state.
    removed = it != diff_->attributes.end() && it->second.new_removed;
  }
  if (n.Exists && !removed) out.New = std::move(n.Value);
  out.Changed = !(out.Old == out.New);
  out.Computed = n.Computed;
  out.Customized = customized;
  return out;
}

}  // namespace zv::schema
