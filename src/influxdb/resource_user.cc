#include "influxdb/resource_user.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "dyn/text.h"
#include "influxdb/hook_support.h"
#include "influxdb/influxql.h"
#include "influxdb/provider.h"
#include "influxdb/utils.h"

namespace zv::influxdb {

using schema::FieldValue;

namespace {

constexpr std::string_view kIdPrefix = "influxdb-user:";

bool IsPrivilege(std::string_view text) {
  return text == "ALL" || text == "READ" || text == "WRITE";
}

// A privilege goes into its statement as a bare word. The planned one has
// passed validation, but a recorded one comes from stored state, which
// anyone may edit: a word other than the three is never sent.
Status CheckPrivilege(std::string_view privilege) {
  if (IsPrivilege(privilege)) return Status::Ok();
  return Status::Error("privilege " + QuoteText(privilege) +
                       " is not one of READ, WRITE and ALL; nothing was sent");
}

}  // namespace

std::string CreateUserStatement(std::string_view name, std::string_view password,
                                bool admin) {
  return "CREATE USER " + QuoteIdentifier(name) + " WITH PASSWORD " +
         QuoteStringLiteral(password) + " " + (admin ? "WITH ALL PRIVILEGES" : "");
}

schema::WarningsAndErrors ValidatePrivilege(const FieldValue& value, const std::string& key) {
  schema::WarningsAndErrors out;
  if (!IsPrivilege(AsText(value))) {
    out.errors.push_back(Status::Error(
        QuoteText(key) +
        " must be one of following values: (READ|WRITE|ALL). Please use uppercase values only"));
  }
  return out;
}

Status GrantPrivilegeOn(const InfluxClient& client, std::string_view privilege,
                        std::string_view database, std::string_view user) {
  ZV_RETURN_IF_ERROR(CheckPrivilege(privilege));
  return Exec(client, "GRANT " + std::string(privilege) + " ON " + QuoteIdentifier(database) +
                          " TO " + QuoteIdentifier(user));
}

Status RevokePrivilegeOn(const InfluxClient& client, std::string_view privilege,
                         std::string_view database, std::string_view user) {
  ZV_RETURN_IF_ERROR(CheckPrivilege(privilege));
  return Exec(client, "REVOKE " + std::string(privilege) + " ON " +
                          QuoteIdentifier(database) + " FROM " + QuoteIdentifier(user));
}

Status GrantAllOn(const InfluxClient& client, std::string_view user) {
  return Exec(client, "GRANT ALL PRIVILEGES TO " + QuoteIdentifier(user));
}

Status RevokeAllOn(const InfluxClient& client, std::string_view user) {
  return Exec(client, "REVOKE ALL PRIVILEGES FROM " + QuoteIdentifier(user));
}

Status CreateUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  std::string password = AsText(d->GetOk("password").first);
  bool admin = AsBoolean(d->GetOk("admin").first);
  // A refusal inside the result fails the hook too: going on, the read
  // would adopt a user of that name that already exists, with a password
  // other than the configured one.
  if (Status s = ExecChange(*client, CreateUserStatement(name, password, admin)); !s.ok()) {
    return s;
  }
  d->SetId(std::string(kIdPrefix) + name);
  for (const FieldValue& grant : Elements(d->GetOk("grant").first)) {
    Status s = GrantPrivilegeOn(*client, AsText(Member(grant, "privilege")),
                                AsText(Member(grant, "database")), name);
    if (!s.ok()) return s;
  }
  return ReadUser(d, meta);
}

Status ReadUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  static constexpr std::string_view kStatement = "SHOW USERS";
  Result<Rows> rows = ListRows(*client, kStatement);
  if (!rows.ok()) return rows.status();
  for (size_t i = 0; i < rows->size(); ++i) {
    Result<std::string> user = TextCell((*rows)[i], i, 0, kStatement);
    if (!user.ok()) return user.status();
    if (*user != name) continue;
    Result<bool> admin = BoolCell((*rows)[i], i, 1, kStatement);
    if (!admin.ok()) return admin.status();
    if (Status s = d->Set("admin", FieldValue::Bool(*admin)); !s.ok()) return s;
    return ReadGrants(d, meta);
  }
  d->SetId("");
  return Status::Ok();
}

