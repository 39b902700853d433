// The statements each hook sends, byte for byte as the server receives them,
// and how the hooks treat answers of unexpected shape, against an endpoint
// that records every request and answers with a canned body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hook_harness.h"
#include "influxdb/continuous_query.h"
#include "influxdb/influxql.h"
#include "influxdb/influx_client.h"
#include "influxdb/resource_database.h"
#include "influxdb/resource_subscription.h"
#include "influxdb/resource_user.h"
#include "influxdb/url.h"
#include "support/private_authority.h"
#include "support/recording_http_server.h"

namespace zv::influxdb {
namespace {

using ::testing::ElementsAre;

// Runs resource hooks against a local recording endpoint and compares the statements it received,
// the ids and attributes the hooks left, and their failure messages. For each test the fixture
// configures the provider; the test may then set a canned answer and seed prior state, runs hooks
// through HookHarness, and drains the requests with Statements(). A canned answer serves each
// request until it is replaced, so a hook that writes and then reads back gets the same body both
// times. Configuration itself is checked without the fixture, over plain HTTP and TLS.
class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<schema::Meta> meta = ConfigureProvider({{"url", Text(server_.base_url())}});
    ASSERT_TRUE(meta.ok()) << meta.status().message();
    meta_ = *meta;
    // Configuring pings the server. Without this the ping would be the first recorded request and
    // fail the method and path checks in Statements().
    server_.ClearRequests();
  }

  // The statements received since the last call, in order.
  std::vector<std::string> Statements() {
    std::vector<std::string> out;
    for (const auto& request : server_.Requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, "/query");
      QueryParams params = ParseQueryString(request.query);
      // A request without q turns into a marker that matches no expected statement; front() on an
      // empty list would be undefined behaviour.
      out.push_back(params["q"].empty() ? "<no q>" : params["q"].front());
    }
    server_.ClearRequests();
    return out;
  }

  void Answer(std::string body) { server_.SetAnswer({.status = 200, .body = std::move(body)}); }

  // Prior state for `resource`: what a hook that only sets `id` leaves with
  // `config`, so that an update sees `config` as the recorded values.
  HookHarness Seeded(std::shared_ptr<const schema::Resource> resource, FlatValue::Map config,
                     std::string id) {
    HookHarness h(std::move(resource), meta_);
    // This hook sends no request, so after seeding the first entry in Statements() comes from the
    // hook under test.
    Status s = h.Run(
        [id](schema::ResourceData* d, const schema::Meta&) {
          d->SetId(id);
          return Status::Ok();
        },
        std::move(config));
    EXPECT_TRUE(s.ok());
    return h;
  }

  // Declared before meta_ and so destroyed after it: the endpoint outlives the provider data that
  // was configured with its address.
  testing::RecordingHttpServer server_;
  schema::Meta meta_;
};

// The server's answer to SHOW RETENTION POLICIES ON a new database.
constexpr char kPoliciesListed[] =
    R"({"results":[{"statement_id":0,"series":[{"columns":["name","duration",)"
    R"("shardGroupDuration","replicaN","default"],"values":[["autogen","0s","168h0m0s",1,true]]}]}]})";

