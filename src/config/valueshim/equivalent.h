// ValuesSDKEquivalent: whether two values are the same as far as the flat
// state of the helper layer can tell.
#ifndef ZV_CONFIG_VALUESHIM_EQUIVALENT_H_
#define ZV_CONFIG_VALUESHIM_EQUIVALENT_H_

#include <optional>

#include "dyn/value.h"

namespace zv::valueshim {

// nullopt is the placeholder "no value at all" (not even a typed null).
// Beyond exact equality: any two unknowns are equivalent; null and every
// zero value (empty collections, objects and tuples, "", 0, false) are
// equivalent to each other; collections compare element by element (sets
// by mutual containment); two numbers that are not both integers are
// equivalent when they round to the same double. The flat state keeps
// numbers as text and collections without their nulls, so these
// differences cannot survive a round trip through it.
bool ValuesSDKEquivalent(const std::optional<DynValue>& a, const std::optional<DynValue>& b);

}  // namespace zv::valueshim

#endif  // ZV_CONFIG_VALUESHIM_EQUIVALENT_H_
