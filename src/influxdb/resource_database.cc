#include "influxdb/resource_database.h"

#include <set>
#include <vector>

#include "base/quote.h"
#include "helper/schema/duration.h"
#include "influxdb/hook_support.h"
#include "influxdb/import.h"
#include "influxdb/influxql.h"
#include "influxdb/utils.h"

namespace zv::influxdb {

using schema::FieldValue;

RetentionPolicy RetentionPolicy::FromField(const FieldValue& element, std::string key) {
  RetentionPolicy p;
  p.name = AsText(Member(element, "name"));
  p.duration = AsText(Member(element, "duration"));
  p.replication = AsInteger(Member(element, "replication"));
  p.shard_group_duration = AsText(Member(element, "shardgroupduration"));
  p.is_default = AsBoolean(Member(element, "default"));
  p.key = std::move(key);
  return p;
}

Status RetentionPolicy::Check() const {
  ZV_RETURN_IF_ERROR(CheckName(key + ".name", name));
  ZV_RETURN_IF_ERROR(CheckDuration(key + ".duration", duration, true, false));
  ZV_RETURN_IF_ERROR(CheckReplication(key + ".replication", replication));
  return CheckDuration(key + ".shardgroupduration", shard_group_duration, false, true);
}

namespace {

constexpr std::string_view kPolicies = "retention_policies";

// The policies of a list value, each with its flat key.
std::vector<RetentionPolicy> Policies(const FieldValue& list) {
  std::vector<RetentionPolicy> out;
  std::vector<FieldValue> elements = Elements(list);
  for (size_t i = 0; i < elements.size(); ++i) {
    out.push_back(RetentionPolicy::FromField(
        elements[i], std::string(kPolicies) + "." + std::to_string(i)));
  }
  return out;
}

Result<std::string> PolicyStatement(std::string_view verb, const RetentionPolicy& p,
                                    std::string_view database) {
  ZV_RETURN_IF_ERROR(p.Check());
  ZV_RETURN_IF_ERROR(CheckName("name", database));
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

// `prefix` and the quoted database name, once the name passes its check.
Result<std::string> OnDatabase(std::string_view prefix, std::string_view database) {
  ZV_RETURN_IF_ERROR(CheckName("name", database));
  return std::string(prefix) + QuoteIdentifier(database);
}

}  // namespace

Result<std::string> CreateDatabaseStatement(std::string_view database) {
  return OnDatabase("CREATE DATABASE ", database);
}

Result<std::string> DropDatabaseStatement(std::string_view database) {
  return OnDatabase("DROP DATABASE ", database);
}

Result<std::string> ShowRetentionPoliciesStatement(std::string_view database) {
  return OnDatabase("SHOW RETENTION POLICIES ON ", database);
}

Result<std::string> CreateRetentionPolicyStatement(const RetentionPolicy& policy,
                                                   std::string_view database) {
  return PolicyStatement("CREATE", policy, database);
}

Result<std::string> AlterRetentionPolicyStatement(const RetentionPolicy& policy,
                                                  std::string_view database) {
  return PolicyStatement("ALTER", policy, database);
}

Result<std::string> DropRetentionPolicyStatement(const RetentionPolicy& policy,
                                                 std::string_view database) {
  ZV_RETURN_IF_ERROR(CheckName(policy.key + ".name", policy.name));
  ZV_RETURN_IF_ERROR(CheckName("name", database));
  return "DROP RETENTION POLICY " + QuoteIdentifier(policy.name) + " ON " +
         QuoteIdentifier(database);
}

Status CreateRetentionPolicy(const HookClient& client, const RetentionPolicy& policy,
                             std::string_view database) {
  return ExecChangeBuilt(client, CreateRetentionPolicyStatement(policy, database));
}

Status UpdateRetentionPolicy(const HookClient& client, const RetentionPolicy& policy,
                             std::string_view database) {
  return ExecChangeBuilt(client, AlterRetentionPolicyStatement(policy, database));
}

Status DeleteRetentionPolicy(const HookClient& client, const RetentionPolicy& policy,
                             std::string_view database) {
  return ExecChangeBuilt(client, DropRetentionPolicyStatement(policy, database));
}

namespace {

// Every value a create or update would place into a statement: the name,
// every planned policy whole, and the name of every recorded one (which
// an update may drop).
Status CheckDatabaseValues(std::string_view name, const std::vector<RetentionPolicy>& planned,
                           const std::vector<RetentionPolicy>& recorded) {
  ZV_RETURN_IF_ERROR(CheckName("name", name));
  for (const RetentionPolicy& p : planned) ZV_RETURN_IF_ERROR(p.Check());
  for (const RetentionPolicy& p : recorded) {
    ZV_RETURN_IF_ERROR(CheckName(p.key + ".name", p.name));
  }
  return Status::Ok();
}

}  // namespace

Status CreateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  std::vector<RetentionPolicy> policies = Policies(d->GetOk("retention_policies").first);
  ZV_RETURN_IF_ERROR(CheckDatabaseValues(name, policies, {}));
  // A refusal inside the result fails the hook: the database was not made.
  if (Status s = ExecChangeBuilt(client, CreateDatabaseStatement(name)); !s.ok()) return s;
  d->SetId(name);
  // A failing policy leaves the identifier set: the database exists and is
  // recorded together with the error.
  for (const RetentionPolicy& policy : policies) {
    if (Status s = CreateRetentionPolicy(client, policy, name); !s.ok()) return s;
  }
  return Status::Ok();
}

Status ReadDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string id = d->Id();
  static constexpr std::string_view kStatement = "SHOW DATABASES";
  Result<Rows> rows = ListRows(client, kStatement);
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
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  ZV_ASSIGN_OR_RETURN(std::string statement,
                      ShowRetentionPoliciesStatement(AsText(d->GetOk("name").first)));
  Result<StatementResult> result = QueryFirstResult(client, statement);
  if (!result.ok()) return result.status();
  if (result->error.empty()) {
    Result<const SeriesRow*> series = FirstSeries(*result, statement);
    if (!series.ok()) return series.status();
    if (!(*series)->values.empty()) return Status::Ok();
  }
  return d->Set("retention_policies", FieldValue::MakeList({}));
}

