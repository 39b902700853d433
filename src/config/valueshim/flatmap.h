// Object values to flat attribute maps and back.
//
// A flat map keys every primitive of an object by its dotted path: list,
// set and tuple elements by position ("k.0"), map entries by their key used
// verbatim ("k.x.y" for the key "x.y"), nested object attributes by name
// ("k.a"); a list, set or tuple counts its elements under "k.#" and a map
// under "k.%". Nulls write nothing; unknowns write UnknownSentinel (at "k"
// for a primitive, at the count key for a collection, and attribute by
// attribute for an object).
#ifndef ZV_CONFIG_VALUESHIM_FLATMAP_H_
#define ZV_CONFIG_VALUESHIM_FLATMAP_H_

#include <map>
#include <optional>
#include <string>

#include "base/status.h"
#include "config/valueshim/unknown.h"
#include "dyn/type.h"
#include "dyn/value.h"

namespace zv {

// Dotted flat key -> value text. Ordered, so that all keys below a prefix
// sit next to each other.
using FlatMap = std::map<std::string, std::string>;

namespace valueshim {

// The flat form of an object value; nullopt for a null value. A value whose
// type is not an object type gives an empty map (schemas never produce one).
std::optional<FlatMap> FlatmapValueFromDyn(const DynValue& value);

// Reads `flat` back as a value of the object type `type`; a null `flat`
// gives null of the type. The map may come from the host: every malformed
// entry is an error whose message names the flat key concerned; the walk
// follows `type`, so its depth is that of the type whatever the input.
Result<DynValue> DynValueFromFlatmap(const FlatMap* flat, const DynType& type);
inline Result<DynValue> DynValueFromFlatmap(const FlatMap& flat, const DynType& type) {
  return DynValueFromFlatmap(&flat, type);
}

}  // namespace valueshim
}  // namespace zv

#endif  // ZV_CONFIG_VALUESHIM_FLATMAP_H_
