#include "influxdb/resource_user.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/valueshim/unknown.h"
#include "dyn/text.h"
#include "helper/schema/resource_diff.h"
#include "influxdb/hook_support.h"
#include "influxdb/import.h"
#include "influxdb/influxql.h"
#include "influxdb/provider.h"
#include "influxdb/statements.h"

namespace zv::influxdb {


namespace {

constexpr std::string_view kIdPrefix = "influxdb-user:";

bool IsPrivilege(std::string_view text) {
  return text == "ALL" || text == "READ" || text == "WRITE";
}

// The grants of a set or list value, each with its flat key.
std::vector<UserGrant> Grants(const FlatValue& value) {
  std::vector<UserGrant> out;
  std::vector<const FlatValue*> elements = ElementRefs(value);
  out.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    out.push_back(UserGrant::FromField(*elements[i], "grant." + std::to_string(i)));
  }
  return out;
}

// The planned password: set, known, and passing CheckPassword. A null
// password would otherwise go out as the empty one, and an unknown one as
// the placeholder text that stands for it.
Result<std::string> PlannedPassword(schema::ResourceData* d) {
  auto [value, set] = d->GetOk("password");
  std::string password = AsText(value);
  if (!set || IsUnknownSentinel(password)) {
    return Status::Error(QuoteText("password") +
                         ": must be set to a known, non-empty text when the user is made");
  }
  ZV_RETURN_IF_ERROR(CheckPassword("password", password));
  return password;
}

// Every value a create or update would place into a statement.
Status CheckUserValues(std::string_view name, const std::vector<UserGrant>& planned,
                       const std::vector<UserGrant>& recorded) {
  ZV_RETURN_IF_ERROR(CheckName("name", name));
  for (const UserGrant& g : planned) ZV_RETURN_IF_ERROR(g.Check());
  for (const UserGrant& g : recorded) ZV_RETURN_IF_ERROR(g.Check());
  return Status::Ok();
}

// The one text for a grant on a database the server lacks, so that the
// apply and the read that follows it warn once.
std::string MissingDatabaseWarning(std::string_view privilege, std::string_view database) {
  return "the server has no database " + QuoteText(database) + ": the grant of " +
         std::string(privilege) + " on it is not in effect and is planned again until the "
         "database exists";
}

bool IsDatabaseNotFound(const std::string& error) {
  return error.rfind("database not found", 0) == 0;
}

// GrantPrivilegeOn, leaving a warning on `d` when the server refuses the
// grant because the database does not exist.
Status GrantWarningOfMissingDatabase(schema::ResourceData* d, const HookClient& client,
                                     const UserGrant& grant, std::string_view user) {
  ZV_ASSIGN_OR_RETURN(std::string statement, GrantStatement(grant, user));
  ZV_ASSIGN_OR_RETURN(QueryResponse response,
                      RunQuery(*client.client, statement, client.cancel));
  for (const StatementResult& result : response.results) {
    if (IsDatabaseNotFound(result.error)) {
      d->AddWarning(MissingDatabaseWarning(grant.privilege, grant.database));
    }
  }
  return Status::Ok();
}

Result<std::string> PrivilegeStatement(std::string_view verb, const UserGrant& grant,
                                       std::string_view preposition, std::string_view user) {
  ZV_RETURN_IF_ERROR(grant.Check());
  ZV_RETURN_IF_ERROR(CheckName("name", user));
  return std::string(verb) + " " + grant.privilege + " ON " + QuoteIdentifier(grant.database) +
         " " + std::string(preposition) + " " + QuoteIdentifier(user);
}

// `prefix` and the quoted user name, once the name passes its check.
Result<std::string> ForUser(std::string_view prefix, std::string_view user) {
  ZV_RETURN_IF_ERROR(CheckName("name", user));
  return std::string(prefix) + QuoteIdentifier(user);
}

}  // namespace

UserGrant UserGrant::FromField(const FlatValue& element, std::string key) {
  return UserGrant{AsText(Member(element, "database")), AsText(Member(element, "privilege")),
               std::move(key)};
}