Status UpdateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  if (d->HasChange("retention_policies")) {
    auto [old_value, new_value] = d->GetChange("retention_policies");
    std::vector<RetentionPolicy> old_list = Policies(old_value);
    std::vector<RetentionPolicy> new_list = Policies(new_value);
    ZV_RETURN_IF_ERROR(CheckDatabaseValues(name, new_list, old_list));
    std::set<std::string> new_names;
    for (const RetentionPolicy& policy : new_list) new_names.insert(policy.name);
    std::set<std::string> existing;
    for (const RetentionPolicy& policy : old_list) {
      existing.insert(policy.name);
      if (new_names.count(policy.name) == 0) {
        if (Status s = DeleteRetentionPolicy(client, policy, name); !s.ok()) return s;
      }
    }
    for (const RetentionPolicy& policy : new_list) {
      Status s = existing.count(policy.name) != 0
                     ? UpdateRetentionPolicy(client, policy, name)
                     : CreateRetentionPolicy(client, policy, name);
      if (!s.ok()) return s;
    }
  }
  return ReadDatabase(d, meta);
}

Status DeleteDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  ZV_ASSIGN_OR_RETURN(std::string statement, DropDatabaseStatement(d->Id()));
  if (Status s = Exec(client, statement); !s.ok()) return s;
  d->SetId("");
  return Status::Ok();
}

namespace {

std::shared_ptr<const schema::Resource> RetentionPolicyElement() {
  using schema::MakeSchema;
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name", MakeSchema({.Type = schema::TypeString,
                               .Required = true,
                               .ValidateFunc = ValidateName()})},
          {"duration", MakeSchema({.Type = schema::TypeString,
                                   .Required = true,
                                   .ValidateFunc = ValidateDuration(true, false)})},
          {"replication", MakeSchema({.Type = schema::TypeInt,
                                      .Optional = true,
                                      .Default = FieldValue::Int(1),
                                      .ValidateFunc = ValidateReplication()})},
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

