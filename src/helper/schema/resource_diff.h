// ResourceDiff: what a CustomizeDiff hook works with.
//
// A read view of state, configuration and the diff being built (levels
// "state", "config", "diff", "newDiff"), through which the hook may give
// computed attributes a new planned value, mark them unknown, drop parts
// of the diff or force replacement. The diff computation then re-diffs
// UpdatedKeys() with schema() -- a private deep copy of the resource's
// schema map on which ForceNew may have been set -- reading through this
// same object. Used by one call at a time.
#ifndef ZV_HELPER_SCHEMA_RESOURCE_DIFF_H_
#define ZV_HELPER_SCHEMA_RESOURCE_DIFF_H_

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "helper/schema/diff_field_reader.h"
#include "helper/schema/field_writer.h"
#include "helper/schema/multi_level_field_reader.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/resource_differ.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"

namespace zv::schema {

// A copy of `m` sharing no Schema or Resource record with it (nested
// element resources are copied too), so that flags can be changed on it.
SchemaMap DeepCopySchemaMap(const SchemaMap& m);

// True when `child` (split at ".") starts with all parts of `parent`.
bool IsChildAddrOf(const std::string& child, const std::string& parent);

class ResourceDiff : public ResourceDiffer {
 public:
  // `schema` is deep-copied; `diff` is the diff being built (entries are
  // deleted from it by Clear). Config and state may be null; the
  // configuration is read as `options` say.
  static std::unique_ptr<ResourceDiff> New(const SchemaMap& schema,
                                           std::shared_ptr<const zorvane::ResourceConfig> config,
                                           std::shared_ptr<const zorvane::InstanceState> state,
                                           std::shared_ptr<zorvane::InstanceDiff> diff,
                                           const Options& options = {});
  ~ResourceDiff() override;
  ResourceDiff(const ResourceDiff&) = delete;
  ResourceDiff& operator=(const ResourceDiff&) = delete;

  FlatValue Get(const std::string& key) override;
  std::pair<FlatValue, FlatValue> GetChange(const std::string& key) override;
  std::pair<FlatValue, bool> GetOk(const std::string& key) override;
  std::pair<FlatValue, bool> GetOkExists(const std::string& key);
  bool HasChange(const std::string& key) override;
  // The new value is known (not computed).
  bool NewValueKnown(const std::string& key);
  // The prior state's ID; empty without a state.
  std::string Id() override;

  // Only for top-level Computed attributes.
  Status SetNew(const std::string& key, const FlatValue& value);
  Status SetNewComputed(const std::string& key);
  // Deletes every diff entry whose flat key begins with `key` (a plain
  // string prefix); `key` may be nested but must name a Computed attribute.
  Status Clear(const std::string& key);
  // Marks the top-level attribute of `key` for replacement; `key` must
  // have a change.
  Status ForceNew(const std::string& key);
  std::vector<std::string> GetChangedKeysPrefix(const std::string& prefix) const;
  // The keys given to SetNew/SetNewComputed, then the forced-new ones not
  // already listed.
  std::vector<std::string> UpdatedKeys() const;

  DiffChangeResult DiffChange(const std::string& key) override;
  Status ReadError() const override { return read_error_; }

  // The private schema copy, for the re-diff.
  const SchemaMap& schema() const { return schema_; }

 private:
  class NewValueWriter;
  class NewValueReader;

  ResourceDiff() = default;
  Status CheckKey(const std::string& key, const std::string& caller, bool nested) const;
  Status ClearUnchecked(const std::string& key);
  CompletedRead Read(const FieldAddress& address, const std::string& level);
  CompletedRead ReadExact(const FieldAddress& address, const std::string& level);
  // (old, new, customised).
  std::tuple<CompletedRead, CompletedRead, bool> ReadChange(const std::string& key);

  SchemaMap schema_;
  Options options_;
  std::shared_ptr<const zorvane::ResourceConfig> config_;
  std::shared_ptr<const zorvane::InstanceState> state_;
  std::shared_ptr<zorvane::InstanceDiff> diff_;
  std::unique_ptr<MultiLevelFieldReader> multi_reader_;
  // The "diff" level, told to forget what it read when Clear changes the
  // diff; null without a diff.
  std::shared_ptr<DiffFieldReader> diff_reader_;
  std::unique_ptr<NewValueWriter> new_writer_;
  std::set<std::string> updated_keys_;
  std::set<std::string> forced_new_keys_;
  Status read_error_;  // the first reader failure
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_RESOURCE_DIFF_H_
