// ResourceDiffer: the read view the diff computation works through. The
// accessor ResourceData serves the first pass; ResourceDiff serves the
// re-diff of attributes that a CustomizeDiff hook touched.
#ifndef ZV_HELPER_SCHEMA_RESOURCE_DIFFER_H_
#define ZV_HELPER_SCHEMA_RESOURCE_DIFFER_H_

#include <string>
#include <utility>

#include "base/flat_value.h"
#include "base/status.h"

namespace zv::schema {

class ResourceData;

// One attribute as the diff sees it.
struct DiffChangeResult {
  FlatValue Old;        // absent when the attribute had no value
  FlatValue New;        // absent when it gets none
  bool Changed = false;  // Old and New differ (deep equality)
  bool Computed = false;    // New is not known yet
  bool Customized = false;  // New was set by the CustomizeDiff hook
};

class ResourceDiffer {
 public:
  virtual ~ResourceDiffer() = default;

  virtual DiffChangeResult DiffChange(const std::string& key) = 0;
  virtual FlatValue Get(const std::string& key) = 0;
  // (old value, new value).
  virtual std::pair<FlatValue, FlatValue> GetChange(const std::string& key) = 0;
  // (value, set and not the zero value).
  virtual std::pair<FlatValue, bool> GetOk(const std::string& key) = 0;
  virtual bool HasChange(const std::string& key) = 0;
  virtual std::string Id() = 0;

  // The first failure met while reading (a value that does not parse as
  // its schema's type, a failing default). Reads that fail answer as if
  // nothing were set, so callers that must not act on such an answer
  // check this once they are done.
  virtual Status ReadError() const = 0;

  // The accessor itself when this differ is a ResourceData (suppress
  // functions receive it), else null.
  virtual ResourceData* AsResourceData() { return nullptr; }
};

// The outcome of a step that read through `d`: `step` when it failed, else
// the first read failure `d` recorded, since a value that did not read
// answered as unset and what was done with it cannot be trusted.
inline Status WithReadError(Status step, const ResourceDiffer& d) {
  if (!step.ok()) return step;
  return d.ReadError();
}

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_RESOURCE_DIFFER_H_
