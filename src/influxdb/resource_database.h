// The resource type "influxdb_database": one database and the retention
// policies that the configuration declares on it.
//
// The identifier is the database name as configured. A read records each
// recorded policy as the server has it (gone when the server lacks it),
// keeping the recorded duration texts when they name the server's
// durations. Policies that exist on the server but were never recorded are
// left alone: they never show in state and are never dropped. An import
// (by the database name) is the exception: it records every policy the
// server has, autogen included, so a plan whose configuration leaves one
// out drops it.
#ifndef ZV_INFLUXDB_RESOURCE_DATABASE_H_
#define ZV_INFLUXDB_RESOURCE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/flat_value.h"
#include "base/status.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"
#include "influxdb/hook_support.h"
#include "influxdb/influx_client.h"

namespace zv::influxdb {

// One element of "retention_policies".
struct RetentionPolicy {
  std::string name;
  std::string duration;            // an InfluxQL duration literal or INF
  int64_t replication = 1;
  std::string shard_group_duration;  // empty: no SHARD DURATION clause
  bool is_default = false;
  // The element's flat key ("retention_policies.2"), which refusals name.
  std::string key = "retention_policies.0";

  // Reads an element map of the accessor; missing members read as zero.
  static RetentionPolicy FromField(const FlatValue& element, std::string key);
  // Every value checked as validation checks it (influxql.h); the first
  // refusal, naming its attribute.
  Status Check() const;
};

// The statements, exactly as the server receives them, each built only
// from values that pass their checks (the refusal otherwise, naming the
// attribute: "name" for the database). The policy statements have a space
// between the replication factor and the (possibly empty) shard clause
// "SHARD DURATION <d> ", so the DEFAULT form has two spaces before DEFAULT
// and the other form ends with a space.
Result<std::string> CreateDatabaseStatement(std::string_view database);
Result<std::string> DropDatabaseStatement(std::string_view database);
Result<std::string> ShowRetentionPoliciesStatement(std::string_view database);
Result<std::string> CreateRetentionPolicyStatement(const RetentionPolicy& policy,
                                                   std::string_view database);
Result<std::string> AlterRetentionPolicyStatement(const RetentionPolicy& policy,
                                                  std::string_view database);
Result<std::string> DropRetentionPolicyStatement(const RetentionPolicy& policy,
                                                 std::string_view database);

// Each runs its statement and fails with the refusal of its builder, the
// transport error, the server's top-level error, or the server's error for
// the statement itself.
Status CreateRetentionPolicy(const HookClient& client, const RetentionPolicy& policy,
                             std::string_view database);
Status UpdateRetentionPolicy(const HookClient& client, const RetentionPolicy& policy,
                             std::string_view database);
Status DeleteRetentionPolicy(const HookClient& client, const RetentionPolicy& policy,
                             std::string_view database);

// The hooks. Create and update check every value of the object (the name
// and every policy, recorded and planned) before their first statement, so
// a value that validation would refuse, arriving anyway, sends nothing.
// When a statement fails part-way, create and update read the database
// back so that the state returned with the error holds only the policies the
// server has (when that read fails too: those certainly made).
Status CreateDatabase(schema::ResourceData* d, const schema::Meta& meta);
// One statement, SHOW RETENTION POLICIES ON the database: the server's
// "database not found" clears the identifier; any other failure fails the
// read and changes nothing.
Status ReadDatabase(schema::ResourceData* d, const schema::Meta& meta);
Status UpdateDatabase(schema::ResourceData* d, const schema::Meta& meta);
Status DeleteDatabase(schema::ResourceData* d, const schema::Meta& meta);

std::shared_ptr<const schema::Resource> DatabaseResource();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_RESOURCE_DATABASE_H_
