#include "influxdb/resource_database.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "influxdb/duration_length.h"
#include "influxdb/hook_support.h"
#include "influxdb/import.h"
#include "influxdb/influxql.h"
#include "influxdb/statements.h"

namespace zv::influxdb {


RetentionPolicy RetentionPolicy::FromField(const FlatValue& element, std::string key) {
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

// The policies of list elements, each with its flat key.
std::vector<RetentionPolicy> Policies(const std::vector<FlatValue>& elements) {
  std::vector<RetentionPolicy> out;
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

namespace {

// One policy as the server lists it.
struct ServerPolicy {
  std::string name;
  std::string duration;
  std::string shard_group_duration;
  int64_t replication = 0;
  bool is_default = false;
};

Result<ServerPolicy> PolicyFromRow(const std::vector<FlatValue>& row, size_t index,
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

Result<PolicyListing> ListPolicies(const HookClient& client, std::string_view database) {
  ZV_ASSIGN_OR_RETURN(std::string statement, ShowRetentionPoliciesStatement(database));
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
FlatValue::List TruthfulPolicies(const std::vector<FlatValue>& recorded,
                                  const std::vector<ServerPolicy>& server) {
  // By name, so that a database with thousands of policies reads in
  // linear time.
  std::unordered_map<std::string_view, const ServerPolicy*> by_name;
  by_name.reserve(server.size());
  for (const ServerPolicy& p : server) by_name.emplace(p.name, &p);
  FlatValue::List out;
  for (const FlatValue& element : recorded) {
    RetentionPolicy mine = RetentionPolicy::FromField(element, "");
    auto it = by_name.find(mine.name);
    if (it == by_name.end()) continue;
    const ServerPolicy* found = it->second;
    out.push_back(FlatValue::MakeMap({
        {"name", FlatValue::String(mine.name)},
        {"duration", FlatValue::String(TruthfulDuration(mine.duration, found->duration, false))},
        {"replication", FlatValue::Int(found->replication)},
        {"shardgroupduration",
         FlatValue::String(TruthfulDuration(mine.shard_group_duration,
                                             found->shard_group_duration, true))},
        {"default", FlatValue::Bool(found->is_default)},
    }));
  }
  return out;
}

// The read of a database with `candidates` as the policies to look for:
// one statement learns whether the database exists and what its policies
// are. On failure nothing is changed.
Status ReadDatabaseWith(schema::ResourceData* d, const HookClient& client,
                        const std::vector<FlatValue>& candidates) {
  ZV_ASSIGN_OR_RETURN(auto listed, ListPolicies(client, d->Id()));
  if (!listed) {
    d->SetId("");
    return Status::Ok();
  }
  return d->Set("retention_policies", FlatValue::MakeList(TruthfulPolicies(candidates, *listed)));
}

// After a failed change the state must still hold what the server has:
// reads it back with `candidates` and returns `failure` either way. When
// the read fails too, `fallback` (the policies certainly made) is recorded.
Status RecordAfterFailure(schema::ResourceData* d, const HookClient& client,
                          const std::vector<FlatValue>& candidates,
                          std::vector<FlatValue> fallback, Status failure) {
  if (ReadDatabaseWith(d, client, candidates).ok()) return failure;
  (void)d->Set("retention_policies", FlatValue::MakeList(std::move(fallback)));
  return failure;
}

}  // namespace

Status CreateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  std::vector<FlatValue> planned = Elements(d->Get("retention_policies"));
  std::vector<RetentionPolicy> policies = Policies(planned);
  ZV_RETURN_IF_ERROR(CheckDatabaseValues(name, policies, {}));
  // A refusal inside the result fails the hook: the database was not made.
  if (Status s = ExecChangeBuilt(client, CreateDatabaseStatement(name)); !s.ok()) return s;
  d->SetId(name);
  // A failing policy leaves the identifier set: the database exists and is
  // recorded together with the error, with the policies the server really
  // made (the failed one among them only when it was made after all).
  for (size_t i = 0; i < policies.size(); ++i) {
    if (Status s = CreateRetentionPolicy(client, policies[i], name); !s.ok()) {
      std::vector<FlatValue> made(planned.begin(), planned.begin() + i);
      std::vector<FlatValue> candidates(planned.begin(), planned.begin() + i + 1);
      return RecordAfterFailure(d, client, candidates, std::move(made), std::move(s));
    }
  }
  return Status::Ok();
}

Status ReadDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  return ReadDatabaseWith(d, client, Elements(d->Get("retention_policies")));
}

namespace {

// Sends the drops, alters and creates that turn `old_list` into
// `new_list`, stopping at the first failure. `in_effect` follows what the
// server certainly holds: the old policies, less those dropped, with those
// altered in their new form, and those created.
Status ChangePolicies(const HookClient& client, const std::string& database,
                      const std::vector<FlatValue>& old_list,
                      const std::vector<FlatValue>& new_list,
                      std::vector<FlatValue>* in_effect) {
  *in_effect = old_list;
  auto position = [&](const std::string& policy) {
    return std::find_if(in_effect->begin(), in_effect->end(), [&](const FlatValue& e) {
      return AsText(Member(e, "name")) == policy;
    });
  };
  std::set<std::string> new_names;
  for (const FlatValue& element : new_list) {
    new_names.insert(AsText(Member(element, "name")));
  }
  const std::vector<RetentionPolicy> old_policies = Policies(old_list);
  const std::vector<RetentionPolicy> new_policies = Policies(new_list);
  for (const RetentionPolicy& policy : old_policies) {
    if (new_names.count(policy.name) != 0) continue;
    ZV_RETURN_IF_ERROR(DeleteRetentionPolicy(client, policy, database));
    if (auto at = position(policy.name); at != in_effect->end()) in_effect->erase(at);
  }
  for (size_t i = 0; i < new_policies.size(); ++i) {
    const RetentionPolicy& policy = new_policies[i];
    auto at = position(policy.name);
    if (at != in_effect->end()) {
      ZV_RETURN_IF_ERROR(UpdateRetentionPolicy(client, policy, database));
      *at = new_list[i];
    } else {
      ZV_RETURN_IF_ERROR(CreateRetentionPolicy(client, policy, database));
      in_effect->push_back(new_list[i]);
    }
  }
  return Status::Ok();
}

}  // namespace

Status UpdateDatabase(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  auto [old_value, new_value] = d->GetChange("retention_policies");
  std::vector<FlatValue> new_list = Elements(new_value);
  std::vector<FlatValue> old_list = Elements(old_value);
  if (d->HasChange("retention_policies")) {
    ZV_RETURN_IF_ERROR(CheckDatabaseValues(name, Policies(new_list), Policies(old_list)));
  }
  // The read afterwards looks for the planned policies and for the recorded
  // ones meant to go: one whose drop failed is still there and stays
  // recorded, so that the next plan drops it again.
  std::vector<FlatValue> candidates = new_list;
  for (const FlatValue& element : old_list) {
    std::string policy = AsText(Member(element, "name"));
    bool kept = std::any_of(new_list.begin(), new_list.end(), [&](const FlatValue& e) {
      return AsText(Member(e, "name")) == policy;
    });
    if (!kept) candidates.push_back(element);
  }
  if (d->HasChange("retention_policies")) {
    std::vector<FlatValue> in_effect;
    if (Status s = ChangePolicies(client, name, old_list, new_list, &in_effect); !s.ok()) {
      return RecordAfterFailure(d, client, candidates, std::move(in_effect), std::move(s));
    }
  }
  return ReadDatabaseWith(d, client, candidates);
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
          {"name", MakeSchema({.Type = schema::ValueType::kString,
                               .Required = true,
                               .ValidateFunc = ValidateName()})},
          {"duration", MakeSchema({.Type = schema::ValueType::kString,
                                   .Required = true,
                                   .DiffSuppressFunc = SuppressSameDuration(),
                                   .ValidateFunc = ValidateDuration(true, false)})},
          {"replication", MakeSchema({.Type = schema::ValueType::kInt,
                                      .Optional = true,
                                      .Default = FlatValue::Int(1),
                                      .ValidateFunc = ValidateReplication()})},
          {"shardgroupduration", MakeSchema({.Type = schema::ValueType::kString,
                                             .Optional = true,
                                             .DiffSuppressFunc = SuppressSameDuration(),
                                             .Default = FlatValue::String(""),
                                             .ValidateFunc = ValidateDuration(false, true)})},
          {"default", MakeSchema({.Type = schema::ValueType::kBool,
                                  .Optional = true,
                                  .Default = FlatValue::Bool(false)})},
      }});
}

}  // namespace

