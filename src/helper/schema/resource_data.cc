/*
 * Answers reads of a resource's attributes by layering prior state, configuration, diff and values
 * set by hooks, and turns the outcome into a new state. Readers are built lazily: Init runs on the
 * first read or write and wires one reader per level, so most entry points call it first. Reads go
 * through ReadLevels, which picks the highest level to consult, and CompleteRead or ReadExisting
 * then shapes the answer. Writes land in a separate writer that forms the top level, leaving the
 * caller's state untouched. Read failures do not stop a call; they are logged and the first is
 * kept in read_error_.
 */
#include "helper/schema/resource_data.h"

#include <algorithm>
#include <cctype>

#include "base/fatal.h"
#include "dyn/text.h"
#include "helper/schema/config_field_reader.h"
#include "helper/schema/diff_field_reader.h"
#include "helper/schema/map_field_reader.h"
#include "logging/plain.h"

namespace zv::schema {

// Combined flags such as kConfig | kExact match no case and come out as their number,
// "getSource(n)".
std::string ToString(ReadSource s) {
  switch (s) {
    case ReadSource::kState: return "getSourceState";
    case ReadSource::kConfig: return "getSourceConfig";
    case ReadSource::kDiff: return "getSourceDiff";
    case ReadSource::kSet: return "getSourceSet";
    case ReadSource::kLevelMask: return "getSourceLevelMask";
    case ReadSource::kExact: return "getSourceExact";
    default: return "getSource(" + std::to_string(static_cast<int>(s)) + ")";
  }
}

namespace {

// Logs a failed read at `address` and keeps it in `*first_error` when that
// holds no failure yet. A value the schema cannot read can come from a
// host's state or configuration; it must not end the process.
void RecordReadError(const FieldAddress& address, const Status& failure, Status* first_error) {
  // Each failure is logged, including later ones that no longer fit in first_error.
  logging::PlainLog("[ERROR] reading " + QuoteText(FlatKey(address)) + ": " + failure.message());
  // The failure names the attribute: the reader's own text does not.
  if (first_error != nullptr && first_error->ok()) {
    *first_error = Status::Error(QuoteText(FlatKey(address)) + ": " + failure.message());
  }
}

}  // namespace

// Consumes the read result and pairs it with the schema at the address. A failure is recorded
// rather than returned, so callers that must tell failure from absence have to look at
// first_error.
CompletedRead CompleteRead(const FieldAddress& address, const SchemaMap& schema,
                       Result<FieldReadResult> read, Status* first_error) {
  CompletedRead out;
  SchemaList schemas = AddrToSchema(address, schema);
  // The list runs along the address, so its last entry describes the addressed value itself. An
  // address outside the schema leaves Schema unset, and then no zero value is filled in below.
  if (!schemas.empty()) out.Schema = schemas.back();
  if (read.ok()) {
    // Moved, not copied: a whole collection may have been read.
    out.Value = std::move(read->Value);
    out.ValueProcessed = std::move(read->ValueProcessed);
    out.Computed = read->Computed;
    out.Exists = read->Exists;
  } else {
    RecordReadError(address, read.status(), first_error);
  }
  if (out.Value.IsAbsent() && out.Schema) out.Value = out.Schema->ZeroValue();
  return out;
}

// Compares with the type's plain zero, so an attribute explicitly set to 0 or "" counts as not set
// here. GetOk inherits this; GetOkExists skips the comparison and reports such a value as present.
bool IsSetNonZero(const CompletedRead& r) {
  if (!r.Exists || r.Computed || !r.Schema) return false;
  // Set's operator== goes through Set::Equal, so sets compare by codes.
  return !(r.Value == Zero(r.Schema->Type));
}

// Only stores its inputs. Readers, writer and working state stay unbuilt until Init.
ResourceData::ResourceData(const SchemaMap& schema,
                           std::shared_ptr<const zorvane::InstanceState> state,
                           std::shared_ptr<const zorvane::ResourceConfig> config,
                           std::shared_ptr<const zorvane::InstanceDiff> diff,
                           const Options& options)
    : schema_(schema),
      options_(options),
      config_(std::move(config)),
      state_(std::move(state)),
      diff_(std::move(diff)) {}

std::shared_ptr<ResourceData> ResourceData::FromStateAndDiff(
    const SchemaMap& schema, std::shared_ptr<const zorvane::InstanceState> state,
    std::shared_ptr<const zorvane::InstanceDiff> diff, const Options& options) {
  return std::shared_ptr<ResourceData>(
      new ResourceData(schema, std::move(state), nullptr, std::move(diff), options));
}

// With no diff given, the diff level gets no reader, so reads at that level are answered from
// configuration and state.
std::shared_ptr<ResourceData> ResourceData::FromStateAndConfig(
    const SchemaMap& schema, std::shared_ptr<const zorvane::InstanceState> state,
    std::shared_ptr<const zorvane::ResourceConfig> config, const Options& options) {
  return std::shared_ptr<ResourceData>(
      new ResourceData(schema, std::move(state), std::move(config), nullptr, options));
}

// Safe to call repeatedly: the flag makes later calls return at once, which keeps values already
// written by Set.
void ResourceData::Init() {
  if (initialised_) return;
  initialised_ = true;
  // A deep copy, because SetId, SetConnInfo and SetType modify it while the original state must
  // keep answering reads at the state level.
  new_state_ = state_ ? state_->DeepCopy() : std::make_shared<zorvane::InstanceState>();
  set_writer_ = std::make_unique<MapFieldWriter>(&schema_);

  // A state without attributes (a new object) answers nothing: without a
  // reader its level is skipped, and no read of a large set asks it for
  // every field of every element.
  state_reader_ = nullptr;
  if (state_ && !state_->attributes.empty()) {
    // The reader points into the attributes of state_, so state_ has to stay alive as long as this
    // reader is used.
    state_reader_ = std::make_shared<MapFieldReader>(&state_->attributes, &schema_);
  }
  config_reader_ = nullptr;
  if (config_) config_reader_ = std::make_shared<ConfigFieldReader>(config_, &schema_, options_);

  multi_reader_ = std::make_unique<MultiLevelFieldReader>(
      std::vector<std::string>{kLevelState, kLevelConfig, kLevelDiff, kLevelSet});
  multi_reader_->SetReader(kLevelState, state_reader_);
  multi_reader_->SetReader(kLevelConfig, config_reader_);
  // A diff describes changes relative to something, so its reader gets its own source that stops
  // at configuration. Passing multi_reader_ instead would make the diff level read through itself.
  if (diff_) {
    auto source = std::make_shared<MultiLevelFieldReader>(
        std::vector<std::string>{kLevelState, kLevelConfig});
    source->SetReader(kLevelState, state_reader_);
    source->SetReader(kLevelConfig, config_reader_);
    multi_reader_->SetReader(kLevelDiff,
                             std::make_shared<DiffFieldReader>(diff_, source, &schema_));
  }
  // This reader looks at the writer's live map, so a value written by Set is visible to the next
  // Get without rebuilding. Replacing set_writer_ therefore requires rebuilding multi_reader_ too,
  // as Init does.
  multi_reader_->SetReader(kLevelSet,
                           std::make_shared<MapFieldReader>(&set_writer_->Map(), &schema_));
}

// Starts over as if there were no prior object. Configuration and diff are kept, but values
// written by Set and an ID given by SetId are lost, since Init creates a fresh writer and working
// state.
void ResourceData::DropStateAndReinit() {
  state_ = nullptr;
  initialised_ = false;
  Init();
}

Result<FieldReadResult> ResourceData::ReadLevels(const FieldAddress& address, ReadSource source) {
  Init();
  // The highest level bit chooses the level; lower ones add nothing.
  const int levels = CommonBits(source, ReadSource::kLevelMask);
  // Used when no higher level bit is present. For example, kConfig | kExact moves past this to
  // kLevelConfig, and the exact bit then selects ReadFieldExact below.
  const char* level = kLevelState;
  if (levels >= static_cast<int>(ReadSource::kSet)) {
    level = kLevelSet;
  } else if (levels >= static_cast<int>(ReadSource::kDiff)) {
    level = kLevelDiff;
  } else if (levels >= static_cast<int>(ReadSource::kConfig)) {
    level = kLevelConfig;
  }
  // An exact read takes the answer of the chosen level alone; a merged read also lets the levels
  // beneath it contribute.
  return CommonBits(source, ReadSource::kExact) != 0
             ? multi_reader_->ReadFieldExact(address, level)
             : multi_reader_->ReadFieldMerge(address, level);
}

CompletedRead ResourceData::Read(const FieldAddress& address, ReadSource source) {
  Result<FieldReadResult> r = ReadLevels(address, source);
  return CompleteRead(address, schema_, std::move(r), &read_error_);
}

// Cheaper counterpart of Read that returns nullopt for a value that is missing or failed to read,
// looking up the schema only when a value exists without content. `computed` must not be null; it
// is written on every path and is false after a failure.
std::optional<FlatValue> ResourceData::ReadExisting(const FieldAddress& address,
                                                     ReadSource source, bool* computed) {
  Result<FieldReadResult> r = ReadLevels(address, source);
  *computed = false;
  if (!r.ok()) {
    RecordReadError(address, r.status(), &read_error_);
    return std::nullopt;
  }
  *computed = r->Computed;
  if (!r->Exists) return std::nullopt;
  if (r->Value.IsAbsent()) {
    // What Read gives for a value that exists without one: its zero value.
    SchemaList schemas = AddrToSchema(address, schema_);
    if (!schemas.empty()) return schemas.back()->ZeroValue();
  }
  return std::move(r->Value);
}

CompletedRead ResourceData::ReadKey(const std::string& key, ReadSource source) {
  return Read(SplitAddress(key), source);
}

std::pair<CompletedRead, CompletedRead> ResourceData::ReadChange(const std::string& key,
                                                                 ReadSource old_source,
                                                                 ReadSource new_source) {
  CompletedRead o = ReadKey(key, old_source);
  CompletedRead n = ReadKey(key, new_source);
  return {std::move(o), std::move(n)};
}

FlatValue ResourceData::Get(const std::string& key) { return GetOk(key).first; }

std::pair<FlatValue, bool> ResourceData::GetOk(const std::string& key) {
  CompletedRead r = ReadKey(key, ReadSource::kSet);
  const bool ok = IsSetNonZero(r);
  return {std::move(r.Value), ok};
}

std::pair<FlatValue, bool> ResourceData::GetOkExists(const std::string& key) {
  CompletedRead r = ReadKey(key, ReadSource::kSet);
  const bool ok = r.Exists && !r.Computed;
  return {std::move(r.Value), ok};
}

// The new side stops at the diff level, so values a hook has written with Set do not show up here
// or in HasChange.
std::pair<FlatValue, FlatValue> ResourceData::GetChange(const std::string& key) {
  auto [o, n] = ReadChange(key, ReadSource::kState, ReadSource::kDiff);
  return {std::move(o.Value), std::move(n.Value)};
}

bool ResourceData::HasChange(const std::string& key) {
  auto [o, n] = GetChange(key);
  return !(o == n);
}

// The value goes to the top level, where Get sees it ahead of diff, configuration and state. A
// failed write is returned to the caller unless PanicOnError is set, in which case it goes to
// Fatal first.
Status ResourceData::Set(const std::string& key, const FlatValue& value) {
  Init();
  Status s = set_writer_->WriteField(SplitAddress(key), value);
  if (!s.ok() && options_.PanicOnError) Fatal(s.message());
  return s;
}

namespace {

// The id field wins; the "id" attribute is only a fallback for states that carry the ID there.
std::string IdOf(const zorvane::InstanceState& s) {
  if (!s.id.empty()) return s.id;
  auto it = s.attributes.find("id");
  return it == s.attributes.end() ? "" : it->second;
}

}  // namespace

// Does not call Init, so before the first read or write it answers from the prior state.
std::string ResourceData::Id() {
  if (new_state_) return IdOf(*new_state_);
  return state_ ? IdOf(*state_) : "";
}

// An empty ID marks the object as gone, and State then returns null. The attribute has to be
// overwritten as well: with id "" but an old attribute "i-1" left in place, IdOf would fall back
// to it and still report "i-1".
void ResourceData::SetId(const std::string& id) {
  Init();
  new_state_->id = id;
  set_writer_->UnsafeWriteField("id", id);
  new_state_->attributes["id"] = id;
}

std::map<std::string, std::string> ResourceData::ConnInfo() {
  if (new_state_) return new_state_->ephemeral.conn_info;
  if (state_) return state_->ephemeral.conn_info;
  return {};
}

void ResourceData::SetConnInfo(std::map<std::string, std::string> info) {
  Init();
  new_state_->ephemeral.conn_info = std::move(info);
}

void ResourceData::SetType(const std::string& type) {
  Init();
  new_state_->ephemeral.type = type;
}

// Turning partial mode on again keeps the keys already marked; turning it off forgets them.
void ResourceData::Partial(bool on) {
  partial_ = on;
  if (on) {
    if (!partial_map_) partial_map_.emplace();
  } else {
    partial_map_.reset();
  }
}

// Has no effect outside partial mode. State compares these keys with top-level schema names, so a
// nested key matches nothing there.
void ResourceData::SetPartial(const std::string& key) {
  if (partial_ && partial_map_) partial_map_->insert(key);
}

// The key is matched without regard to case. An operation without its own timeout, or an unknown
// key, uses the declared Default, then kDefaultOperationTimeout: with Default at 10 minutes and
// Create unset, "Create" yields 10 minutes.
Duration ResourceData::Timeout(const std::string& key) const {
  if (!timeouts_) return kDefaultOperationTimeout;
  std::string k = key;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const ResourceTimeout& t = *timeouts_;
  std::optional<Duration> chosen;
  if (k == kTimeoutCreate) chosen = t.Create;
  if (k == kTimeoutRead) chosen = t.Read;
  if (k == kTimeoutUpdate) chosen = t.Update;
  if (k == kTimeoutDelete) chosen = t.Delete;
  if (!chosen) chosen = t.Default;
  return chosen ? *chosen : kDefaultOperationTimeout;
}

void ResourceData::UnsafeSetFieldRaw(const std::string& flat_key, const std::string& value) {
  Init();
  set_writer_->UnsafeWriteField(flat_key, value);
}

// Builds the state to be stored from the merged reads of each top-level attribute. Returns null
// when the ID is empty or the collected values cannot be written.
std::shared_ptr<zorvane::InstanceState> ResourceData::State() {
  auto result = std::make_shared<zorvane::InstanceState>();
  result->id = Id();
  result->meta = meta_;
  if (result->id.empty()) return nullptr;

  // Follows the assignment of meta_, which would otherwise replace the encoded timeouts. A failure
  // here is only logged and the state is still produced.
  if (timeouts_) {
    Status s = timeouts_->StateEncode(result.get());
    if (!s.ok()) {
      logging::PlainLog("[ERR] Error encoding Timeout meta to Instance State: " + s.message());
    }
  }

  const bool dynamic = schema_.count("__has_dynamic_attributes") != 0;
  if (dynamic) logging::PlainLog("[INFO] Resource " + result->id + " has dynamic attributes");

  FlatValue::Map raw;
  for (const auto& [k, unused] : schema_) {
    ReadSource source = ReadSource::kSet;
    // In partial mode an unmarked key keeps its prior value. With "a" and "b" in the schema and
    // only "a" marked, "a" is read with its new value and "b" from the old state.
    if (partial_ && partial_map_ && partial_map_->count(k) == 0) source = ReadSource::kState;
    CompletedRead r = Read({k}, source);
    // Values still computed are left out, since they are not known yet.
    if (r.Exists && !r.Computed) {
      // A StateFunc's output is what the state keeps.
      raw[k] = r.ValueProcessed.IsAbsent() ? r.Value : r.ValueProcessed;
    }
  }

  // A fresh writer flattens the whole map from the root, so the attributes hold just what the loop
  // collected and not leftovers from set_writer_.
  MapFieldWriter writer(&schema_);
  Status s = writer.WriteField({}, FlatValue::MakeMap(std::move(raw)));
  if (!s.ok()) {
    logging::PlainLog("[ERR] Error writing fields: " + s.message());
    return nullptr;
  }
  result->attributes = writer.Map();

  if (dynamic) {
    // emplace does not overwrite, so attributes produced through the schema win over raw ones.
    // set_writer_ exists by now because the marker key itself is in the schema, and reading it in
    // the loop ran Init.
    for (const auto& [k, v] : set_writer_->Map()) result->attributes.emplace(k, v);
  }
  if (new_state_) result->ephemeral = new_state_->ephemeral;

  // A map set to nothing leaves no trace in the state.
  for (const auto& [k, s] : schema_) {
    if (!s || s->Type != ValueType::kMap) continue;
    auto it = result->attributes.find(k);
    if (it != result->attributes.end() && it->second.empty()) result->attributes.erase(it);
  }

  // Written after the attributes are replaced, so the object's ID prevails over an "id" value from
  // the schema.
  if (const std::string id = Id(); !id.empty()) result->attributes["id"] = id;
  // Taken from the original state, so the mark is gone after DropStateAndReinit.
  if (state_) result->tainted = state_->tainted;
  return result;
}

// The configuration is read exactly so that removals show. With "a" in the state and nothing
// configured, Old is "a", New stays absent and Changed is true; a merged read would return "a" for
// both.
DiffChangeResult ResourceData::DiffChange(const std::string& key) {
  // ReadChange(key, ReadSource::kState, ReadSource::kConfig | ReadSource::kExact) without
  // the schema lookup and zero value of reads that find nothing: this runs
  // for every field of every element of every collection diffed.
  const FieldAddress address = SplitAddress(key);
  DiffChangeResult out;
  bool unused = false;
  if (auto o = ReadExisting(address, ReadSource::kState, &unused)) out.Old = std::move(*o);
  if (auto n = ReadExisting(address, ReadSource::kConfig | ReadSource::kExact, &out.Computed)) {
    out.New = std::move(*n);
  }
  out.Changed = !(out.Old == out.New);
  return out;
}

// Shortcut for DiffChange on one field of a set element, using results the configuration reader
// has kept. Nullopt means the shortcut has no answer, not that the field is unchanged.
std::optional<DiffChangeResult> ResourceData::DiffSetElementField(const std::string& set,
                                                                 const std::string& code,
                                                                 const std::string& field,
                                                                 const Schema& field_schema) {
  Init();
  if (!config_reader_) return std::nullopt;
  // Two levels of absence: an empty optional means nothing usable was kept, while a null pointer
  // inside it means the configuration has no value for the field, which leaves New absent.
  std::optional<const FieldReadResult*> kept = config_reader_->KeptSetField(set, code, field);
  if (!kept) return std::nullopt;
  // The state is read as DiffChange reads it; without a state reader
  // that level answers nothing.
  DiffChangeResult out;
  if (state_reader_) {
    bool unused = false;
    if (auto o = ReadExisting({set, code, field}, ReadSource::kState, &unused)) {
      out.Old = std::move(*o);
    }
  }
  // What ReadExisting makes of the configuration's answer.
  if (const FieldReadResult* n = *kept) {
    // The kept result belongs to the reader and is const, so its value is copied rather than
    // moved.
    out.Computed = n->Computed;
    if (n->Exists) out.New = n->Value.IsAbsent() ? field_schema.ZeroValue() : n->Value;
  }
  out.Changed = !(out.Old == out.New);
  return out;
}

// Repeated texts are dropped, and the rest stay in the order first added.
void ResourceData::AddWarning(const std::string& text) {
  if (std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end()) {
    warnings_.push_back(text);
  }
}

}  // namespace zv::schema