TEST_F(StatementsTest, CreateDatabaseWithPolicies) {
  // No answer is set here, so the endpoint's default one has to pass as success for each
  // statement.
  HookHarness h(DatabaseResource(), meta_);
  ASSERT_TRUE(h.Run(CreateDatabase,
                    FlatValue::Map{{"name", Text("metrics")},
                                    {"retention_policies",
                                     List({Policy("p1", "1h"),
                                           Policy("p2", "7d", 2, "1h", true)})}})
                  .ok());
  // The spacing is part of the comparison: an optional part that is left out still leaves its
  // space, hence the trailing blank for p1 and the double blank before DEFAULT for p2. The exact
  // list also shows that this create does not read back.
  EXPECT_THAT(Statements(),
              ElementsAre("CREATE DATABASE \"metrics\"",
                          "CREATE RETENTION POLICY \"p1\" ON \"metrics\" DURATION 1h "
                          "REPLICATION 1 ",
                          "CREATE RETENTION POLICY \"p2\" ON \"metrics\" DURATION 7d "
                          "REPLICATION 2 SHARD DURATION 1h  DEFAULT"));
  // The id of a database is its bare name, while users and continuous queries get a prefix such as
  // influxdb-user: or influxdb-cq:.
  EXPECT_EQ(h.Id(), "metrics");

  // Run without a configuration, the hook works on the state the create left in the harness. An
  // empty id afterwards marks the resource as gone.
  ASSERT_TRUE(h.Run(DeleteDatabase).ok());
  EXPECT_THAT(Statements(), ElementsAre("DROP DATABASE \"metrics\""));
  EXPECT_EQ(h.Id(), "");
}

