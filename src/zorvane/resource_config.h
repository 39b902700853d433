// ResourceConfig: the configuration of a provider, resource or data source
// in the raw tree form the helper layer reads.
#ifndef ZV_ZORVANE_RESOURCE_CONFIG_H_
#define ZV_ZORVANE_RESOURCE_CONFIG_H_

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/valueshim/config_value.h"
#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::zorvane {

using valueshim::ConfigValue;

// A configuration tree (a ConfigValue::Map) that its copies share until one
// of them is written: a shimmed configuration holds one tree as both its
// raw and its processed form, which spares copying every element of a
// large one. It reads as a const map; any non-const access (binding it to
// a non-const map reference, operator[]) first takes a copy of its own when
// another holder shares the tree. Like the records it belongs to one call
// at a time: copies may be read on several threads, written on none while
// another thread copies from the same tree.
class SharedConfigTree {
 public:
  using Map = ConfigValue::Map;

  SharedConfigTree() = default;
  SharedConfigTree(Map map);  // NOLINT: assigned and built as a map
  SharedConfigTree(std::initializer_list<Map::value_type> entries) : SharedConfigTree(Map(entries)) {}

  const Map& map() const { return tree_ ? *tree_ : Empty(); }
  operator const Map&() const { return map(); }  // NOLINT: reads as a map
  // The tree for writing, unshared first.
  Map& Mutable();
  // Only a non-const map reference (a writer) takes this conversion: a
  // const one reads through the one above without unsharing.
  template <typename M, std::enable_if_t<std::is_same_v<M, Map>, int> = 0>
  operator M&() {  // NOLINT: written as a map
    return Mutable();
  }

  size_t size() const { return map().size(); }
  bool empty() const { return map().empty(); }
  size_t count(const std::string& key) const { return map().count(key); }
  Map::const_iterator find(const std::string& key) const { return map().find(key); }
  const ConfigValue& at(const std::string& key) const { return map().at(key); }
  Map::const_iterator begin() const { return map().begin(); }
  Map::const_iterator end() const { return map().end(); }
  ConfigValue& operator[](const std::string& key) { return Mutable()[key]; }

  // A tree that shares nothing with this one.
  SharedConfigTree Unshared() const;
  // Whether both hold the one tree (then they are equal).
  bool SharesWith(const SharedConfigTree& other) const { return tree_ == other.tree_; }

  friend bool operator==(const SharedConfigTree& a, const SharedConfigTree& b) {
    return a.SharesWith(b) || a.map() == b.map();
  }
  friend bool operator==(const SharedConfigTree& a, const Map& b) { return a.map() == b; }

 private:
  static const Map& Empty();
  std::shared_ptr<Map> tree_;  // null: the empty tree
};

// In `raw` and `config` an unknown value is the text UnknownSentinel, a
// list is a list of config values and a block or map is a map. Like the
// other records it belongs to one call at a time and takes no lock.
struct ResourceConfig {
  // Flat paths (without count suffixes) whose configured value is unknown.
  std::vector<std::string> computed_keys;
  // The configuration as received. NewResourceConfigShimmed makes `raw` and
  // `config` share one tree (until either is written); the legacy protocol
  // carries both as sent.
  SharedConfigTree raw;
  SharedConfigTree config;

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
  // trees hold no set references); its `raw` and `config` share one tree
  // when these do.
  std::shared_ptr<ResourceConfig> DeepCopy() const;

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
