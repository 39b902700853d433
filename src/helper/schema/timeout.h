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

#include "helper/schema/duration.h"

namespace zv::schema {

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
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_TIMEOUT_H_
