// ResourceData: the accessor that resource and provider hooks work with.
//
// For one resource instance and one call it sees the prior state, the
// configuration and the planned diff merged through the levels "state",
// "config", "diff" and "set", and collects what the hook sets. At the end
// of the call the layer takes the resulting InstanceState with State().
// Nothing is read or built before the first read or write (the lazy
// initialisation). An accessor is used by one call at a time; it is held
// through a shared_ptr and is neither copied nor moved (its readers point
// into it).
#ifndef ZV_HELPER_SCHEMA_RESOURCE_DATA_H_
#define ZV_HELPER_SCHEMA_RESOURCE_DATA_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "helper/schema/duration.h"
#include "helper/schema/field_reader.h"
#include "helper/schema/field_writer.h"
#include "helper/schema/multi_level_field_reader.h"
#include "helper/schema/options.h"
#include "helper/schema/resource_differ.h"
#include "helper/schema/timeout.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"

namespace zv::schema {

class ConfigFieldReader;

// Read levels as bits; ReadSource::kExact reads the named level alone.
enum class ReadSource : int {
  kState = 1,
  kConfig = 2,
  kDiff = 4,
  kSet = 8,
  kLevelMask = 15,
  kExact = 16,
};
// Levels combine as bits: kConfig | kExact reads the configuration alone.
constexpr ReadSource operator|(ReadSource a, ReadSource b) {
  return static_cast<ReadSource>(static_cast<int>(a) | static_cast<int>(b));
}
// The bits of `s` that are also in `mask`.
constexpr int CommonBits(ReadSource s, ReadSource mask) {
  return static_cast<int>(s) & static_cast<int>(mask);
}
// The name ("getSourceState", ...) or "getSource(<decimal>)".
std::string ToString(ReadSource s);

struct CompletedRead {
  FlatValue Value;           // the schema's zero value when nothing was found
  FlatValue ValueProcessed;  // see FieldReadResult
  bool Computed = false;
  bool Exists = false;
  std::shared_ptr<const ::zv::schema::Schema> Schema;  // the last schema, or null
};

class ResourceData : public ResourceDiffer {
 public:
  // The accessor over (state, diff) that hooks receive; either may be
  // null. `options` are the provider's (their PanicOnError makes Set
  // errors fatal). Never fails.
  static std::shared_ptr<ResourceData> FromStateAndDiff(
      const SchemaMap& schema, std::shared_ptr<const zorvane::InstanceState> state,
      std::shared_ptr<const zorvane::InstanceDiff> diff, const Options& options = {});
  // The accessor the diff computation reads through: prior state (may be
  // null) and configuration, no diff. Same options.
  static std::shared_ptr<ResourceData> FromStateAndConfig(
      const SchemaMap& schema, std::shared_ptr<const zorvane::InstanceState> state,
      std::shared_ptr<const zorvane::ResourceConfig> config, const Options& options = {});

  ResourceData(const ResourceData&) = delete;
  ResourceData& operator=(const ResourceData&) = delete;

  // --- Operations for hooks.
  FlatValue Get(const std::string& key) override;
  std::pair<FlatValue, bool> GetOk(const std::string& key) override;
  // (value, set): like GetOk without the zero-value test.
  std::pair<FlatValue, bool> GetOkExists(const std::string& key);
  std::pair<FlatValue, FlatValue> GetChange(const std::string& key) override;
  bool HasChange(const std::string& key) override;
  // Writes `value` at `key` (split at "."). Errors are returned, or fatal
  // with the PanicOnError option.
  Status Set(const std::string& key, const FlatValue& value);

  std::string Id() override;
  void SetId(const std::string& id);
  std::map<std::string, std::string> ConnInfo();
  void SetConnInfo(std::map<std::string, std::string> info);
  void SetType(const std::string& type);

  // Partial-state mode: while on, State() keeps the prior value of every
  // top-level attribute not named by SetPartial.
  void Partial(bool on);
  void SetPartial(const std::string& key);

  void MarkNewResource() { is_new_ = true; }
  bool IsNewResource() const { return is_new_; }

  // The timeout of "create", "read", "update", "delete" (any case) or of
  // anything else (the default); 20 minutes when none is declared.
  Duration Timeout(const std::string& key) const;

  // The resulting state; null when the ID is empty (or writing the
  // attributes failed, which is logged).
  std::shared_ptr<zorvane::InstanceState> State();

