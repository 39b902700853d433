// Resource: one managed resource type or data source of a provider.
//
// Minimal shape: the attribute schema map and the declared timeouts. The
// hooks and the remaining fields join this record beside the resource
// operations.
#ifndef ZV_HELPER_SCHEMA_RESOURCE_H_
#define ZV_HELPER_SCHEMA_RESOURCE_H_

#include <optional>

#include "helper/schema/schema.h"
#include "helper/schema/timeout.h"

namespace zv::schema {

struct Resource {
  SchemaMap Schema{};  // attributes of the resource or data source
  // Declared operation timeouts and their defaults; none: no timeouts.
  std::optional<ResourceTimeout> Timeouts{};
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_RESOURCE_H_
