// ResourceConfig: the configuration of a provider, resource or data source
// in the raw tree form the helper layer reads.
#ifndef ZV_ZORVANE_RESOURCE_CONFIG_H_
#define ZV_ZORVANE_RESOURCE_CONFIG_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/valueshim/config_value.h"
#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::zorvane {

using valueshim::ConfigValue;

// In `raw` and `config` an unknown value is the text UnknownSentinel, a
// list is a list of config values and a block or map is a map. Like the
// other records it belongs to one call at a time and takes no lock.
struct ResourceConfig {
  // Flat paths (without count suffixes) whose configured value is unknown.
  std::vector<std::string> computed_keys;
  // The configuration as received. NewResourceConfigShimmed makes `raw` and
  // `config` hold the same content; the legacy protocol carries both as
  // sent.
  ConfigValue::Map raw;
  ConfigValue::Map config;

  // The value at the dotted path `key` (see LookupConfigPath): in `raw`
  // when IsComputed(key), else in `config`. nullopt when not found.
  std::optional<ConfigValue> Get(std::string_view key) const;
  // The value at `key` in `raw` only.
  std::optional<ConfigValue> GetRaw(std::string_view key) const;
  // Whether the value at `key` in `config` is present, not absent, and
  // holds UnknownSentinel anywhere inside it (map keys included).
  bool IsComputed(std::string_view key) const;

  // Get and IsComputed of one key with a single walk through `config`
  // (a second one through `raw` only when the value is computed).
  struct Lookup {
    std::optional<ConfigValue> value;
    bool computed = false;
  };
  Lookup GetComputed(std::string_view key) const;
  // Whether the value at `key` in `config` is a list or map with no
  // UnknownSentinel anywhere inside it: then IsComputed is false for every
  // key below `key`, which a reader of many elements need not ask one by
  // one.
  bool KnownCollection(std::string_view key) const;

  // A copy that shares nothing with this configuration (configuration
  // trees hold no set references).
  std::shared_ptr<ResourceConfig> DeepCopy() const { return std::make_shared<ResourceConfig>(*this); }

  bool operator==(const ResourceConfig& other) const;
};

// The path lookup of raw configuration. `key` is split at every "."; the
// empty key yields the whole map. A map key that itself contains "." is
// found by joining the remaining parts; "#" on a list yields its length as
// an integer, or UnknownSentinel when an element is unknown; list indexes
// accept C-style base prefixes. A path that continues into a number or
// bool is not found (and logged: shimmed configuration never holds one).
std::optional<ConfigValue> LookupConfigPath(const ConfigValue::Map& root, std::string_view key);

// The configuration of `value` (an object of `block`'s implied type) with
// its computed keys. A value whose type is not an object type is a
// programming error and ends the process.
std::shared_ptr<ResourceConfig> NewResourceConfigShimmed(const DynValue& value,
                                                         const configschema::Block& block);

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_RESOURCE_CONFIG_H_
