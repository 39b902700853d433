// Values to legacy configuration trees and back.
//
// A legacy configuration tree ("config value") is a FlatValue that holds
// only: absent (null), text, integer, float, bool, list and map. The
// text UnknownSentinel stands for an unknown value.
#ifndef ZV_CONFIG_VALUESHIM_CONFIG_VALUE_H_
#define ZV_CONFIG_VALUESHIM_CONFIG_VALUE_H_

#include <cstdint>
#include <optional>

#include "base/flat_value.h"
#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::valueshim {

using ConfigValue = FlatValue;

// The configuration of a block: attribute name or nested block type name ->
// config value. Null attributes, null nested blocks and empty list, set and
// map nestings are left out; an unknown nested block (or element of one) is
// UnknownSentinel. nullopt for a null (or wholly unknown) value.
std::optional<ConfigValue::Map> ConfigValueFromDynBlock(const DynValue& value,
                                                        const configschema::Block& block);

// Unknown -> UnknownSentinel; null -> absent; an exact integer within the
// signed 32-bit range -> integer, any other number -> the nearest double;
// lists, sets and tuples -> lists (null elements kept as absent); maps and
// objects -> maps (absent entries left out).
ConfigValue ConfigValueFromDyn(const DynValue& value);

// An integer as a configuration tree holds it: within the signed 32-bit
// range (the width of the schema's integers) an integer, beyond it the
// nearest double.
ConfigValue ConfigValueFromInteger(int64_t i);

// Absent -> null of the dynamic type; UnknownSentinel -> unknown of the
// dynamic type; a list -> a tuple; a map -> an object; texts are NFC
// normalised. A NaN float, and a set reference (never part of a
// configuration tree), give null of the dynamic type.
DynValue DynValueFromConfigValue(const ConfigValue& value);

}  // namespace zv::valueshim

#endif  // ZV_CONFIG_VALUESHIM_CONFIG_VALUE_H_
