// The provider against a real influxd, with authentication off and on:
// configure, and the whole life of databases, users and continuous queries,
// including objects changed or dropped behind the provider's back.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "helper/schema/schema_map.h"
#include "helper/schema/validate.h"
#include "hook_harness.h"
#include "influxdb/influxql.h"
#include "lifecycle.h"
#include "influxdb/continuous_query.h"
#include "influxdb/query_response.h"
#include "influxdb/resource_database.h"
#include "influxdb/resource_user.h"
#include "influxdb/statements.h"
#include "support/influxd_fixture.h"
#include "support/prefix_proxy.h"
#include "test_client.h"

namespace zv::influxdb {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// One server per authentication mode, shared by the tests of that mode.
class LiveTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs after each suite. ProviderCycleTest inherits it and uses the same array, so the suite
  // that runs second finds both places empty and starts its own servers.
  static void TearDownTestSuite() {
    for (auto& f : fixtures_) f.reset();
  }

  // Starts the server for the current mode on first use, at index 1 with authentication and 0
  // without, and then configures a new provider client for every test.
  void SetUp() override {
    auto& fixture = fixtures_[GetParam() ? 1 : 0];
    // The place stays empty when a start fails, so the next test of that mode tries again.
    if (!fixture) {
      // Inside zv::influxdb a plain testing:: means zv::testing, which is why GoogleTest's own
      // names are written with a leading :: in this code.
      auto started = testing::InfluxdFixture::Start({.auth_enabled = GetParam()});
      ASSERT_TRUE(started.ok()) << started.status().message();
      fixture = std::move(started).value();
    }
    server_ = fixture.get();
    Result<schema::Meta> meta = ConfigureProvider(AdminSettings());
    ASSERT_TRUE(meta.ok()) << meta.status().message();
    meta_ = *meta;
  }

  // Returned as a map by value, so that a test can change one setting, as the proxy test does with
  // the URL.
  FlatValue::Map AdminSettings() const {
    return {{"url", Text(server_->base_url())},
            {"username", Text(server_->admin_username())},
            {"password", Text(server_->admin_password())}};
  }

  // The first column of the answer, which for SHOW DATABASES and similar statements holds the
  // names. It asks the server directly and not through the provider, so it can confirm what the
  // provider did.
  std::vector<std::string> Names(const std::string& statement) const {
    auto names = server_->FirstColumn(statement);
    EXPECT_TRUE(names.ok()) << statement << ": " << names.status().message();
    // After a failure the list is empty, and a Not(Contains(...)) on it would hold, but the check
    // above has already failed the test.
    return names.ok() ? *names : std::vector<std::string>{};
  }

  // The rows of the first series of `statement`'s answer.
  std::vector<std::vector<FlatValue>> Rows(const std::string& statement) const {
    auto body = server_->Query(statement);
    EXPECT_TRUE(body.ok()) << body.status().message();
    if (!body.ok()) return {};
    auto response = DecodeQueryResponse(*body);
    EXPECT_TRUE(response.ok());
    // An answer without any series is not a failure. It simply has no rows, so the result is
    // empty.
    if (!response.ok() || response->results.empty() || response->results[0].series.empty()) {
      return {};
    }
    return response->results[0].series[0].values;
  }

  // For statements that prepare or disturb the server. An ASSERT here leaves only this function:
  // the test is marked as failed, but its body goes on.
  void Run(const std::string& statement) const {
    auto body = server_->Query(statement);
    ASSERT_TRUE(body.ok()) << statement << ": " << body.status().message();
    // The server can report a failed statement inside an answer that was itself successful, so the
    // body is searched for the "error" key as well.
    ASSERT_THAT(*body, Not(HasSubstr("\"error\""))) << statement;
  }

  static std::unique_ptr<testing::InfluxdFixture> fixtures_[2];
  // Borrowed from fixtures_, which owns the server and keeps it beyond the single test.
  testing::InfluxdFixture* server_ = nullptr;
  // The configured client, held as the provider's opaque Meta. Tests that call the client
  // functions directly cast it back to InfluxClient.
  schema::Meta meta_;
};

std::unique_ptr<testing::InfluxdFixture> LiveTest::fixtures_[2];

// name, duration, shard group duration, replication, default of each policy.
std::vector<std::string> PolicyRows(const std::vector<std::vector<FlatValue>>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    // A replication that is not an integer is printed with DebugString, so a wrong type shows up
    // as a readable difference in the compared text.
    out.push_back(row[0].AsString() + " " + row[1].AsString() + " " + row[2].AsString() + " " +
                  (row[3].IsInt() ? std::to_string(row[3].AsInt()) : DebugString(row[3])) + " " +
                  (row[4].AsBool() ? "default" : "-"));
  }
  return out;
}