TEST_F(StatementsTest, UpdateDatabasePolicies) {
  // ALTER, CREATE and DROP get this listing as their answer too; it holds no error, which is
  // enough for them to pass.
  Answer(kPoliciesListed);
  struct Case {
    const char* what;
    FlatValue::List before, after;
    std::vector<std::string> want;
  };
  const std::string read = "SHOW RETENTION POLICIES ON \"metrics\"";
  // Policies are matched by name. One in both lists is altered even when nothing about it changed,
  // one found only in before is dropped, and one found only in after is created. Renaming p1 to p3
  // is therefore a drop followed by a create, which discards the data stored under p1. Each update
  // ends with one read of the policies.
  const Case cases[] = {
      {"add a policy",
       {Policy("p1", "1h")},
       {Policy("p1", "1h"), Policy("p2", "2h", 1, "", true)},
       {"ALTER RETENTION POLICY \"p1\" ON \"metrics\" DURATION 1h REPLICATION 1 ",
        "CREATE RETENTION POLICY \"p2\" ON \"metrics\" DURATION 2h REPLICATION 1  DEFAULT",
        read}},
      {"rename a policy",
       {Policy("p1", "1h")},
       {Policy("p3", "1h")},
       {"DROP RETENTION POLICY \"p1\" ON \"metrics\"",
        "CREATE RETENTION POLICY \"p3\" ON \"metrics\" DURATION 1h REPLICATION 1 ", read}},
      {"remove all policies",
       {Policy("p1", "1h"), Policy("p2", "INF")},
       {},
       {"DROP RETENTION POLICY \"p1\" ON \"metrics\"",
        "DROP RETENTION POLICY \"p2\" ON \"metrics\"", read}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HookHarness h = Seeded(DatabaseResource(),
                           {{"name", Text("metrics")}, {"retention_policies", List(c.before)}},
                           "metrics");
    ASSERT_TRUE(h.Run(UpdateDatabase, FlatValue::Map{{"name", Text("metrics")},
                                                      {"retention_policies", List(c.after)}})
                    .ok());
    EXPECT_EQ(Statements(), c.want);
    EXPECT_EQ(h.Id(), "metrics");
  }
}

TEST_F(StatementsTest, DatabaseNameWithSpaceIsQuotedAndMatchedUnquoted) {
  Answer(kPoliciesListed);
  HookHarness h = Seeded(DatabaseResource(), {{"name", Text("my db")}}, "my db");
  ASSERT_TRUE(h.Run(ReadDatabase).ok());
  EXPECT_THAT(Statements(), ElementsAre("SHOW RETENTION POLICIES ON \"my db\""));
  // Quotes belong to the statement only. The id stays the plain name, so a later read can quote it
  // afresh.
  EXPECT_EQ(h.Id(), "my db");
}

// A listing that lacks the user under test. The read-back after a create or update finds no such
// user and stops after SHOW USERS, so no SHOW GRANTS appears in the expected statements.
constexpr char kNoSuchUser[] =
    R"({"results":[{"statement_id":0,"series":[{"columns":["user","admin"],)"
    R"("values":[["someone else",true]]}]}]})";

TEST_F(StatementsTest, CreateUser) {
  Answer(kNoSuchUser);
  HookHarness plain(UserResource(), meta_);
  ASSERT_TRUE(plain
                  .Run(CreateUser,
                       FlatValue::Map{{"name", Text("alice")},
                                       {"password", Text("it's a \\ secret")},
                                       {"grant", List({Object({{"database", Text("db1")},
                                                               {"privilege", Text("READ")}})})}})
                  .ok());
  // Inside the single-quoted literal the quote is sent as \' and the backslash as \\. The blank at
  // the end is where WITH ALL PRIVILEGES follows for an administrator, as in the next case.
  EXPECT_THAT(Statements(),
              ElementsAre("CREATE USER \"alice\" WITH PASSWORD 'it\\'s a \\\\ secret' ",
                          "GRANT READ ON \"db1\" TO \"alice\"", "SHOW USERS"));

  HookHarness admin(UserResource(), meta_);
  ASSERT_TRUE(admin
                  .Run(CreateUser, FlatValue::Map{{"name", Text("root")},
                                                   {"password", Text("pw")},
                                                   {"admin", FlatValue::Bool(true)}})
                  .ok());
  EXPECT_THAT(Statements(),
              ElementsAre("CREATE USER \"root\" WITH PASSWORD 'pw' WITH ALL PRIVILEGES",
                          "SHOW USERS"));
}

TEST_F(StatementsTest, UpdateUserGrantsAndAdmin) {
  Answer(kNoSuchUser);
  struct Case {
    const char* what;
    FlatValue::Map before, after;
    std::vector<std::string> want;
  };
  // The password is the same in each map built here, so the cases using it on both sides expect no
  // SET PASSWORD.
  auto user = [](bool admin, FlatValue::List grants) {
    return FlatValue::Map{{"name", Text("alice")},
                           {"password", Text("pw")},
                           {"admin", FlatValue::Bool(admin)},
                           {"grant", List(std::move(grants))}};
  };
  // Only differences lead to statements: in the case that adds a grant, READ on db1 is on both
  // sides and sends nothing. A removed grant is revoked with the privilege on record, and the
  // administrator flag has its own GRANT and REVOKE without a database.
  const Case cases[] = {
      {"change a privilege",
       user(false, {Grant("db1", "READ")}),
       user(false, {Grant("db1", "WRITE")}),
       {"GRANT WRITE ON \"db1\" TO \"alice\"", "GRANT WRITE ON \"db1\" TO \"alice\"",
        "SHOW USERS"}},
      {"remove the only grant",
       user(false, {Grant("db1", "READ")}),
       user(false, {}),
       {"REVOKE READ ON \"db1\" FROM \"alice\"", "SHOW USERS"}},
      {"add a grant",
       user(false, {Grant("db1", "READ")}),
       user(false, {Grant("db1", "READ"), Grant("db2", "ALL")}),
       {"GRANT ALL ON \"db2\" TO \"alice\"", "SHOW USERS"}},
      {"make administrator", user(false, {}), user(true, {}),
       {"GRANT ALL PRIVILEGES TO \"alice\"", "SHOW USERS"}},
      {"remove administrator", user(true, {}), user(false, {}),
       {"REVOKE ALL PRIVILEGES FROM \"alice\"", "SHOW USERS"}},
      {"set the password of an imported user, which records none",
       FlatValue::Map{{"name", Text("alice")}, {"admin", FlatValue::Bool(false)}},
       [&] {
         // A lambda called on the spot lets the initializer build the usual map and then replace
         // its password. The map before has no password key, so the new one counts as a change.
         FlatValue::Map m = user(false, {});
         m["password"] = Text("it's \\ new");
         return m;
       }(),
       {"SET PASSWORD FOR \"alice\" = 'it\\'s \\\\ new'", "SHOW USERS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HookHarness h = Seeded(UserResource(), c.before, "influxdb-user:alice");
    ASSERT_TRUE(h.Run(UpdateUser, c.after).ok());
    EXPECT_EQ(Statements(), c.want);
  }

  // A recorded privilege that is no privilege fails the update before its
  // first statement: nothing at all is sent.
  HookHarness forged = Seeded(
      UserResource(),
      user(false, {Grant("db1", "READ ON \"db1\" FROM \"alice\"; DROP USER \"bob\" --")}),
      "influxdb-user:alice");
  // The new state has no grants and asks for administrator rights, so both a REVOKE and a GRANT
  // ALL PRIVILEGES are due. The check has to come before either of them for the list below to be
  // empty.
  EXPECT_THAT(forged.Run(UpdateUser, user(true, {})).message(),
              ::testing::HasSubstr("\"grant.0.privilege\" must be one of following values"));
  EXPECT_THAT(Statements(), ElementsAre());

  HookHarness h = Seeded(UserResource(), user(false, {}), "influxdb-user:alice");
  ASSERT_TRUE(h.Run(DeleteUser).ok());
  EXPECT_THAT(Statements(), ElementsAre("DROP USER \"alice\""));
  EXPECT_EQ(h.Id(), "");
}

TEST_F(StatementsTest, ContinuousQueryWithAndWithoutResample) {
  // The series is named after the database and the row after the query, so the read-back following
  // a create finds cq1 under db1.
  Answer(R"({"results":[{"series":[{"name":"db1","columns":["name","query"],)"
         R"("values":[["cq1","CREATE ..."]]}]}]})");
  const std::string query = "SELECT mean(v) INTO \"m_1h\" FROM m GROUP BY time(1h)";
  HookHarness plain(ContinuousQueryResource(), meta_);
  ASSERT_TRUE(plain
                  .Run(CreateContinuousQuery, FlatValue::Map{{"name", Text("cq1")},
                                                              {"database", Text("db1")},
                                                              {"query", Text(query)}})
                  .ok());
  // The query text goes in unchanged, with the quotes around m_1h not escaped: it is InfluxQL
  // itself and neither a name nor a string literal.
  EXPECT_THAT(Statements(),
              ElementsAre("CREATE CONTINUOUS QUERY \"cq1\" ON \"db1\" BEGIN " + query + " END",
                          "SHOW CONTINUOUS QUERIES"));
  EXPECT_EQ(plain.Id(), "influxdb-cq:cq1");

  HookHarness resampled(ContinuousQueryResource(), meta_);
  ASSERT_TRUE(resampled
                  .Run(CreateContinuousQuery, FlatValue::Map{{"name", Text("cq1")},
                                                              {"database", Text("db1")},
                                                              {"query", Text(query)},
                                                              {"resample", Text("EVERY 30m FOR 2h")}})
                  .ok());
  // The resample text is also passed on as written. It has to stand between the database and
  // BEGIN.
  EXPECT_THAT(Statements(),
              ElementsAre("CREATE CONTINUOUS QUERY \"cq1\" ON \"db1\" RESAMPLE EVERY 30m FOR 2h "
                          "BEGIN " + query + " END",
                          "SHOW CONTINUOUS QUERIES"));

  ASSERT_TRUE(resampled.Run(DeleteContinuousQuery).ok());
  // The id holds only the query's name, so the database in this statement comes from the recorded
  // state.
  EXPECT_THAT(Statements(), ElementsAre("DROP CONTINUOUS QUERY \"cq1\" ON \"db1\""));
  EXPECT_EQ(resampled.Id(), "");
}

// A statement whose purpose is a change fails with the server's text when
// the server refuses it inside its result, and nothing is recorded.
TEST_F(StatementsTest, RefusedCreatesFailWithTheServersText) {
  // The HTTP status is 200 and the error sits inside the result. A create therefore has to look at
  // the result of its statement and not only at the answer as a whole.
  Answer(R"({"results":[{"statement_id":0,"error":"invalid name"}]})");
  struct Case {
    const char* what;
    std::shared_ptr<const schema::Resource> resource;
    Hook hook;
    FlatValue::Map config;
  };
  const Case cases[] = {
      {"database", DatabaseResource(), CreateDatabase, {{"name", Text("a/b")}}},
      {"user", UserResource(), CreateUser, {{"name", Text("a/b")}, {"password", Text("pw")}}},
      {"continuous query", ContinuousQueryResource(), CreateContinuousQuery,
       {{"name", Text("a/b")}, {"database", Text("db")}, {"query", Text("SELECT 1")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HookHarness h(c.resource, meta_);
    Status s = h.Run(c.hook, c.config);
    EXPECT_EQ(s.message(), "invalid name");
    EXPECT_EQ(h.Id(), "");
    // One request means the hook stopped at the refusal, with no further statement and no
    // read-back.
    EXPECT_EQ(Statements().size(), 1u);
  }
}

// The password of an imported user that the server refuses to set stays
// unrecorded, so the next plan sets it again.
TEST_F(StatementsTest, RefusedPasswordFailsTheUpdateAndIsNotRecorded) {
  Answer(R"({"results":[{"statement_id":0,"error":"user not found"}]})");
  HookHarness h = Seeded(UserResource(), {{"name", Text("alice")}}, "influxdb-user:alice");
  Status s = h.Run(UpdateUser, FlatValue::Map{{"name", Text("alice")}, {"password", Text("pw")}});
  EXPECT_EQ(s.message(), "user not found");
  // The refused SET PASSWORD ends the update: the SHOW USERS that closes a successful one is
  // absent.
  EXPECT_THAT(Statements(), ElementsAre("SET PASSWORD FOR \"alice\" = 'pw'"));
  EXPECT_EQ(h.Attr("password"), "");
  EXPECT_EQ(h.Id(), "influxdb-user:alice");
}

// A server that echoes the request in its refusal of CREATE USER: the
// password never reaches the message, in any form in which it was sent
// (as written, escaped in the string literal, form-encoded in the query
// string), whether the refusal is the answer's or the statement's.
TEST_F(StatementsTest, PasswordsNeverReachTheMessage) {
  // The entries differ in how their forms diverge. For it's the literal holds it\'s, while letters
  // reads the same in all three forms, and %27%3B+&q=x looks encoded before any encoding is
  // applied.
  const std::string passwords[] = {
      "letters", "1234", "it's", "back\\slash", "\\'", "two\nlines", "semi;colon -- x",
      "%27%3B+&q=x", "sp ace", "\"dq\"", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D",
  };
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    std::string literal = QuoteStringLiteral(password);
    // One message carries the password as written, inside the quoted literal, and in the
    // form-encoded literal, so each run tests the three together.
    std::string echo = "error parsing query: found " + password + ", near " + literal +
                       " in q=" + FormEscape(literal);
    for (bool top_level : {true, false}) {
      // nlohmann::json reads a braced list of name and value pairs as an object, so the extra
      // braces make results an array holding one object. Dumping the value also escapes quotes and
      // line feeds in the password, which pasted text would not.
      nlohmann::json body =
          top_level ? nlohmann::json{{"error", echo}}
                    : nlohmann::json{{"results", {{{"statement_id", 0}, {"error", echo}}}}};
      server_.SetAnswer({.status = top_level ? 400 : 200, .body = body.dump()});
      HookHarness h(UserResource(), meta_);
      Status s =
          h.Run(CreateUser, FlatValue::Map{{"name", Text("u")}, {"password", Text(password)}});
      // The prefix check shows that the server's own words survive and only the password is
      // replaced; an empty or generic message would fail here.
      EXPECT_THAT(s.message(), ::testing::StartsWith("error parsing query: found <redacted>"));
      // substr cuts the outer quotes off the literal: for it's the seven characters 'it\'s' become
      // the five of it\'s. The escaped text is then found even if only the quotes around it were
      // dropped.
      for (const std::string& form : {password, literal.substr(1, literal.size() - 2),
                                      FormEscape(password)}) {
        EXPECT_EQ(s.message().find(form), std::string::npos) << s.message();
      }
      EXPECT_EQ(h.Id(), "");
      // Called for its side effect: it empties the recorded requests before the next round.
      Statements();
    }
  }
}

TEST_F(StatementsTest, RefusedPolicyChangeFailsTheUpdate) {
  Answer(R"({"results":[{"statement_id":0,"error":"retention policy conflicts with an existing policy"}]})");
  HookHarness h = Seeded(DatabaseResource(), {{"name", Text("metrics")}}, "metrics");
  Status s = h.Run(UpdateDatabase, FlatValue::Map{{"name", Text("metrics")},
                                                   {"retention_policies", List({Policy("p1", "1h")})}});
  EXPECT_EQ(s.message(), "retention policy conflicts with an existing policy");
  // The read-back is refused as well: the state keeps only what certainly
  // holds, which is no policy.
  EXPECT_THAT(Statements(),
              ElementsAre("CREATE RETENTION POLICY \"p1\" ON \"metrics\" DURATION 1h "
                          "REPLICATION 1 ",
                          "SHOW RETENTION POLICIES ON \"metrics\""));
  // The attribute ending in .# is the length of the list. With p1 left out of the state, a later
  // update still sees it as new and tries to create it again.
  EXPECT_EQ(h.Attr("retention_policies.#"), "0");
}

// Answers that break the shape a read relies on fail the read with a
// message naming the statement; the recorded state is kept.
TEST_F(StatementsTest, MisshapenAnswersFailReadsClearly) {
  struct Case {
    const char* what;
    std::shared_ptr<const schema::Resource> resource;
    Hook hook;
    FlatValue::Map config;
    std::string answer;
    std::string want;
  };
  const FlatValue::Map db = {{"name", Text("metrics")}};
  const FlatValue::Map user = {{"name", Text("alice")}, {"password", Text("pw")}};
  const FlatValue::Map cq = {{"name", Text("cq1")}, {"database", Text("db1")},
                              {"query", Text("SELECT 1")}};
  // Rows and cells are counted from 1 in the messages: in the short row case the second row has
  // one cell, so row 2, cell 2 is missing. The answers carry no columns, yet the reads get as far
  // as the cells, which shows that cells are taken by position.
  const Case cases[] = {
      {"no result", DatabaseResource(), ReadDatabase, db, R"({"results":[]})",
       "unexpected answer to SHOW RETENTION POLICIES ON \"the-id\": no result"},
      {"number for a name", DatabaseResource(), ReadDatabase, db,
       R"({"results":[{"series":[{"values":[[7,"0s","1h0m0s",1,true]]}]}]})",
       "unexpected answer to SHOW RETENTION POLICIES ON \"the-id\": row 1, cell 1 has kind "
       "number, want string"},
      {"short row", DatabaseResource(), ReadDatabase, db,
       R"({"results":[{"series":[{"values":[["p","0s","1h0m0s",1,true],["x"]]}]}]})",
       "unexpected answer to SHOW RETENTION POLICIES ON \"the-id\": row 2, cell 2 is missing"},
      {"replication as text", DatabaseResource(), ReadDatabase, db,
       R"({"results":[{"series":[{"values":[["p","0s","1h0m0s","1",true]]}]}]})",
       "unexpected answer to SHOW RETENTION POLICIES ON \"the-id\": row 1, cell 4 has kind "
       "string, want number"},
      {"replication not an integer", DatabaseResource(), ReadDatabase, db,
       R"({"results":[{"series":[{"values":[["p","0s","1h0m0s",1.5,true]]}]}]})",
       "unexpected answer to SHOW RETENTION POLICIES ON \"the-id\": row 1, cell 4 is 1.5, "
       "not a 32-bit integer"},
      {"listing refused", DatabaseResource(), ReadDatabase, db,
       R"({"results":[{"error":"not authorized"}]})", "not authorized"},
      {"admin flag as text", UserResource(), ReadUser, user,
       R"({"results":[{"series":[{"values":[["alice","true"]]}]}]})",
       "unexpected answer to SHOW USERS: row 1, cell 2 has kind string, want boolean"},
      {"user row without flag", UserResource(), ReadUser, user,
       R"({"results":[{"series":[{"values":[["alice"]]}]}]})",
       "unexpected answer to SHOW USERS: row 1, cell 2 is missing"},
      {"cq name null", ContinuousQueryResource(), ReadContinuousQuery, cq,
       R"({"results":[{"series":[{"name":"db1","values":[[null,"q"]]}]}]})",
       "unexpected answer to SHOW CONTINUOUS QUERIES: row 1, cell 1 has kind null, want string"},
      {"cq listing refused", ContinuousQueryResource(), ReadContinuousQuery, cq,
       R"({"results":[{"error":"not authorized"}]})", "not authorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The id differs on purpose of contrast from the configured name metrics: the expected
    // database messages quote the-id, so the read asks by id and not by name.
    HookHarness h = Seeded(c.resource, c.config, "the-id");
    Answer(c.answer);
    EXPECT_EQ(h.Run(c.hook).message(), c.want);
    // An empty id would mean that the resource no longer exists, so a read that could not
    // understand its answer must leave the id alone.
    EXPECT_EQ(h.Id(), "the-id");
  }

  // SHOW GRANTS is read only for a user that SHOW USERS lists.
  HookHarness h = Seeded(UserResource(), user, "influxdb-user:alice");
  // One body answers both requests. As a SHOW USERS row it is well formed and lists alice, so the
  // read goes on to SHOW GRANTS, where cell 2 has to be the text of a privilege and true is a
  // boolean.
  Answer(R"({"results":[{"series":[{"values":[["alice",true]]}]}]})");
  EXPECT_EQ(h.Run(ReadUser).message(),
            "unexpected answer to SHOW GRANTS FOR \"alice\": row 1, cell 2 has kind boolean, "
            "want string");
}

TEST_F(StatementsTest, UnconfiguredProviderFailsHooks) {
  // A null meta stands for a provider that was never configured. The hook has to test for it
  // before using the client, and reports it as an ordinary failure.
  HookHarness h(DatabaseResource(), nullptr);
  EXPECT_EQ(h.Run(ReadDatabase, FlatValue::Map{{"name", Text("x")}}).message(),
            "the InfluxDB provider is not configured");
}

// Configure pings whatever the status, reads the verification switch from
// INFLUXDB_SKIP_SSL_VERIFY as text, and sends requests under the path the
// URL carries.
TEST(ConfigureRequestsTest, PingStatusSkipVerifyAndPath) {
  testing::RecordingHttpServer plain;
  plain.SetAnswer({.status = 401, .body = "unauthorized"});
  // A refused ping still proves that a server answers, so configuring succeeds with status 401.
  // The URL ends in a slash, and the paths checked below show that it is not doubled.
  Result<schema::Meta> meta = ConfigureProvider({{"url", Text(plain.base_url() + "/influx/")}});
  ASSERT_TRUE(meta.ok()) << meta.status().message();
  // The answer is replaced only after configuring, because the hooks that follow need a 200 with a
  // usable listing.
  plain.SetAnswer({.status = 200, .body = kPoliciesListed});
  HookHarness h(DatabaseResource(), *meta);
  ASSERT_TRUE(h.Run(CreateDatabase, FlatValue::Map{{"name", Text("metrics")}}).ok());
  ASSERT_TRUE(h.Run(ReadDatabase).ok());
  std::vector<std::string> paths;
  for (const auto& request : plain.Requests()) paths.push_back(request.method + " " + request.path);
  // The first entry is the ping from configuring, the second the create, the third the read. A
  // create without policies sends a single request.
  EXPECT_THAT(paths, ElementsAre("GET /influx/ping", "POST /influx/query", "POST /influx/query"));

  testing::PrivateAuthority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the certificates";
  // The endpoint's certificate does not pass default verification, so configuring succeeds below
  // only where verification is switched off.
  testing::RecordingHttpServer tls(authority.server());
  FlatValue::Map settings = {{"url", Text(tls.base_url())}};
  // The environment belongs to the whole process, so the variable is cleared first; a value
  // inherited from the shell would decide the outcome otherwise.
  unsetenv("INFLUXDB_SKIP_SSL_VERIFY");
  EXPECT_THAT(ConfigureProvider(settings).status().message(),
              ::testing::StartsWith("error pinging server: "));
  setenv("INFLUXDB_SKIP_SSL_VERIFY", "1", 1);
  EXPECT_TRUE(ConfigureProvider(settings).ok());
  // The value is what counts, not the presence of the variable: with 0 the certificate is still
  // verified and configuring fails.
  setenv("INFLUXDB_SKIP_SSL_VERIFY", "0", 1);
  EXPECT_FALSE(ConfigureProvider(settings).ok());
  // Cleared again so that the next check rests on the skip_ssl_verify setting alone, and so that
  // the variable does not leak into later tests.
  unsetenv("INFLUXDB_SKIP_SSL_VERIFY");
  settings["skip_ssl_verify"] = FlatValue::Bool(true);
  EXPECT_TRUE(ConfigureProvider(settings).ok());
}

TEST_F(StatementsTest, SubscriptionCreateReadAndDrop) {
  // The listing holds two subscriptions under the same database and policy, so the read-back has
  // to pick its row by name. After JSON decoding the second row is named s"x, and its second
  // destination ends in one backslash.
  Answer(R"({"results":[{"statement_id":0,"series":[{"name":"my db",)"
         R"("columns":["retention_policy","name","mode","destinations"],)"
         R"("values":[["rp","other","ALL",["udp://h:1"]],)"
         R"(["rp","s\"x","ANY",["udp://h:1","http://h/it's\\"]]]}]}]})");
  const FlatValue::Map config = {
      {"name", Text("s\"x")},
      {"database", Text("my db")},
      {"retention_policy", Text("rp")},
      {"mode", Text("ANY")},
      {"destinations", List({Text("udp://h:1"), Text("http://h/it's\\")})}};
  HookHarness h(SubscriptionResource(), meta_);
  ASSERT_TRUE(h.Run(CreateSubscription, config).ok());
  // Two kinds of quoting meet in one statement: names stand in double quotes with \" for a quote,
  // destinations in single quotes with \' and \\. Database and policy are quoted separately, with
  // the dot outside the quotes.
  EXPECT_THAT(Statements(),
              ElementsAre(R"(CREATE SUBSCRIPTION "s\"x" ON "my db"."rp" DESTINATIONS ANY )"
                          R"('udp://h:1', 'http://h/it\'s\\')",
                          "SHOW SUBSCRIPTIONS"));
  // The id joins database, policy and name with colons, each in its plain form without quotes or
  // escapes.
  EXPECT_EQ(h.Id(), R"(my db:rp:s"x)");
  // The recorded destination is the decoded text, equal to the configured one, so the escapes sent
  // to the server leave no trace in the state.
  EXPECT_EQ(h.Attr("destinations.1"), "http://h/it's\\");

  // The canned listing still answers this request. It carries no error, so the drop counts as
  // done.
  ASSERT_TRUE(h.Run(DeleteSubscription).ok());
  EXPECT_THAT(Statements(), ElementsAre(R"(DROP SUBSCRIPTION "s\"x" ON "my db"."rp")"));
  EXPECT_EQ(h.Id(), "");

  // A refused drop of one still listed fails with the server's text.
  HookHarness listed = Seeded(SubscriptionResource(), config, R"(my db:rp:s"x)");
  Answer(R"({"results":[{"statement_id":0,"error":"not authorized"}]})");
  EXPECT_EQ(listed.Run(DeleteSubscription).message(), "not authorized");
}

}  // namespace
}  // namespace zv::influxdb
