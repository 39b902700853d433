// ResourceTimeout: how long each operation of a resource may take.
//
// A resource's Timeouts field holds the declared defaults; a field present
// there declares that the operation supports a timeout. Configuration may
// override them in a nested "timeouts" block. The record travels through
// planning and apply in the meta maps of InstanceDiff and InstanceState,
// under TimeoutKey, as a map from the five keys to nanoseconds.
#ifndef ZV_HELPER_SCHEMA_TIMEOUT_H_
#define ZV_HELPER_SCHEMA_TIMEOUT_H_

#include <optional>

#include "base/flat_value.h"
#include "base/status.h"
#include "helper/schema/duration.h"

namespace zv::zorvane {
struct InstanceDiff;     // zorvane/instance_diff.h
struct InstanceState;    // zorvane/instance_state.h
struct ResourceConfig;   // zorvane/resource_config.h
}  // namespace zv::zorvane

namespace zv::schema {

struct Resource;  // helper/schema/resource.h

// Configuration and meta keys, always handled in this order.
inline constexpr const char* kTimeoutCreate = "create";
inline constexpr const char* kTimeoutRead = "read";
inline constexpr const char* kTimeoutUpdate = "update";
inline constexpr const char* kTimeoutDelete = "delete";
inline constexpr const char* kTimeoutDefault = "default";
// Name of the configuration block.
inline constexpr const char* kTimeoutsConfigKey = "timeouts";
// Key of the timeouts map in InstanceState and InstanceDiff meta.
inline constexpr const char* kTimeoutKey = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0";

// The timeout of an operation whose lookup finds none declared.
inline constexpr Duration kDefaultOperationTimeout = std::chrono::minutes(20);

struct ResourceTimeout {
  // Absent: the operation declares no timeout.
  std::optional<Duration> Create{}, Read{}, Update{}, Delete{}, Default{};

  // Fills this record from `resource`'s declared Timeouts (copied: the
  // declaration never changes) and the "timeouts" block at the top level
  // of `config`. A block that is not known yet leaves the declared values.
  // Fails on a malformed block, a key outside the five, an unparseable
  // duration, or a key the resource does not declare.
  Status ConfigDecode(const Resource& resource, const zorvane::ResourceConfig& config);

  // Stores the present fields as nanoseconds under kTimeoutKey in the meta
  // map (a present Default also fills every missing key). Nothing is stored
  // when no field is present. A null target fails.
  Status DiffEncode(zorvane::InstanceDiff* diff) const;
  Status StateEncode(zorvane::InstanceState* state) const;

  // Reads back what the encoders stored: each of the five keys found sets
  // its field (DefaultTimeout of the value). No entry leaves this record
  // unchanged. A null source or an entry that is not a map fails.
  Status DiffDecode(const zorvane::InstanceDiff* diff);
  Status StateDecode(const zorvane::InstanceState* state);

  bool operator==(const ResourceTimeout&) const = default;
};

// A stored timeout: a 64-bit integer counts nanoseconds, a float (what JSON
// gives back) is truncated to whole nanoseconds. Anything else logs a
// warning and gives zero.
Duration DefaultTimeout(const FlatValue& value);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_TIMEOUT_H_
