/*
 * Compares attribute names, exactly and with case, against fixed words; the resource check treats
 * "id" itself and leaves other names to the data source check.
 */
#include "helper/schema/reserved_names.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zv::schema {
namespace {

constexpr std::array<std::string_view, 6> kReservedDataSourceNames = {
    "connection", "count", "depends_on", "lifecycle", "provider", "provisioner"};

}  // namespace

bool IsReservedProviderFieldName(const std::string& name) {
  return name == "alias" || name == "version";
}

bool IsReservedDataSourceFieldName(const std::string& name, const Schema& schema) {
  return std::find(kReservedDataSourceNames.begin(), kReservedDataSourceNames.end(), name) !=
         kReservedDataSourceNames.end();
}

bool IsReservedResourceFieldName(const std::string& name, const Schema& schema) {
  // Must come before the general test, which would refuse "id". The exemption covers no other
  // name: a Deprecated "count" is still reserved.
  if (name == "id" && (!schema.Deprecated.empty() || !schema.Removed.empty())) return false;
  return name == "id" || IsReservedDataSourceFieldName(name, schema);
}

}  // namespace zv::schema