namespace {

// A duration as the server lists it ("168h0m0s") in the short form a
// configuration writes ("168h"); zero is "INF" for a policy's duration.
Result<std::string> ConfiguredDuration(std::string_view listed, bool zero_is_inf) {
  std::optional<int64_t> length = DurationLength(listed);
  if (!length) return Status::Error("unexpected duration " + QuoteText(listed));
  int64_t left = *length;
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
  ZV_ASSIGN_OR_RETURN(PolicyListing listed, ListPolicies(client, d->Id()));
  FlatValue::List policies;
  for (const ServerPolicy& p : listed.value_or(std::vector<ServerPolicy>{})) {
    ZV_ASSIGN_OR_RETURN(std::string duration, ConfiguredDuration(p.duration, true));
    ZV_ASSIGN_OR_RETURN(std::string shard, ConfiguredDuration(p.shard_group_duration, false));
    policies.push_back(FlatValue::MakeMap({
        {"name", FlatValue::String(p.name)},
        {"duration", FlatValue::String(duration)},
        {"replication", FlatValue::Int(p.replication)},
        {"shardgroupduration", FlatValue::String(shard)},
        {"default", FlatValue::Bool(p.is_default)},
    }));
  }
  return d->Set("retention_policies", FlatValue::MakeList(std::move(policies)));
}

// Imported by its name.
schema::ResourceImporter DatabaseImporter() {
  return ReadingImporter(
      [](schema::ResourceData* d) {
        if (d->Id().empty()) {
          return Status::Error("the import identifier is empty: it must be the database name");
        }
        return d->Set("name", FlatValue::String(d->Id()));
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
          {"name", MakeSchema({.Type = schema::ValueType::kString,
                               .Required = true,
                               .ForceNew = true,
                               .ValidateFunc = ValidateName()})},
          {"retention_policies", MakeSchema({.Type = schema::ValueType::kList,
                                             .Optional = true,
                                             .ForceNew = false,
                                             .Elem = RetentionPolicyElement(),
                                             .MaxItems = 10000})},
      },
      .Create = CreateDatabase,
      .Read = ReadDatabase,
      .Update = UpdateDatabase,
      .Delete = DeleteDatabase,
      .Importer = DatabaseImporter(),
  });
}

}  // namespace zv::influxdb
