// Attribute names that the host's configuration language keeps for itself:
// a schema that declares one fails internal validation.
#ifndef ZV_HELPER_SCHEMA_RESERVED_NAMES_H_
#define ZV_HELPER_SCHEMA_RESERVED_NAMES_H_

#include <string>

#include "helper/schema/schema.h"

namespace zv::schema {

// "alias", "version".
bool IsReservedProviderFieldName(const std::string& name);
// "connection", "count", "depends_on", "lifecycle", "provider",
// "provisioner".
bool IsReservedDataSourceFieldName(const std::string& name, const Schema& schema);
// The data source names plus "id", which a resource may still declare when
// it is Deprecated or Removed (on its way out).
bool IsReservedResourceFieldName(const std::string& name, const Schema& schema);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_RESERVED_NAMES_H_