namespace {

// The privilege as configuration writes it: upper case, with the server's
// "ALL PRIVILEGES" as "ALL".
std::string ConfiguredPrivilege(std::string privilege) {
  std::transform(privilege.begin(), privilege.end(), privilege.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::string_view kAll = "ALL PRIVILEGES";
  if (size_t at = privilege.find(kAll); at != std::string::npos) {
    privilege.replace(at, kAll.size(), "ALL");
  }
  return privilege;
}

}  // namespace

Status ReadGrants(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string statement = "SHOW GRANTS FOR " + QuoteIdentifier(AsText(d->GetOk("name").first));
  Result<Rows> rows = ListRows(*client, statement);
  if (!rows.ok()) return rows.status();
  FieldValue::List grants;
  for (size_t i = 0; i < rows->size(); ++i) {
    Result<std::string> database = TextCell((*rows)[i], i, 0, statement);
    if (!database.ok()) return database.status();
    Result<std::string> privilege = TextCell((*rows)[i], i, 1, statement);
    if (!privilege.ok()) return privilege.status();
    if (*privilege == "NO PRIVILEGES") continue;
    grants.push_back(FieldValue::MakeMap({
        {"database", FieldValue::String(*database)},
        {"privilege", FieldValue::String(ConfiguredPrivilege(*privilege))},
    }));
  }
  return d->Set("grant", FieldValue::MakeList(std::move(grants)));
}

Status UpdateUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  // The outcomes below are not examined: the read at the end records what
  // the server holds, so a statement that failed shows in the next plan.
  if (d->HasChange("admin")) {
    if (AsBoolean(d->GetOk("admin").first)) {
      (void)GrantAllOn(*client, name);
    } else {
      (void)RevokeAllOn(*client, name);
    }
  }
  if (d->HasChange("grant")) {
    auto [old_value, new_value] = d->GetChange("grant");
    std::vector<FieldValue> old_grants = Elements(old_value);
    std::vector<FieldValue> new_grants = Elements(new_value);
    for (const FieldValue& old_grant : old_grants) {
      std::string database = AsText(Member(old_grant, "database"));
      std::string old_privilege = AsText(Member(old_grant, "privilege"));
      const FieldValue* last_match = nullptr;
      for (const FieldValue& new_grant : new_grants) {
        if (AsText(Member(new_grant, "database")) == database) last_match = &new_grant;
      }
      if (last_match == nullptr) {
        (void)RevokePrivilegeOn(*client, old_privilege, database, name);
      } else if (std::string p = AsText(Member(*last_match, "privilege")); p != old_privilege) {
        (void)GrantPrivilegeOn(*client, p, database, name);
      }
    }
    for (const FieldValue& new_grant : new_grants) {
      std::string database = AsText(Member(new_grant, "database"));
      std::string privilege = AsText(Member(new_grant, "privilege"));
      bool recorded = std::any_of(old_grants.begin(), old_grants.end(), [&](const FieldValue& g) {
        return AsText(Member(g, "database")) == database &&
               AsText(Member(g, "privilege")) == privilege;
      });
      if (!recorded) (void)GrantPrivilegeOn(*client, privilege, database, name);
    }
  }
  return ReadUser(d, meta);
}

Status DeleteUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  if (Status s = Exec(*client, "DROP USER " + QuoteIdentifier(name)); !s.ok()) return s;
  d->SetId("");
  return Status::Ok();
}

std::shared_ptr<const schema::Resource> UserResource() {
  using schema::MakeSchema;
  auto grant = std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"database", MakeSchema({.Type = schema::TypeString, .Required = true})},
          {"privilege", MakeSchema({.Type = schema::TypeString,
                                    .Required = true,
                                    .ValidateFunc = ValidatePrivilege})},
      }});
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name",
           MakeSchema({.Type = schema::TypeString, .Required = true, .ForceNew = true})},
          {"password", MakeSchema({.Type = schema::TypeString,
                                   .Required = true,
                                   .ForceNew = true,
                                   .StateFunc = HashSum,
                                   .Sensitive = true})},
          {"admin",
           MakeSchema({.Type = schema::TypeBool, .Optional = true, .Computed = true})},
          {"grant",
           MakeSchema({.Type = schema::TypeSet, .Optional = true, .Elem = std::move(grant),
                       .MaxItems = 100000})},
      },
      .Create = CreateUser,
      .Read = ReadUser,
      .Update = UpdateUser,
      .Delete = DeleteUser,
  });
}

}  // namespace zv::influxdb