Status UserGrant::Check() const {
  ZV_RETURN_IF_ERROR(CheckName(key + ".database", database));
  return CheckPrivilege(key + ".privilege", privilege);
}

Result<std::string> CreateUserStatement(std::string_view name, std::string_view password,
                                        bool admin) {
  ZV_RETURN_IF_ERROR(CheckName("name", name));
  ZV_RETURN_IF_ERROR(CheckPassword("password", password));
  return "CREATE USER " + QuoteIdentifier(name) + " WITH PASSWORD " +
         QuoteStringLiteral(password) + " " + (admin ? "WITH ALL PRIVILEGES" : "");
}

Result<std::string> SetPasswordStatement(std::string_view name, std::string_view password) {
  ZV_RETURN_IF_ERROR(CheckName("name", name));
  ZV_RETURN_IF_ERROR(CheckPassword("password", password));
  return "SET PASSWORD FOR " + QuoteIdentifier(name) + " = " + QuoteStringLiteral(password);
}

Result<std::string> GrantStatement(const UserGrant& grant, std::string_view user) {
  return PrivilegeStatement("GRANT", grant, "TO", user);
}

Result<std::string> RevokeStatement(const UserGrant& grant, std::string_view user) {
  return PrivilegeStatement("REVOKE", grant, "FROM", user);
}

// A privilege goes into its statement as a bare word. The planned one has
// passed validation, but a recorded one comes from stored state, which
// anyone may edit: a word other than the three is never sent.
Status CheckPrivilege(const std::string& key, std::string_view privilege) {
  if (IsPrivilege(privilege)) return Status::Ok();
  return Status::Error(
      QuoteText(key) +
      " must be one of following values: (READ|WRITE|ALL). Please use uppercase values only");
}

schema::WarningsAndErrors ValidatePrivilege(const FlatValue& value, const std::string& key) {
  schema::WarningsAndErrors out;
  if (Status s = CheckPrivilege(key, AsText(value)); !s.ok()) out.errors.push_back(s);
  return out;
}

Status GrantPrivilegeOn(const HookClient& client, const UserGrant& grant, std::string_view user) {
  return ExecBuilt(client, GrantStatement(grant, user));
}

Status RevokePrivilegeOn(const HookClient& client, const UserGrant& grant,
                         std::string_view user) {
  return ExecBuilt(client, RevokeStatement(grant, user));
}

Status GrantAdministrator(const HookClient& client, std::string_view user) {
  return ExecBuilt(client, ForUser("GRANT ALL PRIVILEGES TO ", user));
}

Status RevokeAdministrator(const HookClient& client, std::string_view user) {
  return ExecBuilt(client, ForUser("REVOKE ALL PRIVILEGES FROM ", user));
}

Status CreateUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  std::vector<UserGrant> grants = Grants(d->GetOk("grant").first);
  ZV_RETURN_IF_ERROR(CheckUserValues(name, grants, {}));
  ZV_ASSIGN_OR_RETURN(std::string password, PlannedPassword(d));
  bool admin = AsBoolean(d->GetOk("admin").first);
  ZV_ASSIGN_OR_RETURN(std::string statement, CreateUserStatement(name, password, admin));
  // A refusal inside the result fails the hook too: going on, the read
  // would adopt a user of that name that already exists, with a password
  // other than the configured one.
  if (Status s = ExecChange(client, statement); !s.ok()) return RedactSecret(s, password);
  d->SetId(std::string(kIdPrefix) + name);
  for (const UserGrant& grant : grants) {
    if (Status s = GrantWarningOfMissingDatabase(d, client, grant, name); !s.ok()) return s;
  }
  return ReadUser(d, meta);
}

