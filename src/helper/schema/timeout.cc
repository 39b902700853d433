/*
 * Works out the operation timeouts of a resource and carries them in the metadata of a diff or
 * state. ConfigDecode starts from the resource's declared timeouts and lets the first configured
 * block override them. The encoders store the result as integer counts under kTimeoutKey, and the
 * decoders read them back through DefaultTimeout. Decoding touches only the fields that have a
 * stored entry; the others keep what the object held before.
 */
#include "helper/schema/timeout.h"

#include <cmath>
#include <string>

#include "config/valueshim/unknown.h"
#include "dyn/text.h"
#include "helper/schema/resource.h"
#include "logging/plain.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"
#include "zorvane/meta_json.h"
#include "zorvane/resource_config.h"

namespace zv::schema {
namespace {

using zorvane::MetaMap;

// MetaDecode dereferences FieldOf for each of these keys without a null check, so a key added here
// needs its field there too.
constexpr const char* kTimeoutKeys[] = {kTimeoutCreate, kTimeoutRead, kTimeoutUpdate,
                                        kTimeoutDelete, kTimeoutDefault};

// The field of `t` named by one of the five keys; null for other keys.
std::optional<Duration>* FieldOf(ResourceTimeout& t, const std::string& key) {
  if (key == kTimeoutCreate) return &t.Create;
  if (key == kTimeoutRead) return &t.Read;
  if (key == kTimeoutUpdate) return &t.Update;
  if (key == kTimeoutDelete) return &t.Delete;
  if (key == kTimeoutDefault) return &t.Default;
  return nullptr;
}

bool IsUnknown(const FlatValue& v) { return v.IsString() && IsUnknownSentinel(v.AsString()); }

// The maps of a "timeouts" block, or nothing when the block is not known
// yet (`known` false).
Status TimeoutBlocks(const FlatValue& raw, std::vector<const FlatValue::Map*>& blocks,
                     bool& known) {
  // The pointers collected here refer into `raw`, so they are usable only while it lives and stays
  // unchanged.
  known = true;
  if (raw.IsMap()) {
    blocks.push_back(&raw.AsMap());
    return Status::Ok();
  }
  if (raw.IsString()) {
    if (IsUnknownSentinel(raw.AsString())) {
      known = false;
      return Status::Ok();
    }
    logging::PlainLog("[ERROR] Invalid timeout value: " + QuoteText(raw.AsString()));
    return Status::Error("Invalid Timeout value found");
  }
  if (raw.IsList()) {
    for (const FlatValue& e : raw.AsList()) {
      if (e.IsMap()) {
        blocks.push_back(&e.AsMap());
      } else if (IsUnknown(e)) {
        // An unknown block element: the declared defaults apply for now.
        known = false;
        return Status::Ok();
      } else {
        // Leaves fewer blocks than elements, which the size check below turns into the structure
        // error.
        break;
      }
    }
    // An empty list passes with no blocks, and the caller then keeps the declared timeouts. A map
    // followed by a number gives one block for two elements and fails.
    if (blocks.size() == raw.AsList().size()) return Status::Ok();
  }
  logging::PlainLog("[ERROR] Invalid timeout structure: " + DebugString(raw));
  return Status::Error("Invalid Timeout structure found");
}

Status DecodeEntry(ResourceTimeout& t, const std::string& key, const FlatValue& value) {
  std::optional<Duration>* field = FieldOf(t, key);
  if (field == nullptr) {
    return Status::Error("Unsupported Timeout configuration key found (" + key + ")");
  }
  // Comes after the key check, so a null under an unsupported key is still an error.
  if (value.IsAbsent()) return Status::Ok();  // a null entry configures nothing
  if (!value.IsString()) {
    return Status::Error("Error parsing " + QuoteText(key) +
                         " timeout: a duration text is required, got " + DebugString(value));
  }
  Result<Duration> d = ParseDuration(value.AsString());
  if (!d.ok()) {
    return Status::Error("Error parsing " + QuoteText(key) + " timeout: " + d.status().message());
  }
  // The field holds a value only if the resource declared that timeout, so configuration can
  // change a declared timeout but not introduce one. A malformed duration is reported before this.
  if (!field->has_value()) return Status::Error("Timeout Key (" + key + ") is not supported");
  *field = *d;
  return Status::Ok();
}

Status MetaEncode(const ResourceTimeout& t, MetaMap* meta) {
  const std::pair<const char*, const std::optional<Duration>*> operations[] = {
      {kTimeoutCreate, &t.Create},
      {kTimeoutRead, &t.Read},
      {kTimeoutUpdate, &t.Update},
      {kTimeoutDelete, &t.Delete},
  };
  FlatValue encoded = FlatValue::MakeMap({});
  FlatValue::Map& m = encoded.MutableMap();
  for (const auto& [key, field] : operations) {
    if (field->has_value()) m[key] = FlatValue::Int((*field)->count());
  }
  // With Create at 5 and Default at 9, the create entry stays 5 while read, update, delete and the
  // default entry itself become 9. Decoding such metadata therefore fills all five fields.
  if (t.Default) {
    // emplace leaves the operations that have their own value alone.
    for (const char* key : kTimeoutKeys) m.emplace(key, FlatValue::Int(t.Default->count()));
  }
  // Tested before the null check: having nothing to store succeeds even without a place to store
  // it.
  if (m.empty()) return Status::Ok();
  if (meta == nullptr) return Status::Error("Error matching type for Diff Encode");
  (*meta)[kTimeoutKey] = std::move(encoded);
  return Status::Ok();
}

Status MetaDecode(ResourceTimeout& t, const MetaMap* meta) {
  // A missing container is an error, while a container without the timeouts entry leaves `t` as it
  // is.
  if (meta == nullptr) return Status::Error("Unknown or unsupported type in metaDecode: nil");
  auto it = meta->find(kTimeoutKey);
  if (it == meta->end()) return Status::Ok();
  // The host hands private data back to us; a mangled entry is its error.
  if (!it->second.IsMap()) {
    return Status::Error("Invalid timeouts meta entry: " + zorvane::FlatValueToJson(it->second));
  }
  for (const char* key : kTimeoutKeys) {
    auto entry = it->second.AsMap().find(key);
    // An entry that is not a usable number becomes a zero duration with a logged warning; it does
    // not fail the decode.
    if (entry != it->second.AsMap().end()) *FieldOf(t, key) = DefaultTimeout(entry->second);
  }
  return Status::Ok();
}

}  // namespace

// Whatever the object held is discarded first. On an error the declared timeouts, and the entries
// applied before the failing one, remain in place.
Status ResourceTimeout::ConfigDecode(const Resource& resource,
                                     const zorvane::ResourceConfig& config) {
  *this = resource.Timeouts.value_or(ResourceTimeout{});
  auto it = config.config.find(kTimeoutsConfigKey);
  if (it == config.config.end() || it->second.IsAbsent()) return Status::Ok();
  std::vector<const FlatValue::Map*> blocks;
  bool known = true;
  ZV_RETURN_IF_ERROR(TimeoutBlocks(it->second, blocks, known));
  // An unknown element after a known block also ends here, so that block is not applied either.
  if (!known || blocks.empty()) return Status::Ok();
  // Only one "timeouts" block is supported; later ones are ignored.
  for (const auto& [key, value] : *blocks.front()) {
    ZV_RETURN_IF_ERROR(DecodeEntry(*this, key, value));
  }
  return Status::Ok();
}

Status ResourceTimeout::DiffEncode(zorvane::InstanceDiff* diff) const {
  // A null diff is passed on as null metadata, which fails only when there is a timeout to write.
  return MetaEncode(*this, diff ? &diff->meta : nullptr);
}

Status ResourceTimeout::StateEncode(zorvane::InstanceState* state) const {
  return MetaEncode(*this, state ? &state->meta : nullptr);
}

Status ResourceTimeout::DiffDecode(const zorvane::InstanceDiff* diff) {
  return MetaDecode(*this, diff ? &diff->meta : nullptr);
}

Status ResourceTimeout::StateDecode(const zorvane::InstanceState* state) {
  return MetaDecode(*this, state ? &state->meta : nullptr);
}

Duration DefaultTimeout(const FlatValue& value) {
  if (value.IsInt()) return Duration(value.AsInt());
  if (value.IsFloat()) {
    // Drops the fraction toward zero, so 1.9 gives 1 and -1.9 gives -1. NaN fails both comparisons
    // below and ends in the warning, as do values out of range, whose cast would be undefined.
    double d = std::trunc(value.AsFloat());
    // Only values inside the 64-bit range convert; 2^63 itself does not.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      return Duration(static_cast<int64_t>(d));
    }
  }
  logging::PlainLog("[WARN] Unknown type in DefaultTimeout: " + zorvane::FlatValueToJson(value));
  return Duration(0);
}

}  // namespace zv::schema