  // Stores a raw string under a flat key, without schema checks.
  void UnsafeSetFieldRaw(const std::string& flat_key, const std::string& value);

  // --- For the layer's operations.
  void SetTimeouts(std::optional<ResourceTimeout> timeouts) { timeouts_ = std::move(timeouts); }
  const std::optional<ResourceTimeout>& Timeouts() const { return timeouts_; }
  // The cancellation of the call this accessor serves, for the hooks to hand
  // to every slow request they make; null when nothing cancels the call.
  // The layer sets it; the Cancellation outlives the call.
  void SetCallCancellation(const Cancellation* cancel) { cancel_ = cancel; }
  const Cancellation* CallCancellation() const { return cancel_; }
  // Meta values copied into the resulting state.
  void SetMeta(zorvane::MetaMap meta) { meta_ = std::move(meta); }
  // Warnings a hook leaves for the user (a text sent twice is kept once);
  // the layer returns them beside the state, whatever the hook's outcome.
  void AddWarning(const std::string& text);
  const std::vector<std::string>& Warnings() const { return warnings_; }

  // The diff's read: old from the prior state, new from the configuration
  // alone; never customised.
  DiffChangeResult DiffChange(const std::string& key) override;
  // DiffChange(set + "." + code + "." + field) for a primitive field
  // (declared by `field_schema`) of an object element of the top-level set
  // `set`, answered from what the set's own read of the configuration kept;
  // nullopt when that read kept nothing for it (the caller asks DiffChange).
  std::optional<DiffChangeResult> DiffSetElementField(const std::string& set,
                                                      const std::string& code,
                                                      const std::string& field,
                                                      const Schema& field_schema);
  ResourceData* AsResourceData() override { return this; }
  Status ReadError() const override { return read_error_; }
  // Drops the prior state and initialises again, so that every value reads
  // as if the object did not exist (the replacement pass of the diff).
  void DropStateAndReinit();

  CompletedRead Read(const FieldAddress& address, ReadSource source);
  CompletedRead ReadKey(const std::string& key, ReadSource source);
  std::pair<CompletedRead, CompletedRead> ReadChange(const std::string& key,
                                                     ReadSource old_source,
                                                     ReadSource new_source);

 private:
  // The reader's answer at `address` from the levels `source` names.
  Result<FieldReadResult> ReadLevels(const FieldAddress& address, ReadSource source);
  // Read's Value at `address` when the read found one, else nullopt (a
  // failure is recorded as Read records it); `*computed` is the read's flag.
  std::optional<FlatValue> ReadExisting(const FieldAddress& address, ReadSource source,
                                        bool* computed);

  ResourceData(const SchemaMap& schema, std::shared_ptr<const zorvane::InstanceState> state,
               std::shared_ptr<const zorvane::ResourceConfig> config,
               std::shared_ptr<const zorvane::InstanceDiff> diff, const Options& options);
  void Init();

  SchemaMap schema_;
  Options options_;
  std::shared_ptr<const zorvane::ResourceConfig> config_;
  std::shared_ptr<const zorvane::InstanceState> state_;
  std::shared_ptr<const zorvane::InstanceDiff> diff_;
  zorvane::MetaMap meta_;
  std::optional<ResourceTimeout> timeouts_;
  const Cancellation* cancel_ = nullptr;
  std::unique_ptr<MultiLevelFieldReader> multi_reader_;
  // The readers of the levels "state" (null when the state has no
  // attributes) and "config" (null without configuration).
  std::shared_ptr<FieldReader> state_reader_;
  std::shared_ptr<ConfigFieldReader> config_reader_;
  std::unique_ptr<MapFieldWriter> set_writer_;
  std::shared_ptr<zorvane::InstanceState> new_state_;
  bool partial_ = false;
  std::optional<std::set<std::string>> partial_map_;
  bool initialised_ = false;  // the once-flag: one call at a time, no lock
  bool is_new_ = false;
  Status read_error_;  // the first reader failure
  std::vector<std::string> warnings_;
};

// Completes a reader's answer at `address`: the schema of the address and,
// for an absent value, that schema's zero value. A failed read is logged,
// kept in `*first_error` (when it holds no failure yet) and answers as
// nothing found.
CompletedRead CompleteRead(const FieldAddress& address, const SchemaMap& schema,
                       Result<FieldReadResult> read, Status* first_error);
// Set, not computed and not the zero value of its schema's type.
bool IsSetNonZero(const CompletedRead& r);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_RESOURCE_DATA_H_
