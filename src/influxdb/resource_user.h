// The resource type "influxdb_user": one user with its password, its
// administrator flag and its privileges on databases ("grant").
//
// The identifier is "influxdb-user:" and the user name. State holds only the
// SHA-256 digest of the password, and a changed password replaces the user.
// The password travels only inside the CREATE USER and SET PASSWORD
// statements, which are never logged or put into a message; nor is the
// password inside a server's answer.
//
// A user is imported by its name, with the administrator flag and the grants
// as the server has them. The server never tells a password, so an imported
// user records none, and the first plan sets the configured one in place
// (SET PASSWORD) rather than replacing the user.
#ifndef ZV_INFLUXDB_RESOURCE_USER_H_
#define ZV_INFLUXDB_RESOURCE_USER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/schema.h"
#include "influxdb/hook_support.h"
#include "influxdb/influx_client.h"

namespace zv::influxdb {

// One element of "grant".
struct UserGrant {
  std::string database;
  std::string privilege;  // ALL, READ or WRITE
  // The element's flat key ("grant.1"), which refusals name.
  std::string key = "grant.0";

  // Reads an element map of the accessor; missing members read as empty.
  static UserGrant FromField(const FlatValue& element, std::string key);
  // The database name and the privilege checked as validation checks them.
  Status Check() const;
};

// The statements, each built only from values that pass their checks (the
// refusal otherwise, naming the attribute: "name" for the user, "password").
// CREATE USER has the password as an escaped string literal, then
// "WITH ALL PRIVILEGES" for an administrator or nothing (the statement then
// ends with a space).
Result<std::string> CreateUserStatement(std::string_view name, std::string_view password,
                                        bool admin);
// SET PASSWORD FOR "<name>" = '<password>', the password an escaped literal.
Result<std::string> SetPasswordStatement(std::string_view name, std::string_view password);
Result<std::string> GrantStatement(const UserGrant& grant, std::string_view user);
Result<std::string> RevokeStatement(const UserGrant& grant, std::string_view user);

// The check of a grant's "privilege": exactly ALL, READ or WRITE.
Status CheckPrivilege(const std::string& key, std::string_view privilege);
schema::WarningsAndErrors ValidatePrivilege(const FlatValue& value,
                                            const std::string& key);

// Each runs its statement with Exec and returns the outcome (or the
// refusal of its builder).
Status GrantPrivilegeOn(const HookClient& client, const UserGrant& grant, std::string_view user);
Status RevokePrivilegeOn(const HookClient& client, const UserGrant& grant, std::string_view user);
// GRANT ALL PRIVILEGES TO the user and REVOKE ALL PRIVILEGES FROM it: the
// administrator flag.
Status GrantAdministrator(const HookClient& client, std::string_view user);
Status RevokeAdministrator(const HookClient& client, std::string_view user);

// The hooks. Create and update check every value of the object (name,
// password, every grant, recorded and planned) before their first
// statement; a password that is null or not known at apply is refused.
// A server's refusal of CREATE USER reaches the message with the password
// replaced (RedactSecret, hook_support.h). CreateUser fails, recording
// nothing, when the server refuses the user; UpdateUser does not check its GRANT and REVOKE statements, the
// read that ends it records what the server holds.
Status CreateUser(schema::ResourceData* d, const schema::Meta& meta);
// Clears the identifier when the user is gone.
Status ReadUser(schema::ResourceData* d, const schema::Meta& meta);
Status UpdateUser(schema::ResourceData* d, const schema::Meta& meta);
Status DeleteUser(schema::ResourceData* d, const schema::Meta& meta);
// Records "grant" from the server's grants, skipping NO PRIVILEGES and
// writing ALL PRIVILEGES as ALL.
Status ReadGrants(schema::ResourceData* d, const schema::Meta& meta);

std::shared_ptr<const schema::Resource> UserResource();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_RESOURCE_USER_H_