// Runs the database hooks one after the other on one harness, which carries the state along, and
// compares the server's own list of policies after each step.
TEST_P(LiveTest, DatabaseLifeCycle) {
  HookHarness h(DatabaseResource(), meta_);
  // The arguments of Policy are name, duration, replication, shard group duration and default. p1
  // leaves out the last three.
  ASSERT_TRUE(h.Run(CreateDatabase,
                    FlatValue::Map{{"name", Text("life db")},
                                    {"retention_policies",
                                     List({Policy("p1", "2h"),
                                           Policy("p2", "7d", 1, "1h", true)})}})
                  .ok());
  EXPECT_EQ(h.Id(), "life db");
  EXPECT_THAT(Names("SHOW DATABASES"), Contains("life db"));
  // The server writes durations in its own form, so 7d becomes 168h0m0s, and it shows an unlimited
  // one as 0s. autogen comes with the database and has lost the default mark to p2; p1 got its
  // shard duration of 1h from the server.
  EXPECT_THAT(PolicyRows(Rows("SHOW RETENTION POLICIES ON \"life db\"")),
              UnorderedElementsAre("autogen 0s 168h0m0s 1 -", "p1 2h0m0s 1h0m0s 1 -",
                                   "p2 168h0m0s 1h0m0s 1 default"));

  // Alter p1, rename p2 to p3 (default), add nothing else.
  ASSERT_TRUE(h.Run(UpdateDatabase,
                    FlatValue::Map{{"name", Text("life db")},
                                    {"retention_policies",
                                     List({Policy("p1", "1d12h"),
                                           Policy("p3", "INF", 1, "2h", true)})}})
                  .ok());
  EXPECT_EQ(h.Id(), "life db");
  EXPECT_EQ(h.Attr("retention_policies.#"), "2");
  // 1d12h is 24 + 12 = 36 hours, and INF is listed as 0s. p2 is gone and p3 stands in its place as
  // the default.
  EXPECT_THAT(PolicyRows(Rows("SHOW RETENTION POLICIES ON \"life db\"")),
              UnorderedElementsAre("autogen 0s 168h0m0s 1 -", "p1 36h0m0s 1h0m0s 1 -",
                                   "p3 0s 2h0m0s 1 default"));

  // Removing every declared policy drops them; autogen was never declared.
  ASSERT_TRUE(h.Run(UpdateDatabase, FlatValue::Map{{"name", Text("life db")},
                                                    {"retention_policies", List({})}})
                  .ok());
  EXPECT_THAT(Names("SHOW RETENTION POLICIES ON \"life db\""), ElementsAre("autogen"));

  ASSERT_TRUE(h.Run(DeleteDatabase).ok());
  // An empty id is how a hook says that the resource no longer exists.
  EXPECT_EQ(h.Id(), "");
  EXPECT_THAT(Names("SHOW DATABASES"), Not(Contains("life db")));
}

// Objects are removed with plain statements behind the provider's back, and each read must bring
// the recorded state in line with what is left.
TEST_P(LiveTest, DatabaseChangedOutside) {
  HookHarness h(DatabaseResource(), meta_);
  ASSERT_TRUE(h.Run(CreateDatabase, FlatValue::Map{{"name", Text("outside")},
                                                    {"retention_policies",
                                                     List({Policy("p1", "2h")})}})
                  .ok());
  ASSERT_TRUE(h.Run(ReadDatabase).ok());
  // The server has two policies now, p1 and its own autogen, but the state records only the
  // declared one.
  EXPECT_EQ(h.Attr("retention_policies.#"), "1");

  // With every policy dropped outside, the read empties the recorded list.
  Run("DROP RETENTION POLICY \"p1\" ON \"outside\"");
  Run("DROP RETENTION POLICY \"autogen\" ON \"outside\"");
  ASSERT_TRUE(h.Run(ReadDatabase).ok());
  // The database itself still exists, so the id has to stay although no policy is left.
  EXPECT_EQ(h.Id(), "outside");
  EXPECT_EQ(h.Attr("retention_policies.#"), "0");
  // Dropping a policy that is already gone is not an error.
  EXPECT_TRUE(
      DeleteRetentionPolicy(*static_cast<const InfluxClient*>(meta_.get()), {.name = "p1"},
                            "outside")
          .ok());

  Run("DROP DATABASE \"outside\"");
  ASSERT_TRUE(h.Run(ReadDatabase).ok());
  EXPECT_EQ(h.Id(), "");
  // With the id gone there is no state at all, and the next plan would create the database anew.
  EXPECT_EQ(h.state(), nullptr);
}

TEST_P(LiveTest, RefusedPolicyIsAnErrorNotAnAppliedChange) {
  // autogen exists already with other settings: the server refuses it.
  HookHarness h(DatabaseResource(), meta_);
  // The policy asks for 1h while the server's autogen keeps data without limit, so creating it
  // conflicts with what is there.
  Status s = h.Run(CreateDatabase,
                   FlatValue::Map{{"name", Text("conflict")},
                                   {"retention_policies", List({Policy("autogen", "1h")})}});
  EXPECT_EQ(s.message(), "retention policy already exists");
  EXPECT_EQ(h.Id(), "conflict");  // the database itself was made

  // After a refusal part-way, the state holds the policies made before it
  // and the refused one as the server has it (so that the next plan alters
  // it), never the ones not begun.
  HookHarness partial(DatabaseResource(), meta_);
  s = partial.Run(CreateDatabase,
                  FlatValue::Map{{"name", Text("partial")},
                                  {"retention_policies",
                                   List({Policy("p1", "2h"), Policy("autogen", "1h"),
                                         Policy("p3", "3h")})}});
  EXPECT_EQ(s.message(), "retention policy already exists");
  // p1 was made and autogen was refused, which gives two entries; p3 comes after the refusal and
  // is not recorded.
  EXPECT_EQ(partial.Attr("retention_policies.#"), "2");
  EXPECT_EQ(partial.Attr("retention_policies.0.name"), "p1");
  // A policy that was made is recorded as configured, "2h", and not in the server's form 2h0m0s.
  EXPECT_EQ(partial.Attr("retention_policies.0.duration"), "2h");
  EXPECT_EQ(partial.Attr("retention_policies.1.name"), "autogen");
  // Here the server's values are recorded and not the configured 1h: unlimited duration, and the
  // default policy of its database.
  EXPECT_EQ(partial.Attr("retention_policies.1.duration"), "0s");
  EXPECT_EQ(partial.Attr("retention_policies.1.default"), "true");
  // The state left by a create that failed part-way must be good enough to delete the database
  // with.
  ASSERT_TRUE(partial.Run(DeleteDatabase).ok());

  // A shard duration beyond the policy's duration is refused on ALTER too.
  Status alter = UpdateRetentionPolicy(*static_cast<const InfluxClient*>(meta_.get()),
                                       {.name = "autogen", .duration = "1h",
                                        .shard_group_duration = "1w"},
                                       "conflict");
  // A shard group of one week cannot fit a policy that keeps data for one hour. The database
  // "conflict" was kept until now for this statement.
  EXPECT_THAT(alter.message(), HasSubstr("shard"));

  HookHarness bad_name(DatabaseResource(), meta_);
  // The server itself refuses this name, and as no database was made, the id below stays empty.
  EXPECT_EQ(bad_name.Run(CreateDatabase, FlatValue::Map{{"name", Text("a/b")}}).message(),
            "invalid name");
  EXPECT_EQ(bad_name.Id(), "");
  ASSERT_TRUE(h.Run(DeleteDatabase).ok());
}

