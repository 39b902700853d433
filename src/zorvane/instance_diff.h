// InstanceDiff: the planned change of one resource instance, made of one
// ResourceAttrDiff per flat attribute key that changes.
#ifndef ZV_ZORVANE_INSTANCE_DIFF_H_
#define ZV_ZORVANE_INSTANCE_DIFF_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/status.h"
#include "config/valueshim/flatmap.h"
#include "configschema/block.h"
#include "zorvane/meta.h"

namespace zv::zorvane {

// An attribute-kind tag. Nothing in this system sets it; it stays 0.
using DiffAttrType = uint8_t;

// One attribute's change.
struct ResourceAttrDiff {
  std::string old_value;     // the value the change expects to find ("Old")
  std::string new_value;     // the value after the change ("New")
  bool new_computed = false;  // the new value is unknown until apply
  bool new_removed = false;   // the attribute is removed
  // The configured form beside new_value (before a StateFunc ran); absent
  // when there is none.
  FlatValue new_extra;
  bool requires_new = false;  // the change forces a replacement
  bool sensitive = false;     // the value is secret and is not shown
  DiffAttrType type = 0;

  // True when old equals new and neither flag says computed or removed.
  bool Empty() const {
    return old_value == new_value && !new_computed && !new_removed;
  }
  bool operator==(const ResourceAttrDiff&) const = default;
};

using AttrDiffMap = std::map<std::string, ResourceAttrDiff>;

// A batch of attribute changes being built: entries to set and keys to
// remove, each key in at most one of the two; the last Put of a key wins.
// Not safe for concurrent use.
struct AttrChanges {
  AttrDiffMap entries;
  std::set<std::string> removed;

  // Records `e` under `key`, or the key's removal when `e` is nullopt. A
  // key greater than every entry goes at the end without a search.
  void Put(const std::string& key, std::optional<ResourceAttrDiff> e);
  // Puts every change of `other` (its entries' nodes move over where their
  // keys are new), leaving `other` empty.
  void Merge(AttrChanges&& other);
};

// The planned flat state, or the part of it built before a conflict.
struct ApplyResult {
  FlatMap attributes;
  Status status;
};

// Like InstanceState, a plain record, not thread-safe: a diff belongs to
// the one call building or applying it, which may use the fields directly
// or through the accessors below. Where one is shared between threads it is
// shared immutable (const, std::shared_ptr<const InstanceDiff>): concurrent
// reads and copies are safe, a write is not.
struct InstanceDiff {

  AttrDiffMap attributes;
  bool destroy = false;          // the instance is to be destroyed
  bool destroy_deposed = false;  // a deposed object is to be destroyed
  bool destroy_tainted = false;  // tainted: destroy and recreate
  MetaMap meta;                  // travels with the plan (timeouts)

  std::shared_ptr<InstanceDiff> DeepCopy() const;

  // No destroy flag set and no attribute entries.
  bool Empty() const;
  // destroy_tainted, or any entry requires a new instance.
  bool RequiresNew() const;

  bool GetDestroy() const;
  void SetDestroy(bool b);
  bool GetDestroyDeposed() const;
  void SetDestroyDeposed(bool b);
  bool GetDestroyTainted() const;
  void SetTainted(bool b);  // sets destroy_tainted

  std::optional<ResourceAttrDiff> GetAttribute(const std::string& key) const;
  void SetAttribute(const std::string& key, ResourceAttrDiff entry);
  void DelAttribute(const std::string& key);
  // SetAttribute for every entry of `changes` and DelAttribute for every
  // key it removes. The entries' nodes move over whole where their keys
  // are new (no allocation, no key copy); the others replace entries.
  void SetAttributes(AttrChanges&& changes);
  size_t GetAttributesLen() const;
  AttrDiffMap CopyAttributes() const;

  // The planned flat state: `prior` with this diff applied, attribute by
  // attribute and block by block as `block` describes the resource. Any
  // destroy flag gives an empty map. A diff entry whose expected old value
  // contradicts the prior value ends the walk with "diff apply conflict
  // for ..." and the part of the result built so far.
  ApplyResult Apply(const FlatMap& prior, const configschema::Block& block) const;
};

// Null-safe forms: a null diff is empty, requires nothing new, copies to
// null.
bool DiffEmpty(const InstanceDiff* diff);
bool DiffRequiresNew(const InstanceDiff* diff);
std::shared_ptr<InstanceDiff> DeepCopy(const InstanceDiff* diff);

// The number of distinct elements that `flat` holds below the count key
// `count_key` ("<prefix>.#" or "<prefix>.%"), as decimal text. Exposed for
// the helper layer's own recounts.
std::string CountFlatmapContainerValues(const std::string& count_key, const FlatMap& flat);

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_INSTANCE_DIFF_H_