namespace {

// A duration as the server lists it ("168h0m0s") in the short form a
// configuration writes ("168h"); zero is "INF" for a policy's duration.
Result<std::string> ConfiguredDuration(std::string_view listed, bool zero_is_inf) {
  Result<schema::Duration> parsed = schema::ParseDuration(listed);
  if (!parsed.ok()) return Status::Error("unexpected duration " + QuoteText(listed));
  int64_t left = parsed->count();
  if (left == 0) return std::string(zero_is_inf ? "INF" : "0s");
  static constexpr std::pair<int64_t, const char*> kUnits[] = {
      {3600'000'000'000, "h"}, {60'000'000'000, "m"}, {1'000'000'000, "s"},
      {1'000'000, "ms"},       {1'000, "u"},          {1, "ns"}};
  std::string out;
  for (const auto& [size, unit] : kUnits) {
    if (left < size) continue;
    out += std::to_string(left / size) + unit;
    left %= size;
  }
  return out;
}

// Records every policy the server has on the database, in the server's
// order, replacing the recorded list: an imported database starts out with
// what is there.
Status RecordServerPolicies(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  const std::string statement = "SHOW RETENTION POLICIES ON " + QuoteIdentifier(d->Id());
  ZV_ASSIGN_OR_RETURN(Rows rows, ListRows(client, statement));
  FieldValue::List policies;
  for (size_t i = 0; i < rows.size(); ++i) {
    ZV_ASSIGN_OR_RETURN(std::string name, TextCell(rows[i], i, 0, statement));
    ZV_ASSIGN_OR_RETURN(std::string duration, TextCell(rows[i], i, 1, statement));
    ZV_ASSIGN_OR_RETURN(std::string shard, TextCell(rows[i], i, 2, statement));
    ZV_ASSIGN_OR_RETURN(int32_t replication, IntegerCell(rows[i], i, 3, statement));
    ZV_ASSIGN_OR_RETURN(bool is_default, BoolCell(rows[i], i, 4, statement));
    ZV_ASSIGN_OR_RETURN(duration, ConfiguredDuration(duration, true));
    ZV_ASSIGN_OR_RETURN(shard, ConfiguredDuration(shard, false));
    policies.push_back(FieldValue::MakeMap({
        {"name", FieldValue::String(name)},
        {"duration", FieldValue::String(duration)},
        {"replication", FieldValue::Int(replication)},
        {"shardgroupduration", FieldValue::String(shard)},
        {"default", FieldValue::Bool(is_default)},
    }));
  }
  return d->Set("retention_policies", FieldValue::MakeList(std::move(policies)));
}

// Imported by its name.
schema::ResourceImporter DatabaseImporter() {
  return ReadingImporter(
      [](schema::ResourceData* d) {
        if (d->Id().empty()) {
          return Status::Error("the import identifier is empty: it must be the database name");
        }
        return d->Set("name", FieldValue::String(d->Id()));
      },
      [](schema::ResourceData* d, const schema::Meta& meta) {
        ZV_RETURN_IF_ERROR(ReadDatabase(d, meta));
        return d->Id().empty() ? Status::Ok() : RecordServerPolicies(d, meta);
      },
      [](schema::ResourceData* d) {
        return "database " + QuoteText(AsText(d->GetOk("name").first));
      });
}

}  // namespace

std::shared_ptr<const schema::Resource> DatabaseResource() {
  using schema::MakeSchema;
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name", MakeSchema({.Type = schema::TypeString,
                               .Required = true,
                               .ForceNew = true,
                               .ValidateFunc = ValidateName()})},
          {"retention_policies", MakeSchema({.Type = schema::TypeList,
                                             .Optional = true,
                                             .ForceNew = false,
                                             .Elem = RetentionPolicyElement()})},
      },
      .Create = CreateDatabase,
      .Read = ReadDatabase,
      .Update = UpdateDatabase,
      .Delete = DeleteDatabase,
      .Importer = DatabaseImporter(),
  });
}

}  // namespace zv::influxdb
