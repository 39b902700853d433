#include "influxdb/resource_database.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "influxdb/duration_length.h"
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

namespace {

// One policy as the server lists it.
struct ServerPolicy {
  std::string name;
  std::string duration;
  std::string shard_group_duration;
  int64_t replication = 0;
  bool is_default = false;
};

Result<ServerPolicy> PolicyFromRow(const std::vector<JsonValue>& row, size_t index,
                                   std::string_view statement) {
  ServerPolicy p;
  ZV_ASSIGN_OR_RETURN(p.name, TextCell(row, index, 0, statement));
  ZV_ASSIGN_OR_RETURN(p.duration, TextCell(row, index, 1, statement));
  ZV_ASSIGN_OR_RETURN(p.shard_group_duration, TextCell(row, index, 2, statement));
  ZV_ASSIGN_OR_RETURN(p.replication, IntegerCell(row, index, 3, statement));
  ZV_ASSIGN_OR_RETURN(p.is_default, BoolCell(row, index, 4, statement));
  return p;
}

// The policies of `database` as the server has them; nothing when the
// server has no such database. Any other refusal fails: it says nothing
// about whether the database exists.
using PolicyListing = std::optional<std::vector<ServerPolicy>>;

Result<PolicyListing> ListPolicies(const InfluxClient& client, std::string_view database) {
  const std::string statement = "SHOW RETENTION POLICIES ON " + QuoteIdentifier(database);
  ZV_ASSIGN_OR_RETURN(StatementResult result, QueryFirstResult(client, statement));
  if (result.error.rfind("database not found", 0) == 0) return PolicyListing();
  ZV_RETURN_IF_ERROR(StatementError(result));
  std::vector<ServerPolicy> policies;
  // A database without any policy is answered with an empty series, or
  // with none at all.
  if (result.series.empty()) return PolicyListing(std::move(policies));
  const auto& rows = result.series.front().values;
  policies.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ZV_ASSIGN_OR_RETURN(ServerPolicy p, PolicyFromRow(rows[i], i, statement));
    policies.push_back(std::move(p));
  }
  return PolicyListing(std::move(policies));
}

// A recorded duration text when it names the server's duration, else the
// server's text. An empty recorded shard duration left the choice to the
// server, so it stays empty whatever the server chose.
std::string TruthfulDuration(const std::string& recorded, const std::string& server,
                             bool empty_is_server_choice) {
  if (empty_is_server_choice && recorded.empty()) return recorded;
  return SameDuration(recorded, server) ? recorded : server;
}

// The recorded policies, each as the server has it, in recorded order; a
// policy the server lacks is left out. Policies the server has but nothing
// recorded stay out: they are not managed here.
FieldValue::List TruthfulPolicies(const std::vector<FieldValue>& recorded,
                                  const std::vector<ServerPolicy>& server) {
  FieldValue::List out;
  for (const FieldValue& element : recorded) {
    RetentionPolicy mine = RetentionPolicy::FromField(element);
    auto found = std::find_if(server.begin(), server.end(),
                              [&](const ServerPolicy& p) { return p.name == mine.name; });
    if (found == server.end()) continue;
    out.push_back(FieldValue::MakeMap({
        {"name", FieldValue::String(mine.name)},
        {"duration", FieldValue::String(TruthfulDuration(mine.duration, found->duration, false))},
        {"replication", FieldValue::Int(static_cast<int>(found->replication))},
        {"shardgroupduration",
         FieldValue::String(TruthfulDuration(mine.shard_group_duration,
                                             found->shard_group_duration, true))},
        {"default", FieldValue::Bool(found->is_default)},
    }));
  }
  return out;
}

// The read of a database with `candidates` as the policies to look for:
// one statement learns whether the database exists and what its policies
// are. On failure nothing is changed.
Status ReadDatabaseWith(schema::ResourceData* d, const InfluxClient& client,
                        const std::vector<FieldValue>& candidates) {
  ZV_ASSIGN_OR_RETURN(auto listed, ListPolicies(client, d->Id()));
  if (!listed) {
    d->SetId("");
    return Status::Ok();
  }
  return d->Set("retention_policies", FieldValue::MakeList(TruthfulPolicies(candidates, *listed)));
}

// After a failed change the state must still hold what the server has:
// reads it back with `candidates` and returns `failure` either way. When
// the read fails too, `fallback` (the policies certainly made) is recorded.
Status RecordAfterFailure(schema::ResourceData* d, const InfluxClient& client,
                          const std::vector<FieldValue>& candidates,
                          std::vector<FieldValue> fallback, Status failure) {
  if (ReadDatabaseWith(d, client, candidates).ok()) return failure;
  (void)d->Set("retention_policies", FieldValue::MakeList(std::move(fallback)));
  return failure;
}

}  // namespace

