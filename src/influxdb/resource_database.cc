#include "influxdb/resource_database.h"

#include <set>
#include <vector>

#include "influxdb/hook_support.h"
#include "influxdb/influxql.h"
#include "influxdb/utils.h"

namespace zv::influxdb {

using schema::FieldValue;

RetentionPolicy RetentionPolicy::FromField(const FieldValue& element) {
  RetentionPolicy p;
  p.name = AsText(Member(element, "name"));
  p.duration = AsText(Member(element, "duration"));
  p.replication = AsInteger(Member(element, "replication"));
  p.shard_group_duration = AsText(Member(element, "shardgroupduration"));
  p.is_default = AsBoolean(Member(element, "default"));
  return p;
}

namespace {

std::string PolicyStatement(std::string_view verb, const RetentionPolicy& p,
                            std::string_view database) {
  std::string shard;
  if (!p.shard_group_duration.empty()) {
    shard = "SHARD DURATION " + p.shard_group_duration + " ";
  }
  std::string out = std::string(verb) + " RETENTION POLICY " + QuoteIdentifier(p.name) +
                    " ON " + QuoteIdentifier(database) + " DURATION " + p.duration +
                    " REPLICATION " + std::to_string(p.replication) + " " + shard;
  if (p.is_default) out += " DEFAULT";
  return out;
}

}  // namespace

std::string CreateRetentionPolicyStatement(const RetentionPolicy& policy,
                                           std::string_view database) {
  return PolicyStatement("CREATE", policy, database);
}

std::string AlterRetentionPolicyStatement(const RetentionPolicy& policy,
                                          std::string_view database) {
  return PolicyStatement("ALTER", policy, database);
}

Status CreateRetentionPolicy(const InfluxClient& client, const RetentionPolicy& policy,
                             std::string_view database) {
  return ExecChange(client, CreateRetentionPolicyStatement(policy, database));
}

Status UpdateRetentionPolicy(const InfluxClient& client, const RetentionPolicy& policy,
                             std::string_view database) {
  return ExecChange(client, AlterRetentionPolicyStatement(policy, database));
}

Status DeleteRetentionPolicy(const InfluxClient& client, std::string_view policy,
                             std::string_view database) {
  return ExecChange(client, "DROP RETENTION POLICY " + QuoteIdentifier(policy) + " ON " +
                                QuoteIdentifier(database));
}

Status CreateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  // A refusal inside the result fails the hook: the database was not made.
  if (Status s = ExecChange(*client, "CREATE DATABASE " + QuoteIdentifier(name)); !s.ok()) {
    return s;
  }
  d->SetId(name);
  // A failing policy leaves the identifier set: the database exists and is
  // recorded together with the error.
  for (const FieldValue& element : Elements(d->GetOk("retention_policies").first)) {
    if (Status s = CreateRetentionPolicy(*client, RetentionPolicy::FromField(element), name);
        !s.ok()) {
      return s;
    }
  }
  return Status::Ok();
}

Status ReadDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string id = d->Id();
  static constexpr std::string_view kStatement = "SHOW DATABASES";
  Result<Rows> rows = ListRows(*client, kStatement);
  if (!rows.ok()) return rows.status();
  for (size_t i = 0; i < rows->size(); ++i) {
    Result<std::string> name = TextCell((*rows)[i], i, 0, kStatement);
    if (!name.ok()) return name.status();
    if (*name == id) {
      // The policies only ever empty the recorded list; a failure to list
      // them leaves it as it is.
      (void)ReadRetentionPolicies(d, meta);
      return Status::Ok();
    }
  }
  d->SetId("");
  return Status::Ok();
}

Status ReadRetentionPolicies(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string statement =
      "SHOW RETENTION POLICIES ON " + QuoteIdentifier(AsText(d->GetOk("name").first));
  Result<StatementResult> result = QueryFirstResult(*client, statement);
  if (!result.ok()) return result.status();
  if (result->error.empty()) {
    Result<const SeriesRow*> series = FirstSeries(*result, statement);
    if (!series.ok()) return series.status();
    if (!(*series)->values.empty()) return Status::Ok();
  }
  return d->Set("retention_policies", FieldValue::MakeList({}));
}

Status UpdateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  if (d->HasChange("retention_policies")) {
    auto [old_value, new_value] = d->GetChange("retention_policies");
    std::vector<FieldValue> old_list = Elements(old_value);
    std::vector<FieldValue> new_list = Elements(new_value);
    std::set<std::string> new_names;
    for (const FieldValue& element : new_list) {
      new_names.insert(AsText(Member(element, "name")));
    }
    std::set<std::string> existing;
    for (const FieldValue& element : old_list) {
      std::string policy = AsText(Member(element, "name"));
      existing.insert(policy);
      if (new_names.count(policy) == 0) {
        if (Status s = DeleteRetentionPolicy(*client, policy, name); !s.ok()) return s;
      }
    }
    for (const FieldValue& element : new_list) {
      RetentionPolicy policy = RetentionPolicy::FromField(element);
      Status s = existing.count(policy.name) != 0
                     ? UpdateRetentionPolicy(*client, policy, name)
                     : CreateRetentionPolicy(*client, policy, name);
      if (!s.ok()) return s;
    }
  }
  return ReadDatabase(d, meta);
}

Status DeleteDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  if (Status s = Exec(*client, "DROP DATABASE " + QuoteIdentifier(d->Id())); !s.ok()) {
    return s;
  }
  d->SetId("");
  return Status::Ok();
}

namespace {

std::shared_ptr<const schema::Resource> RetentionPolicyElement() {
  using schema::MakeSchema;
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name", MakeSchema({.Type = schema::TypeString, .Required = true})},
          {"duration", MakeSchema({.Type = schema::TypeString,
                                   .Required = true,
                                   .ValidateFunc = ValidateDuration(true, false)})},
          {"replication", MakeSchema({.Type = schema::TypeInt,
                                      .Optional = true,
                                      .Default = FieldValue::Int(1)})},
          {"shardgroupduration", MakeSchema({.Type = schema::TypeString,
                                             .Optional = true,
                                             .Default = FieldValue::String(""),
                                             .ValidateFunc = ValidateDuration(false, true)})},
          {"default", MakeSchema({.Type = schema::TypeBool,
                                  .Optional = true,
                                  .Default = FieldValue::Bool(false)})},
      }});
}

}  // namespace

std::shared_ptr<const schema::Resource> DatabaseResource() {
  using schema::MakeSchema;
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name",
           MakeSchema({.Type = schema::TypeString, .Required = true, .ForceNew = true})},
          {"retention_policies", MakeSchema({.Type = schema::TypeList,
                                             .Optional = true,
                                             .ForceNew = false,
                                             .Elem = RetentionPolicyElement(),
                                             .MaxItems = 10000})},
      },
      .Create = CreateDatabase,
      .Read = ReadDatabase,
      .Update = UpdateDatabase,
      .Delete = DeleteDatabase,
  });
}

}  // namespace zv::influxdb