// Follows one user through create, update, removal of all grants and delete. With authentication
// on, it also logs in as that user, which shows what password the server really stored.
TEST_P(LiveTest, UserLifeCycle) {
  Run("CREATE DATABASE \"udb1\"");
  Run("CREATE DATABASE \"udb2\"");
  HookHarness h(UserResource(), meta_);
  // Holds both characters that QuoteStringLiteral has to escape, the single quote and the
  // backslash.
  const std::string password = "it's a \\ 'secret'";
  // Without a value, admin is left out of the configuration altogether, which is a different case
  // from setting it to false.
  auto config = [&](std::optional<bool> admin, FlatValue::List grants) {
    FlatValue::Map m = {{"name", Text("bob")},
                         {"password", Text(password)},
                         {"grant", List(std::move(grants))}};
    if (admin) m["admin"] = FlatValue::Bool(*admin);
    return m;
  };
  ASSERT_TRUE(h.Run(CreateUser, config(std::nullopt, {Grant("udb1", "READ")})).ok());
  EXPECT_EQ(h.Id(), "influxdb-user:bob");
  EXPECT_EQ(h.Attr("admin"), "false");  // unset: the server's flag is recorded
  EXPECT_EQ(h.Attr("grant.#"), "1");
  EXPECT_EQ(Rows("SHOW GRANTS FOR \"bob\""),
            (std::vector<std::vector<FlatValue>>{
                {FlatValue::String("udb1"), FlatValue::String("READ")}}));

  // With authentication off the server does not check credentials, so a login would prove nothing.
  if (GetParam()) {
    // The password with quotes and a backslash logs in as configured.
    auto bob = MakeClient(server_->base_url(), "bob", password);
    EXPECT_TRUE(Exec(*bob, "SHOW DATABASES").ok());
    // "it" is what the password would be if its literal had ended at the first quote, so logging
    // in with it must fail.
    auto wrong = MakeClient(server_->base_url(), "bob", "it");
    EXPECT_EQ(Exec(*wrong, "SHOW DATABASES").message(), "authorization failed");
  }

  // READ to WRITE on udb1, ALL on udb2, and administrator.
  ASSERT_TRUE(
      h.Run(UpdateUser, config(true, {Grant("udb1", "WRITE"), Grant("udb2", "ALL")})).ok());
  EXPECT_EQ(h.Attr("admin"), "true");
  EXPECT_THAT(Names("SHOW GRANTS FOR \"bob\""), UnorderedElementsAre("udb1", "udb2"));
  auto grants = Rows("SHOW GRANTS FOR \"bob\"");
  std::vector<std::string> shown;
  for (const auto& row : grants) shown.push_back(row[0].AsString() + " " + row[1].AsString());
  EXPECT_THAT(shown, UnorderedElementsAre("udb1 WRITE", "udb2 ALL PRIVILEGES"));
  // ALL PRIVILEGES is recorded as ALL, so the configured set matches.
  int all = 0;
  // Counts attributes by their value, so the test needs no key of the grant's element. A recorded
  // "ALL PRIVILEGES" would not be counted.
  for (const auto& [key, value] : h.state()->attributes) all += value == "ALL";
  EXPECT_EQ(all, 1);
  EXPECT_EQ(h.Attr("grant.#"), "2");

  // Grants removed: REVOKE leaves NO PRIVILEGES rows, which are skipped.
  ASSERT_TRUE(h.Run(UpdateUser, config(false, {})).ok());
  EXPECT_EQ(h.Attr("admin"), "false");
  EXPECT_EQ(h.Attr("grant.#"), "0");
  // Taking away every right must leave the user itself in place.
  EXPECT_THAT(Names("SHOW USERS"), Contains("bob"));

  ASSERT_TRUE(h.Run(DeleteUser).ok());
  EXPECT_EQ(h.Id(), "");
  EXPECT_THAT(Names("SHOW USERS"), Not(Contains("bob")));
  Run("DROP DATABASE \"udb1\"");
  Run("DROP DATABASE \"udb2\"");
}

