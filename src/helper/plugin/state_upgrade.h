// Upgrades of stored resource states to the resource's current schema.
//
// A stored state is a legacy flat attribute map or a JSON object. Both are
// brought to the generic JSON form (helper-layer FlatValues; numbers are
// floats, or integers where they fit 32 bits), run through the resource's
// state upgraders, and stripped of attributes the schema no longer has.
#ifndef ZV_HELPER_PLUGIN_STATE_UPGRADE_H_
#define ZV_HELPER_PLUGIN_STATE_UPGRADE_H_

#include <string_view>
#include <utility>

#include "base/flat_value.h"
#include "base/status.h"
#include "config/valueshim/flatmap.h"
#include "dyn/type.h"
#include "helper/schema/resource.h"

namespace zv::helper_plugin {

struct UpgradedFlatmap {
  FlatValue::Map object;
  int version = 0;  // the version `object` now has
};

// The flat state `m` of version `v`, migrated with the resource's legacy
// MigrateState when it is older than the resource (or than its first state
// upgrader), read against the type of the version it then has.
Result<UpgradedFlatmap> UpgradeFlatmapState(int v, const FlatMap& m,
                                            const schema::Resource& resource,
                                            const schema::Meta& meta);

// Runs every state upgrader whose version is reached, in list order,
// starting at version `v`.
Result<FlatValue::Map> UpgradeJsonState(int v, FlatValue::Map object,
                                                 const schema::Resource& resource,
                                                 const schema::Meta& meta);

// Deletes, in place, every object key that `type` has no attribute for,
// following lists, sets and maps; logs each removal.
void RemoveAttributes(FlatValue& x, const DynType& type);

// A JSON object from outside as a generic JSON object; nesting is bounded.
Result<FlatValue::Map> ParseJSONObject(std::string_view text);

}  // namespace zv::helper_plugin

#endif  // ZV_HELPER_PLUGIN_STATE_UPGRADE_H_