Status CreateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  // A refusal inside the result fails the hook: the database was not made.
  if (Status s = ExecChange(*client, "CREATE DATABASE " + QuoteIdentifier(name)); !s.ok()) {
    return s;
  }
  d->SetId(name);
  // A failing policy leaves the identifier set: the database exists and is
  // recorded together with the error, with the policies the server really
  // made (the failed one among them only when it was made after all).
  std::vector<FieldValue> planned = Elements(d->Get("retention_policies"));
  for (size_t i = 0; i < planned.size(); ++i) {
    Status s = CreateRetentionPolicy(*client, RetentionPolicy::FromField(planned[i]), name);
    if (!s.ok()) {
      std::vector<FieldValue> made(planned.begin(), planned.begin() + i);
      std::vector<FieldValue> candidates(planned.begin(), planned.begin() + i + 1);
      return RecordAfterFailure(d, *client, candidates, std::move(made), std::move(s));
    }
  }
  return Status::Ok();
}

Status ReadDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  return ReadDatabaseWith(d, *client, Elements(d->Get("retention_policies")));
}

namespace {

// Sends the drops, alters and creates that turn `old_list` into
// `new_list`, stopping at the first failure. `in_effect` follows what the
// server certainly holds: the old policies, less those dropped, with those
// altered in their new form, and those created.
Status ChangePolicies(const InfluxClient& client, const std::string& database,
                      const std::vector<FieldValue>& old_list,
                      const std::vector<FieldValue>& new_list,
                      std::vector<FieldValue>* in_effect) {
  *in_effect = old_list;
  auto position = [&](const std::string& policy) {
    return std::find_if(in_effect->begin(), in_effect->end(), [&](const FieldValue& e) {
      return AsText(Member(e, "name")) == policy;
    });
  };
  std::set<std::string> new_names;
  for (const FieldValue& element : new_list) {
    new_names.insert(AsText(Member(element, "name")));
  }
  for (const FieldValue& element : old_list) {
    std::string policy = AsText(Member(element, "name"));
    if (new_names.count(policy) != 0) continue;
    ZV_RETURN_IF_ERROR(DeleteRetentionPolicy(client, policy, database));
    if (auto at = position(policy); at != in_effect->end()) in_effect->erase(at);
  }
  for (const FieldValue& element : new_list) {
    RetentionPolicy policy = RetentionPolicy::FromField(element);
    auto at = position(policy.name);
    if (at != in_effect->end()) {
      ZV_RETURN_IF_ERROR(UpdateRetentionPolicy(client, policy, database));
      *at = element;
    } else {
      ZV_RETURN_IF_ERROR(CreateRetentionPolicy(client, policy, database));
      in_effect->push_back(element);
    }
  }
  return Status::Ok();
}

}  // namespace

Status UpdateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  auto [old_value, new_value] = d->GetChange("retention_policies");
  std::vector<FieldValue> new_list = Elements(new_value);
  // The read afterwards looks for the planned policies and for the recorded
  // ones meant to go: one whose drop failed is still there and stays
  // recorded, so that the next plan drops it again.
  std::vector<FieldValue> candidates = new_list;
  std::vector<FieldValue> old_list = Elements(old_value);
  for (const FieldValue& element : old_list) {
    std::string policy = AsText(Member(element, "name"));
    bool kept = std::any_of(new_list.begin(), new_list.end(), [&](const FieldValue& e) {
      return AsText(Member(e, "name")) == policy;
    });
    if (!kept) candidates.push_back(element);
  }
  if (d->HasChange("retention_policies")) {
    std::vector<FieldValue> in_effect;
    if (Status s = ChangePolicies(*client, name, old_list, new_list, &in_effect); !s.ok()) {
      return RecordAfterFailure(d, *client, candidates, std::move(in_effect), std::move(s));
    }
  }
  return ReadDatabaseWith(d, *client, candidates);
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
                                   .DiffSuppressFunc = SuppressSameDuration(),
                                   .ValidateFunc = ValidateDuration(true, false)})},
          {"replication", MakeSchema({.Type = schema::TypeInt,
                                      .Optional = true,
                                      .Default = FieldValue::Int(1)})},
          {"shardgroupduration", MakeSchema({.Type = schema::TypeString,
                                             .Optional = true,
                                             .DiffSuppressFunc = SuppressSameDuration(),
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
                                             .Elem = RetentionPolicyElement()})},
      },
      .Create = CreateDatabase,
      .Read = ReadDatabase,
      .Update = UpdateDatabase,
      .Delete = DeleteDatabase,
  });
}

}  // namespace zv::influxdb