Status ReadUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  static constexpr std::string_view kStatement = "SHOW USERS";
  // Only the user's own row is needed: the rows after it are not read.
  const RowSelection selection{.first_cell = name, .stop_at_match = true};
  Result<Rows> rows = ListRows(client, kStatement, &selection);
  if (!rows.ok()) return rows.status();
  for (size_t i = 0; i < rows->size(); ++i) {
    Result<std::string> user = TextCell((*rows)[i], i, 0, kStatement);
    if (!user.ok()) return user.status();
    if (*user != name) continue;
    Result<bool> admin = BoolCell((*rows)[i], i, 1, kStatement);
    if (!admin.ok()) return admin.status();
    if (Status s = d->Set("admin", FlatValue::Bool(*admin)); !s.ok()) return s;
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

namespace {

// Warns of each recorded grant on a database the server does not have.
// The grant listing names only databases the user has a row for, so the
// databases are listed only when a recorded one is not among those rows;
// when that listing fails, nothing is said.
void WarnOfMissingDatabases(schema::ResourceData* d, const HookClient& client,
                            const std::vector<FlatValue>& recorded,
                            const std::set<std::string>& listed) {
  std::vector<std::pair<std::string, std::string>> unlisted;  // database, privilege
  for (const FlatValue& grant : recorded) {
    std::string database = AsText(Member(grant, "database"));
    if (listed.count(database) == 0) {
      unlisted.emplace_back(database, AsText(Member(grant, "privilege")));
    }
  }
  if (unlisted.empty()) return;
  static constexpr std::string_view kStatement = "SHOW DATABASES";
  Result<Rows> rows = ListRows(client, kStatement);
  if (!rows.ok()) return;
  std::set<std::string> databases;
  for (size_t i = 0; i < rows->size(); ++i) {
    Result<std::string> name = TextCell((*rows)[i], i, 0, kStatement);
    if (!name.ok()) return;
    databases.insert(*name);
  }
  for (const auto& [database, privilege] : unlisted) {
    if (databases.count(database) == 0) d->AddWarning(MissingDatabaseWarning(privilege, database));
  }
}

}  // namespace

Status ReadGrants(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  ZV_ASSIGN_OR_RETURN(std::string statement,
                      ForUser("SHOW GRANTS FOR ", AsText(d->GetOk("name").first)));
  Result<Rows> rows = ListRows(client, statement);
  if (!rows.ok()) return rows.status();
  FlatValue::List grants;
  std::set<std::string> listed;
  for (size_t i = 0; i < rows->size(); ++i) {
    Result<std::string> database = TextCell((*rows)[i], i, 0, statement);
    if (!database.ok()) return database.status();
    Result<std::string> privilege = TextCell((*rows)[i], i, 1, statement);
    if (!privilege.ok()) return privilege.status();
    listed.insert(*database);
    if (*privilege == "NO PRIVILEGES") continue;
    grants.push_back(FlatValue::MakeMap({
        {"database", FlatValue::String(*database)},
        {"privilege", FlatValue::String(ConfiguredPrivilege(*privilege))},
    }));
  }
  WarnOfMissingDatabases(d, client, Elements(d->Get("grant")), listed);
  return d->Set("grant", FlatValue::MakeList(std::move(grants)));
}

Status UpdateUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  std::vector<UserGrant> old_grants;
  std::vector<UserGrant> new_grants;
  if (d->HasChange("grant")) {
    auto [old_value, new_value] = d->GetChange("grant");
    old_grants = Grants(old_value);
    new_grants = Grants(new_value);
  }
  ZV_RETURN_IF_ERROR(CheckUserValues(name, new_grants, old_grants));
  // Only an imported user, which records no password, changes it in place
  // (see PasswordChangeReplaces). The read cannot tell whether it took, so
  // a refusal fails the update and records nothing of it but an empty
  // password -- not absent, which the protocol would fill in from the plan
  // -- so that the next plan sets it again.
  if (d->HasChange("password")) {
    ZV_ASSIGN_OR_RETURN(std::string password, PlannedPassword(d));
    Status set = ExecChangeBuilt(client, SetPasswordStatement(name, password));
    if (!set.ok()) {
      d->Partial(true);
      d->SetPartial("password");
      (void)d->Set("password", FlatValue::String(""));
      return RedactSecret(set, password);
    }
  }
  // The outcomes below are not examined: the read at the end records what
  // the server holds, so a statement that failed shows in the next plan.
  if (d->HasChange("admin")) {
    if (AsBoolean(d->GetOk("admin").first)) {
      (void)GrantAdministrator(client, name);
    } else {
      (void)RevokeAdministrator(client, name);
    }
  }
  // Indexed once, so that users with tens of thousands of grants update in
  // linear time: the last planned grant on each database, and the recorded
  // (database, privilege) pairs.
  std::unordered_map<std::string_view, const UserGrant*> last_planned;
  for (const UserGrant& g : new_grants) last_planned[g.database] = &g;
  std::set<std::pair<std::string_view, std::string_view>> recorded;
  for (const UserGrant& g : old_grants) recorded.emplace(g.database, g.privilege);
  for (const UserGrant& old_grant : old_grants) {
    auto match = last_planned.find(old_grant.database);
    if (match == last_planned.end()) {
      (void)RevokePrivilegeOn(client, old_grant, name);
    } else if (match->second->privilege != old_grant.privilege) {
      (void)GrantPrivilegeOn(client, *match->second, name);
    }
  }
  for (const UserGrant& new_grant : new_grants) {
    if (recorded.count({new_grant.database, new_grant.privilege}) == 0) {
      (void)GrantWarningOfMissingDatabase(d, client, new_grant, name);
    }
  }
  return ReadUser(d, meta);
}

