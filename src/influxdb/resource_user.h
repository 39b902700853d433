// The resource type "influxdb_user": one user with its password, its
// administrator flag and its privileges on databases ("grant").
//
// The identifier is "influxdb-user:" and the user name. State holds only the
// SHA-256 digest of the password, and a changed password replaces the user.
// The password travels only inside the CREATE USER statement, which is never
// logged or put into a message.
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

// CREATE USER with the password as an escaped string literal, then
// "WITH ALL PRIVILEGES" for an administrator or nothing (the statement then
// ends with a space).
std::string CreateUserStatement(std::string_view name, std::string_view password,
                                bool admin);

// The check of a grant's "privilege": exactly ALL, READ or WRITE.
schema::WarningsAndErrors ValidatePrivilege(const schema::FieldValue& value,
                                            const std::string& key);

// Each runs its statement with Exec and returns the outcome.
Status GrantPrivilegeOn(const HookClient& client, std::string_view privilege,
                        std::string_view database, std::string_view user);
Status RevokePrivilegeOn(const HookClient& client, std::string_view privilege,
                         std::string_view database, std::string_view user);
Status GrantAllOn(const HookClient& client, std::string_view user);
Status RevokeAllOn(const HookClient& client, std::string_view user);

// The hooks. CreateUser fails, recording nothing, when the server refuses
// the user; UpdateUser does not check its GRANT and REVOKE statements, the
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
