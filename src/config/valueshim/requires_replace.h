// Which attributes a set of changed flat keys forces to be replaced.
#ifndef ZV_CONFIG_VALUESHIM_REQUIRES_REPLACE_H_
#define ZV_CONFIG_VALUESHIM_REQUIRES_REPLACE_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "base/value_path.h"
#include "dyn/type.h"

namespace zv::valueshim {

// Turns each flat key into a path through the object type `type`, trims it
// to end at its last attribute step (a replacement is always of a whole
// attribute) and drops empty and duplicate paths. The order of the result
// carries no meaning. A key that does not fit the type fails the whole call
// with "[<key>] <reason>".
Result<std::vector<DynPath>> RequiresReplace(const std::vector<std::string>& keys,
                                             const DynType& type);

// Step-by-step equality of two paths (set element steps by value).
bool PathsEqual(const DynPath& a, const DynPath& b);

}  // namespace zv::valueshim

#endif  // ZV_CONFIG_VALUESHIM_REQUIRES_REPLACE_H_
