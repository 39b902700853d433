// Diff computation: the flat InstanceDiff between a resource's prior state
// and its configuration, attribute by attribute.
//
// Each entry records, for one flat key that changes, the old and new
// strings and the flags new-computed, new-removed, requires-new and
// sensitive. Count keys (k.# of lists and sets, k.% of maps) are diffed as
// integer attributes with the collection's Computed and ForceNew. Values are
// read through a ResourceDiffer: the ResourceData accessor for the first
// pass, the ResourceDiff of a CustomizeDiff hook for the keys it touched.
#ifndef ZV_HELPER_SCHEMA_DIFF_H_
#define ZV_HELPER_SCHEMA_DIFF_H_

#include <memory>
#include <string>

#include "base/status.h"
#include "dyn/value.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_differ.h"
#include "helper/schema/schema.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"
#include "zorvane/resource_provider.h"

namespace zv::schema {

// The diff of `m` between `state` (null: no object yet) and `config`.
// `customize` (may be empty) runs after the first pass unless the state is
// tainted; the keys it updates are diffed again through its ResourceDiff.
// With `handle_requires_new` a diff that requires replacement is computed
// again as for a new object, keeping the prior values as Old and
// RequiresNew only where the first pass set it. An empty diff is null. The
// first error ends the computation and no diff is returned. The accessor
// reading the configuration follows `options`.
zorvane::DiffResult Diff(const SchemaMap& m, std::shared_ptr<zorvane::InstanceState> state,
                         std::shared_ptr<zorvane::ResourceConfig> config,
                         const CustomizeDiffFunc& customize, const Meta& meta,
                         bool handle_requires_new, const Options& options = {});

// One attribute `k` declared by `schema`, read through `differ`, written
// into `target`. With `all` unchanged values are recorded too (set elements
// are always described whole). Suppressed changes are dropped (or, with
// `all`, recorded as no change) when `differ` is a ResourceData.
Status DiffAttribute(const std::string& k, const Schema& schema, zorvane::InstanceDiff& target,
            ResourceDiffer& differ, bool all);

// The diff the apply step works from: between the prior and the planned
// value of `resource` (objects of its published schema's implied type),
// unknowns dropped from the configuration, no meta, replacement handling
// off.
zorvane::DiffResult DiffFromValues(const DynValue& prior, const DynValue& planned,
                                   const Resource& resource, const CustomizeDiffFunc& customize);

// Deletes every UnknownSentinel string from `m`, in nested maps and in maps
// that are list elements; sentinels that are direct list elements stay.
void RemoveConfigUnknowns(FlatValue::Map& m);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_DIFF_H_
