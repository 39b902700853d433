// Whole-map operations on a SchemaMap: the internal consistency check of a
// provider's declarations, and the configuration schema published to the
// host.
#ifndef ZV_HELPER_SCHEMA_SCHEMA_MAP_H_
#define ZV_HELPER_SCHEMA_SCHEMA_MAP_H_

#include "base/status.h"
#include "configschema/block.h"
#include "helper/schema/schema.h"

namespace zv::schema {

// Checks `m` for declarations that make no sense ("<name>: Type must be
// specified", ...). `top` is the top-level map of the same resource, against
// which ConflictsWith addresses resolve; null means `m` itself. Returns the
// first failure met; attributes are visited in no fixed order.
Status InternalValidate(const SchemaMap& m, const SchemaMap* top = nullptr);

// The configuration schema block derived from `m` (nested resources give
// nested block types or object-typed attributes). The result can depend on
// the environment at call time: a Required attribute whose DefaultFunc
// yields a value (or fails) is published as optional. Inconsistent
// declarations are fatal internal errors.
configschema::BlockPtr CoreConfigSchema(const SchemaMap& m);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_SCHEMA_MAP_H_