TEST_P(LiveTest, UserDroppedOutsideAndRefusedCreate) {
  HookHarness h(UserResource(), meta_);
  ASSERT_TRUE(
      h.Run(CreateUser, FlatValue::Map{{"name", Text("carol")}, {"password", Text("pw")},
                                        {"admin", FlatValue::Bool(true)}})
          .ok());
  EXPECT_EQ(h.Attr("admin"), "true");
  HookHarness twice(UserResource(), meta_);
  // The server refuses a second user of the same name, even with another password.
  EXPECT_EQ(twice.Run(CreateUser, FlatValue::Map{{"name", Text("carol")},
                                                  {"password", Text("other")}})
                .message(),
            "user already exists");
  // No id is recorded, so this instance does not lay claim to the user that the first one made.
  EXPECT_EQ(twice.Id(), "");

  Run("DROP USER \"carol\"");
  ASSERT_TRUE(h.Run(ReadUser).ok());
  // The read finds no such user and clears the id instead of failing.
  EXPECT_EQ(h.Id(), "");
}

// A password that tries to close its literal and grant itself everything
// stays a password.
TEST_P(LiveTest, PasswordCannotEscapeItsLiteral) {
  // The text is x\' WITH ALL PRIVILEGES --, with one backslash before the quote. Every character
  // of it has to reach the server as part of the password.
  const std::string password = "x\\' WITH ALL PRIVILEGES --";
  HookHarness h(UserResource(), meta_);
  ASSERT_TRUE(
      h.Run(CreateUser, FlatValue::Map{{"name", Text("mallory")}, {"password", Text(password)}})
          .ok());
  // Had the text after the quote been read as part of the statement, the user would be an
  // administrator.
  EXPECT_EQ(h.Attr("admin"), "false");
  if (GetParam()) {
    // The login needs the whole text, which shows that nothing was cut off or changed by the
    // escaping.
    EXPECT_TRUE(Exec(*MakeClient(server_->base_url(), "mallory", password), "SHOW DATABASES").ok());
  }
  ASSERT_TRUE(h.Run(DeleteUser).ok());
}

// Two continuous queries share a name in different databases, so finding one by its name alone
// would mix them up.
TEST_P(LiveTest, ContinuousQueries) {
  Run("CREATE DATABASE \"cqdb1\"");
  Run("CREATE DATABASE \"cqdb2\"");
  const std::string query = "SELECT mean(\"v\") INTO \"m_1h\" FROM \"m\" GROUP BY time(1h)";
  // An empty resample stands for a query without a RESAMPLE clause.
  auto config = [&](const char* database, const char* resample) {
    return FlatValue::Map{{"name", Text("same")},
                           {"database", Text(database)},
                           {"query", Text(query)},
                           {"resample", Text(resample)}};
  };
  HookHarness plain(ContinuousQueryResource(), meta_);
  ASSERT_TRUE(plain.Run(CreateContinuousQuery, config("cqdb1", "")).ok());
  EXPECT_EQ(plain.Id(), "influxdb-cq:same");
  HookHarness resampled(ContinuousQueryResource(), meta_);
  ASSERT_TRUE(resampled.Run(CreateContinuousQuery, config("cqdb2", "EVERY 30m FOR 2h")).ok());
  // The id is made from the name alone and is the same for both queries. The database has to come
  // from the recorded or configured attributes.
  EXPECT_EQ(resampled.Id(), "influxdb-cq:same");

  // Same name, other database: each read looks only in its own database.
  ASSERT_TRUE(plain.Run(DeleteContinuousQuery).ok());
  ASSERT_TRUE(resampled.Run(ReadContinuousQuery).ok());
  EXPECT_EQ(resampled.Id(), "influxdb-cq:same");
  // The delete cleared the state, so the configuration is given again to tell the read where to
  // look.
  ASSERT_TRUE(plain.Run(ReadContinuousQuery, config("cqdb1", "")).ok());
  // The query of the same name still exists in cqdb2, and a read that ignored the database would
  // have found it.
  EXPECT_EQ(plain.Id(), "");

  // Its database dropped outside: the query is gone too.
  Run("DROP DATABASE \"cqdb2\"");
  ASSERT_TRUE(resampled.Run(ReadContinuousQuery).ok());
  EXPECT_EQ(resampled.Id(), "");

  // A query the server refuses fails the create and records nothing.
  HookHarness invalid(ContinuousQueryResource(), meta_);
  // The SELECT has no INTO clause, which the server requires in a continuous query. The database
  // exists, so the failure can only concern the query.
  Status s = invalid.Run(CreateContinuousQuery,
                         FlatValue::Map{{"name", Text("bad")},
                                         {"database", Text("cqdb1")},
                                         {"query", Text("SELECT mean(v) FROM m")}});
  EXPECT_FALSE(s.ok());
  EXPECT_THAT(s.message(), HasSubstr("error parsing query"));
  EXPECT_EQ(invalid.Id(), "");
  Run("DROP DATABASE \"cqdb1\"");
}