Status DeleteUser(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  ZV_ASSIGN_OR_RETURN(std::string statement,
                      ForUser("DROP USER ", AsText(d->GetOk("name").first)));
  if (Status s = Exec(client, statement); !s.ok()) return s;
  d->SetId("");
  return Status::Ok();
}

namespace {

// A changed password replaces the user, except where none is recorded: an
// imported user, whose password the server never tells, gets the configured
// one set in place, so that adopting a user does not drop it.
Status PasswordChangeReplaces(schema::ResourceDiff* d, const schema::Meta&) {
  if (!d->HasChange("password")) return Status::Ok();
  if (AsText(d->GetChange("password").first).empty()) return Status::Ok();
  return d->ForceNew("password");
}

// Imported by its name.
schema::ResourceImporter UserImporter() {
  return ReadingImporter(
      [](schema::ResourceData* d) {
        const std::string name = d->Id();
        if (name.empty()) {
          return Status::Error("the import identifier is empty: it must be the user name");
        }
        d->SetId(std::string(kIdPrefix) + name);
        return d->Set("name", FlatValue::String(name));
      },
      ReadUser, [](schema::ResourceData* d) {
        return "user " + QuoteText(AsText(d->GetOk("name").first));
      });
}

}  // namespace

std::shared_ptr<const schema::Resource> UserResource() {
  using schema::MakeSchema;
  auto grant = std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"database", MakeSchema({.Type = schema::ValueType::kString,
                                   .Required = true,
                                   .ValidateFunc = ValidateName()})},
          {"privilege", MakeSchema({.Type = schema::ValueType::kString,
                                    .Required = true,
                                    .ValidateFunc = ValidatePrivilege})},
      }});
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name", MakeSchema({.Type = schema::ValueType::kString,
                               .Required = true,
                               .ForceNew = true,
                               .ValidateFunc = ValidateName()})},
          {"password", MakeSchema({.Type = schema::ValueType::kString,
                                   .Required = true,
                                   .StateFunc = HashSum,
                                   .ValidateFunc = ValidatePassword(),
                                   .Sensitive = true})},
          {"admin",
           MakeSchema({.Type = schema::ValueType::kBool, .Optional = true, .Computed = true})},
          {"grant",
           MakeSchema({.Type = schema::ValueType::kSet, .Optional = true, .Elem = std::move(grant),
                       .MaxItems = 100000})},
      },
      .Create = CreateUser,
      .Read = ReadUser,
      .Update = UpdateUser,
      .Delete = DeleteUser,
      .CustomizeDiff = PasswordChangeReplaces,
      .Importer = UserImporter(),
  });
}

}  // namespace zv::influxdb