// Behind a reverse proxy that serves the server under a path, every request
// goes under that path, whether the URL ends with "/" or not.
TEST_P(LiveTest, ConfigureWithPathBehindAPrefixProxyAndFromEnvironment) {
  // Accepts requests under /influx and passes them on to the server, counting those it forwards
  // and those that came in under another path.
  testing::PrefixProxy proxy("/influx", server_->http_port());
  for (const char* path : {"/influx/", "/influx"}) {
    FlatValue::Map settings = AdminSettings();
    // The two forms must lead to the same requests, without a doubled or missing slash between the
    // path and what the client appends.
    settings["url"] = Text(proxy.base_url() + path);
    Result<schema::Meta> with_path = ConfigureProvider(settings);
    ASSERT_TRUE(with_path.ok()) << path << ": " << with_path.status().message();
    HookHarness h(DatabaseResource(), *with_path);
    Status created = h.Run(CreateDatabase, FlatValue::Map{{"name", Text("via path")}});
    ASSERT_TRUE(created.ok()) << path << ": " << created.message();
    // Names asks the server and not the proxy, so this shows that the statement arrived at its
    // real destination.
    EXPECT_THAT(Names("SHOW DATABASES"), Contains("via path")) << path;
    ASSERT_TRUE(h.Run(ReadDatabase).ok()) << path;
    EXPECT_EQ(h.Id(), "via path") << path;
    ASSERT_TRUE(h.Run(DeleteDatabase).ok()) << path;
    EXPECT_THAT(Names("SHOW DATABASES"), Not(Contains("via path"))) << path;
  }
  // A request sent without the prefix would have been counted here.
  EXPECT_EQ(proxy.missed(), 0);
  EXPECT_GE(proxy.forwarded(), 2 * 4);  // ping, create, read and delete, twice

  // The environment belongs to the whole process. The three variables are removed right after
  // ConfigureProvider and before the ASSERT, because a failing ASSERT leaves the test and would
  // hand them on to later tests.
  setenv("INFLUXDB_URL", server_->base_url().c_str(), 1);
  setenv("INFLUXDB_USERNAME", server_->admin_username().c_str(), 1);
  setenv("INFLUXDB_PASSWORD", server_->admin_password().c_str(), 1);
  Result<schema::Meta> from_env = ConfigureProvider({});
  unsetenv("INFLUXDB_URL");
  unsetenv("INFLUXDB_USERNAME");
  unsetenv("INFLUXDB_PASSWORD");
  ASSERT_TRUE(from_env.ok()) << from_env.status().message();
  // Running a statement shows more than configuring does: with authentication on, it needs the
  // user name and password taken from the environment.
  EXPECT_TRUE(Exec(*static_cast<const InfluxClient*>(from_env->get()), "SHOW DATABASES").ok());
}

// Configuring only pings the server, and the ping succeeds without valid credentials, so a wrong
// password shows up with the first statement.
TEST_P(LiveTest, BadCredentialsFailOnTheFirstStatement) {
  if (!GetParam()) GTEST_SKIP() << "credentials are only checked with authentication on";
  Result<schema::Meta> meta = ConfigureProvider({{"url", Text(server_->base_url())},
                                                 {"username", Text("nobody")},
                                                 {"password", Text("wrong")}});
  ASSERT_TRUE(meta.ok()) << meta.status().message();
  HookHarness h(DatabaseResource(), *meta);
  EXPECT_EQ(h.Run(CreateDatabase, FlatValue::Map{{"name", Text("never")}}).message(),
            "authorization failed");
  EXPECT_EQ(h.Id(), "");

  // Without a user name and password the server gives a different message from the one for a wrong
  // pair.
  Result<schema::Meta> anonymous = ConfigureProvider({{"url", Text(server_->base_url())}});
  ASSERT_TRUE(anonymous.ok());
  HookHarness a(DatabaseResource(), *anonymous);
  EXPECT_THAT(a.Run(CreateDatabase, FlatValue::Map{{"name", Text("x")}}).message(),
              HasSubstr("unable to parse authentication credentials"));
}

// The fragment check refuses every ";", wherever it stands: harmless ones
// inside quotes, regular expressions and comments (which the server reads
// as one statement, or refuses whole) as well as those behind a regular
// expression holding a quote, which the server obeys.
TEST_P(LiveTest, FragmentCheckRefusesEverySeparator) {
  Run("CREATE DATABASE \"frag\"");
  // The server gives one result per statement it ran, so the number of results tells into how many
  // statements it split the text. A text refused as a whole counts as 0.
  auto statements = [&](const std::string& text) -> size_t {
    auto body = server_->Query(text);
    if (!body.ok()) return 0;  // refused whole (status 400)
    auto response = DecodeQueryResponse(*body);
    EXPECT_TRUE(response.ok()) << *body;
    return response.ok() ? response->results.size() : 0;
  };
  // Each text has a semicolon that does not separate statements, inside a string, a quoted name, a
  // regular expression or a comment.
  for (const char* harmless : {
           "SELECT * FROM m WHERE host = 'a;b'",
           "SELECT * FROM m WHERE host = 'it\\'s;'",
           "SELECT \"a;b\" FROM m",
           "SELECT * FROM m WHERE host =~ /a;b/",
           "SELECT * FROM m WHERE host =~ /it's;/",
           "SELECT * FROM /cpu;.*/",
           "SELECT a /* ; */ FROM m",
           "SELECT a -- ;\nFROM m",
           "SELECT a / 2 FROM m WHERE b = ';'",
       }) {
    SCOPED_TRACE(harmless);
    EXPECT_FALSE(CheckFragment("query", harmless).ok());
    // Zero or one is right here: the server may refuse the text, but must not see two statements
    // in it.
    EXPECT_LE(statements(harmless), 1u);
  }
  // In the last two, the quote inside the regular expression could pass for the start of a string
  // reaching to the end of the text, which would hide the semicolon. The server does not read it
  // so.
  for (const char* refused : {
           "SHOW DATABASES; SHOW USERS",
           "SHOW MEASUREMENTS ON frag WITH MEASUREMENT =~ /'/; SHOW USERS -- '",
           "SHOW MEASUREMENTS ON frag WITH MEASUREMENT =~ /\"/; SHOW USERS -- \"",
       }) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(CheckFragment("query", refused).ok());
    // Two results show that the server really ran the second statement, so the refusal is needed
    // and not just strict.
    EXPECT_EQ(statements(refused), 2u);
  }
  Run("DROP DATABASE \"frag\"");
}

// --- Whole life cycles through the provider's own operations.

class ProviderCycleTest : public LiveTest {
 protected:
  void SetUp() override {
    LiveTest::SetUp();
    // An ASSERT that fails in the base class leaves only the base class's SetUp, so without this
    // check the code would go on with no server.
    if (HasFatalFailure()) return;
    // A new provider for each test, configured in place of the client in meta_ that the hook tests
    // use.
    provider_ = Provider();
    // The password travels through the layer's diff, where its state form
    // is the digest; configure must still see the secret itself.
    Status s = provider_->Configure(MakeConfig(AdminSettings()));
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // Each instance keeps its own state but works through the same configured provider.
  Lifecycle Instance(const char* type) { return Lifecycle(provider_, type); }

  std::shared_ptr<schema::Provider> provider_;
};

// Goes through plan and apply and not through the hooks alone, so it also shows which changes lead
// to an update, a replacement or nothing at all.
TEST_P(ProviderCycleTest, Database) {
  Lifecycle db = Instance("influxdb_database");
  auto config = [](const char* name, FlatValue::List policies) {
    return FlatValue::Map{{"name", Text(name)}, {"retention_policies", List(std::move(policies))}};
  };
  ASSERT_TRUE(db.Apply(config("cycle", {Policy("p1", "2h")})).ok());
  EXPECT_EQ(db.Id(), "cycle");
  // The replication left to Policy's default is recorded as 1.
  EXPECT_EQ(db.Attr("retention_policies.0.replication"), "1");
  // Planning the same configuration again must find nothing, although the server writes the
  // durations in another form.
  EXPECT_TRUE(db.PlanIsEmpty(config("cycle", {Policy("p1", "2h")})));

  ASSERT_TRUE(db.Apply(config("cycle", {Policy("p1", "3h"), Policy("p2", "1d", 1, "", true)})).ok());
  // 1d is listed as 24h0m0s, and the empty shard group duration of p2 leaves the choice to the
  // server, which takes 1h.
  EXPECT_THAT(PolicyRows(Rows("SHOW RETENTION POLICIES ON \"cycle\"")),
              UnorderedElementsAre("autogen 0s 168h0m0s 1 -", "p1 3h0m0s 1h0m0s 1 -",
                                   "p2 24h0m0s 1h0m0s 1 default"));
  ASSERT_TRUE(db.Refresh().ok());
  // The server lists three policies, but autogen was not declared and must not enter the state on
  // a refresh.
  EXPECT_EQ(db.Attr("retention_policies.#"), "2");

  // A new name replaces the database.
  ASSERT_TRUE(db.Apply(config("cycle2", {})).ok());
  EXPECT_EQ(db.Id(), "cycle2");
  auto names = Names("SHOW DATABASES");
  EXPECT_THAT(names, Contains("cycle2"));
  // Contains compares whole names, so "cycle2" does not count as "cycle", and this shows that the
  // old database was dropped.
  EXPECT_THAT(names, Not(Contains("cycle")));

  Run("DROP DATABASE \"cycle2\"");
  ASSERT_TRUE(db.Refresh().ok());
  // After this the state has no id, which makes the next plan a creation.
  EXPECT_EQ(db.Id(), "");
  ASSERT_TRUE(db.Apply(config("cycle2", {})).ok());
  // Apply also reports success when it had nothing to do, so the id is what shows that the
  // database was made again.
  EXPECT_EQ(db.Id(), "cycle2");
  ASSERT_TRUE(db.Destroy().ok());
  EXPECT_EQ(db.Id(), "");
  EXPECT_THAT(Names("SHOW DATABASES"), Not(Contains("cycle2")));
}

// The password is kept in the state as a digest, so plans have to compare digests while the server
// must still be given the real password.
TEST_P(ProviderCycleTest, User) {
  Run("CREATE DATABASE \"ucycle\"");
  Lifecycle user = Instance("influxdb_user");
  auto config = [](const std::string& password, FlatValue::List grants) {
    return FlatValue::Map{{"name", Text("dave")},
                           {"password", Text(password)},
                           {"grant", List(std::move(grants))}};
  };
  // Ends with a backslash and holds a quote, so it also passes through the escaping on the way to
  // the server.
  const std::string first = "o'brien\\";
  ASSERT_TRUE(user.Apply(config(first, {Grant("ucycle", "ALL")})).ok());
  EXPECT_EQ(user.Id(), "influxdb-user:dave");
  EXPECT_EQ(user.Attr("password"), HashSumText(first));  // never the secret
  EXPECT_EQ(user.Attr("admin"), "false");
  // ALL PRIVILEGES reads back as ALL and admin is the server's: no change.
  EXPECT_TRUE(user.PlanIsEmpty(config(first, {Grant("ucycle", "ALL")})));

  // A new password replaces the user.
  const std::string second = "it's new";
  ASSERT_TRUE(user.Apply(config(second, {Grant("ucycle", "READ")})).ok());
  // The new digest shows that the change was noticed although the state never held either password
  // in plain form.
  EXPECT_EQ(user.Attr("password"), HashSumText(second));
  EXPECT_EQ(user.Attr("grant.#"), "1");
  if (GetParam()) {
    EXPECT_TRUE(Exec(*MakeClient(server_->base_url(), "dave", second), "SHOW DATABASES").ok());
    // The old password no longer works, so the server's user was really changed and not just the
    // recorded state.
    EXPECT_EQ(Exec(*MakeClient(server_->base_url(), "dave", first), "SHOW DATABASES").message(),
              "authorization failed");
  }

  Run("DROP USER \"dave\"");
  // The refresh notices that the user is gone, and the next Apply creates it again, this time
  // without grants.
  ASSERT_TRUE(user.Refresh().ok());
  EXPECT_EQ(user.Id(), "");
  ASSERT_TRUE(user.Apply(config(second, {})).ok());
  ASSERT_TRUE(user.Destroy().ok());
  EXPECT_THAT(Names("SHOW USERS"), Not(Contains("dave")));
  Run("DROP DATABASE \"ucycle\"");
}

TEST_P(ProviderCycleTest, ContinuousQuery) {
  Run("CREATE DATABASE \"cqcycle\"");
  Lifecycle cq = Instance("influxdb_continuous_query");
  auto config = [](const char* query) {
    return FlatValue::Map{{"name", Text("roll")}, {"database", Text("cqcycle")},
                           {"query", Text(query)}};
  };
  // The two queries differ only in the function, mean or max, so each can be recognised in the
  // server's list.
  const char* q1 = "SELECT mean(v) INTO m_1h FROM m GROUP BY time(1h)";
  const char* q2 = "SELECT max(v) INTO m_1h FROM m GROUP BY time(1h)";
  ASSERT_TRUE(cq.Apply(config(q1)).ok());
  EXPECT_EQ(cq.Id(), "influxdb-cq:roll");
  EXPECT_TRUE(cq.PlanIsEmpty(config(q1)));
  ASSERT_TRUE(cq.Apply(config(q2)).ok());  // replaced
  // The id is built from the name and is the same before and after the change, so the server's
  // list has to show which query is there.
  auto body = server_->Query("SHOW CONTINUOUS QUERIES");
  ASSERT_TRUE(body.ok());
  EXPECT_THAT(*body, HasSubstr("max(v)"));
  // The old query must be gone as well, not standing beside the new one.
  EXPECT_THAT(*body, Not(HasSubstr("mean(v)")));
  ASSERT_TRUE(cq.Destroy().ok());
  EXPECT_EQ(cq.Id(), "");
  Run("DROP DATABASE \"cqcycle\"");
}

// Runs every test once with authentication on and once with it off, and the mode is part of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Auth, ProviderCycleTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

INSTANTIATE_TEST_SUITE_P(Auth, LiveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// Bad values must be refused before anything is sent. Valid ones get as far as the ping, which
// fails because nothing listens on the port, so every case ends in an error and its text tells how
// far it got.
TEST(ConfigureTest, TimeoutAndRetriesSettings) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  struct Case {
    FlatValue::Map settings;
    const char* env_timeout;  // INFLUXDB_TIMEOUT, or null
    const char* env_retries;  // INFLUXDB_RETRIES, or null
    const char* message;      // the start of the failure
  };
  // Settings and environment variables are tried separately. Zero is a valid number of retries but
  // not a valid time-out.
  for (const Case& c : {
           Case{{{"timeout", Text("soon")}}, nullptr, nullptr, "invalid timeout \"soon\""},
           Case{{{"timeout", Text("0s")}}, nullptr, nullptr, "invalid timeout \"0s\""},
           Case{{{"timeout", Text("-5s")}}, nullptr, nullptr, "invalid timeout \"-5s\""},
           Case{{{"retries", FlatValue::Int(-1)}}, nullptr, nullptr, "invalid retries -1"},
           Case{{{"retries", FlatValue::Int(11)}}, nullptr, nullptr, "invalid retries 11"},
           Case{{}, "later", nullptr, "invalid timeout \"later\""},
           Case{{}, nullptr, "many", "\"retries\": Error reading level config: ParseInt: parsing \"many\""},
           // Valid settings reach the server, which is not there.
           Case{{{"timeout", Text("1m30s")}, {"retries", FlatValue::Int(0)}}, nullptr, nullptr,
                "error pinging server: "},
           Case{{}, "30s", "2", "error pinging server: "},
       }) {
    if (c.env_timeout) setenv("INFLUXDB_TIMEOUT", c.env_timeout, 1);
    if (c.env_retries) setenv("INFLUXDB_RETRIES", c.env_retries, 1);
    FlatValue::Map settings = c.settings;
    // Added to a copy, since the cases are constant and give only the settings under test.
    settings["url"] = Text(closed);
    Result<schema::Meta> meta = ConfigureProvider(settings);
    // Both variables are removed before the first check, so that a failing case cannot affect
    // later tests. Removing one that was not set does no harm.
    unsetenv("INFLUXDB_TIMEOUT");
    unsetenv("INFLUXDB_RETRIES");
    ASSERT_FALSE(meta.ok());
    EXPECT_THAT(meta.status().message(), ::testing::StartsWith(c.message));
  }
  // Validation refuses a bad timeout before any configure.
  std::vector<Status> errors =
      schema::Validate(Provider()->Schema, *MakeConfig({{"timeout", Text("soon")}})).errors;
  // Exactly one error, so the bad value is not reported a second time by another check.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0].message(), HasSubstr("\"timeout\": invalid timeout \"soon\""));
}

TEST(ConfigureTest, FailuresBeforeAnyStatement) {
  // The bracket of the IPv6 address is never closed, so the URL cannot be parsed and no request is
  // made.
  EXPECT_EQ(ConfigureProvider({{"url", Text("http://[::1")}}).status().message().rfind(
                "invalid InfluxDB URL: ", 0),
            0u);
  std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  EXPECT_EQ(ConfigureProvider({{"url", Text(closed)}}).status().message().rfind(
                "error pinging server: ", 0),
            0u);
  // This URL is well formed, so it passes the parsing and fails only when the ping is tried.
  EXPECT_THAT(ConfigureProvider({{"url", Text("ftp://127.0.0.1/")}}).status().message(),
              HasSubstr("error pinging server: "));

  // No settings and no (or empty) environment: the local default address.
  unsetenv("INFLUXDB_URL");
  setenv("INFLUXDB_USERNAME", "", 1);
  // The first round leaves INFLUXDB_URL unset and the second sets it to an empty text; both must
  // lead to the default address. The cast gives both elements of the list the same type, which a
  // plain nullptr would not.
  for (const char* env : {static_cast<const char*>(nullptr), ""}) {
    if (env) setenv("INFLUXDB_URL", env, 1);
    Result<schema::Meta> meta = ConfigureProvider({});
    // Something may be listening on port 8086 of the machine that runs the test. Both branches
    // therefore check the address and neither requires the ping to fail or succeed.
    if (meta.ok()) {
      EXPECT_EQ(static_cast<const InfluxClient*>(meta->get())->base_url().port, "8086");
    } else {
      EXPECT_THAT(meta.status().message(),
                  HasSubstr("error pinging server: GET http://localhost:8086/ping"));
    }
  }
  unsetenv("INFLUXDB_URL");
  unsetenv("INFLUXDB_USERNAME");
}

// The injection attempts never reach the server: configuration validation
// refuses them with errors naming the attribute.
TEST(ValidationTest, RefusesValuesThatWouldEndTheStatement) {
  // Returns only the messages of the errors, so an accepted configuration gives an empty list.
  auto errors = [](const schema::SchemaMap& m, FlatValue::Map config) {
    std::vector<std::string> out;
    for (const Status& e : schema::Validate(m, *MakeConfig(std::move(config))).errors) {
      out.push_back(e.message());
    }
    return out;
  };
  // The resource is held in a variable of its own because db refers to the schema inside it.
  const auto db_resource = DatabaseResource();
  const auto& db = db_resource->Schema;
  // Each bad value gives one error with the index of its policy, 0 for the duration and 1 for the
  // shard group duration.
  EXPECT_THAT(errors(db, {{"name", Text("x")},
                          {"retention_policies",
                           List({Policy("p", "1h REPLICATION 1; DROP DATABASE \"other\" --"),
                                 Policy("q", "1h", 1, "1h; DROP DATABASE \"other\"")})}}),
              UnorderedElementsAre(HasSubstr("\"retention_policies.0.duration\": "),
                                   HasSubstr("\"retention_policies.1.shardgroupduration\": ")));
  // ElementsAre without arguments asks for an empty list: a lower-case inf and an empty shard
  // group duration are both accepted.
  EXPECT_THAT(errors(db, {{"name", Text("x")},
                          {"retention_policies", List({Policy("p", "inf", 1, "")})}}),
              ElementsAre());
  const auto cq_resource = ContinuousQueryResource();
  const auto& cq = cq_resource->Schema;
  // Both attributes are reported in one pass; the error in the first does not hide the second.
  EXPECT_THAT(errors(cq, {{"name", Text("c")},
                          {"database", Text("d")},
                          {"query", Text("SELECT 1 GROUP BY time(1h); DROP DATABASE \"other\"")},
                          {"resample", Text("EVERY 1h; DROP DATABASE \"other\"")}}),
              UnorderedElementsAre(HasSubstr("\"query\": must not contain \";\" anywhere"),
                                   HasSubstr("\"resample\": must not contain \";\" anywhere")));
  const auto user_resource = UserResource();
  const auto& user = user_resource->Schema;
  // A lower-case privilege is the only mistake here, and it is caught without a server.
  EXPECT_THAT(errors(user, {{"name", Text("u")},
                            {"password", Text("p")},
                            {"grant", List({Grant("d", "read")})}}),
              ElementsAre(HasSubstr("must be one of following values")));
}

// Checks the schemas themselves and not a configuration, for the provider and for each resource it
// offers.
TEST(ProviderTest, SchemasPassInternalValidation) {
  auto provider = Provider();
  EXPECT_TRUE(schema::InternalValidate(provider->Schema).ok());
  // A resource added to or taken from the provider has to be matched by a change of this number.
  EXPECT_EQ(provider->ResourcesMap.size(), 4u);
  for (const auto& [name, resource] : provider->ResourcesMap) {
    Status s = schema::InternalValidate(resource->Schema);
    EXPECT_TRUE(s.ok()) << name << ": " << s.message();
  }
  EXPECT_EQ(provider->DataSourcesMap.size(), 0u);
}

}  // namespace
}  // namespace zv::influxdb
