// The client against a real influxd: statements, decoded answers,
// authentication, quoting of names and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "influxdb/influx_client.h"
#include "influxdb/statements.h"
#include "support/influxd_fixture.h"
#include "test_client.h"

namespace zv::influxdb {
namespace {

using zv::testing::InfluxdFixture;
using zv::testing::InfluxdOptions;

// Sends statements through Exec, RunQuery and the client's own calls, then checks the decoded rows
// and where each error surfaces, often confirming the effect with a second listing fetched through
// the fixture. ServerTest and AuthServerTest each start one server per suite and keep it in a
// static pointer that is checked before each test. Tests of a suite share that server, so the
// databases and users they create are dropped again. The test for an unreachable server needs no
// fixture.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One server for the whole suite: starting influxd is the slow part.
class ServerTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function only and leaves server_ null; SetUp checks for that
  // before it dereferences the pointer.
  static void SetUpTestSuite() {
    Result<std::unique_ptr<InfluxdFixture>> started = InfluxdFixture::Start();
    ASSERT_TRUE(started.ok()) << started.status().message();
    // release() moves ownership to the static raw pointer, so TearDownTestSuite has to delete it.
    // After a failed start it deletes null, which does nothing.
    server_ = std::move(started).value().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    client_ = MakeClient(server_->base_url());
  }

  std::vector<std::string> Databases() {
    Result<std::vector<std::string>> names = server_->FirstColumn("SHOW DATABASES");
    // ASSERT cannot be used here because it returns void. A failed listing gives an empty list,
    // which would satisfy a check that a name is absent, but this EXPECT has failed the test by
    // then.
    EXPECT_TRUE(names.ok()) << names.status().message();
    return names.ok() ? *names : std::vector<std::string>{};
  }

  static InfluxdFixture* server_;
  std::unique_ptr<InfluxClient> client_;
};
InfluxdFixture* ServerTest::server_ = nullptr;

TEST_F(ServerTest, CreateShowAndDropADatabase) {
  ASSERT_TRUE(Exec(*client_, "CREATE DATABASE \"zv_exec\"").ok());
  EXPECT_TRUE(Contains(Databases(), "zv_exec"));

  Result<QueryResponse> shown = RunQuery(*client_, "SHOW DATABASES");
  ASSERT_TRUE(shown.ok()) << shown.status().message();
  ASSERT_EQ(shown->results.size(), 1u);
  ASSERT_EQ(shown->results[0].series.size(), 1u);
  const SeriesRow& series = shown->results[0].series[0];
  EXPECT_EQ(series.name, "databases");
  EXPECT_EQ(series.columns, std::vector<std::string>{"name"});
  // The server may hold other databases too, so the row is searched for and not expected at a
  // fixed index.
  EXPECT_TRUE(std::any_of(series.values.begin(), series.values.end(), [](const auto& row) {
    return row.size() == 1 && row[0] == FlatValue::String("zv_exec");
  }));

  ASSERT_TRUE(Exec(*client_, "DROP DATABASE \"zv_exec\"").ok());
  EXPECT_FALSE(Contains(Databases(), "zv_exec"));
}

TEST_F(ServerTest, StatementErrorsPassExecButTopLevelErrorsFailIt) {
  // The server reports an unknown database inside the statement's result.
  EXPECT_TRUE(Exec(*client_, "DROP RETENTION POLICY \"p\" ON \"zv_missing\"").ok());
  // RunQuery shows what Exec passes over: the call succeeds, and the error sits in the first
  // result.
  Result<QueryResponse> missing = RunQuery(*client_, "SHOW RETENTION POLICIES ON \"zv_missing\"");
  ASSERT_TRUE(missing.ok()) << missing.status().message();
  EXPECT_EQ(missing->results.at(0).error, "database not found: zv_missing");

  // The misspelt keyword keeps the request from being parsed, so the error belongs to the whole
  // answer and Exec returns it as its status.
  Status parse_error = Exec(*client_, "CREATE DATABSE x");
  ASSERT_FALSE(parse_error.ok());
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
  // rest of the message open.
  EXPECT_EQ(parse_error.message().rfind("error parsing query: ", 0), 0u) << parse_error.message();
}

TEST_F(ServerTest, AnswersKeepCellKindsAndExactNumberTexts) {
  ASSERT_TRUE(Exec(*client_, "CREATE DATABASE \"zv_numbers\"").ok());
  // In line protocol the suffix i marks an integer and a bare number is a float. The timestamp is
  // in nanoseconds: 10^18 ns is 10^9 s, which the query below returns as 2001-09-09T01:46:40Z.
  ASSERT_TRUE(server_
                  ->Write("zv_numbers",
                          "m big=9007199254740993i,tenth=0.1,whole=2.0,flag=true,text=\"x y\" "
                          "1000000000000000000\n")
                  .ok());

  // The two dots leave out the retention policy, which selects the default one. The server puts
  // time in front of the five selected fields, hence six columns.
  Result<QueryResponse> points =
      RunQuery(*client_, "SELECT big, tenth, whole, flag, text FROM \"zv_numbers\"..\"m\"");
  ASSERT_TRUE(points.ok()) << points.status().message();
  const SeriesRow& series = points->results.at(0).series.at(0);
  EXPECT_EQ(series.columns,
            (std::vector<std::string>{"time", "big", "tenth", "whole", "flag", "text"}));
  ASSERT_EQ(series.values.size(), 1u);
  const std::vector<FlatValue>& row = series.values[0];
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0], FlatValue::String("2001-09-09T01:46:40Z"));
  // Decoding by way of a double would round this to 9007199254740992, so the check shows that
  // integer text is read as an integer.
  EXPECT_EQ(row[1], FlatValue::Int(9007199254740993LL));  // 2^53 + 1: not a double
  EXPECT_EQ(row[2], FlatValue::Float(0.1));
  EXPECT_EQ(row[3], FlatValue::Int(2));  // the server writes the float 2.0 as 2
  EXPECT_EQ(row[4], FlatValue::Bool(true));
  EXPECT_EQ(row[5], FlatValue::String("x y"));

  Result<QueryResponse> policies = RunQuery(*client_, "SHOW RETENTION POLICIES ON \"zv_numbers\"");
  ASSERT_TRUE(policies.ok()) << policies.status().message();
  const SeriesRow& rp = policies->results.at(0).series.at(0);
  EXPECT_EQ(rp.columns, (std::vector<std::string>{"name", "duration", "shardGroupDuration",
                                                  "replicaN", "default"}));
  // No policy was created by this test, so the row is the one the server makes with a new
  // database: 0s keeps data forever, and 168h0m0s is a shard group of seven days.
  EXPECT_EQ(rp.values.at(0),
            (std::vector<FlatValue>{FlatValue::String("autogen"), FlatValue::String("0s"),
                                    FlatValue::String("168h0m0s"), FlatValue::Int(1),
                                    FlatValue::Bool(true)}));
  ASSERT_TRUE(Exec(*client_, "DROP DATABASE \"zv_numbers\"").ok());
}

TEST_F(ServerTest, QuotedNamesAreStoredExactlyAsGiven) {
  for (const std::string name :
       {"a\"b", "\"", "with space", "semi;colon", "'single'", "caf\xc3\xa9 \xf0\x9f\x98\x80",
        "SELECT", "-dash"}) {
    // Sent bare, these names would break or change the statement: a semicolon ends it, SELECT is a
    // keyword and a double quote closes the identifier. An ok from Exec proves little, since it
    // passes over errors of single statements; the listing is the real check.
    ASSERT_TRUE(Exec(*client_, "CREATE DATABASE " + QuoteIdentifier(name)).ok()) << name;
    EXPECT_TRUE(Contains(Databases(), name)) << name << " was stored under another name";
    ASSERT_TRUE(Exec(*client_, "DROP DATABASE " + QuoteIdentifier(name)).ok()) << name;
    EXPECT_FALSE(Contains(Databases(), name)) << name;
  }
  // Database names may not hold a backslash or a line feed; user names may.
  for (const std::string name : {"back\\slash", "\\\"", "two\nlines"}) {
    // The second name is a backslash followed by a quote. Escaping the quote alone would send \\"
    // there, which the server reads as one backslash and the end of the identifier.
    ASSERT_TRUE(Exec(*client_, "CREATE USER " + QuoteIdentifier(name) + " WITH PASSWORD 'pw'").ok())
        << name;
    Result<std::vector<std::string>> users = server_->FirstColumn("SHOW USERS");
    ASSERT_TRUE(users.ok()) << users.status().message();
    EXPECT_TRUE(Contains(*users, name)) << name << " was stored under another name";
    ASSERT_TRUE(Exec(*client_, "DROP USER " + QuoteIdentifier(name)).ok()) << name;
  }
}

TEST_F(ServerTest, QuotingAQuoteTwiceNamesADifferentDatabase) {
  // The double quote escaped twice reaches the server as a backslash and a
  // quote: it refuses that name inside the statement's result, so the
  // statement "succeeds" and nothing is created.
  const std::vector<std::string> before = Databases();
  EXPECT_TRUE(Exec(*client_, "CREATE DATABASE \"a\\\\\\\"b\"").ok());
  // The statement is sent a second time because Exec gives no access to the refusal. The first
  // attempt created nothing, so the answer is the same.
  Result<QueryResponse> answer = RunQuery(*client_, "CREATE DATABASE \"a\\\\\\\"b\"");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->results.at(0).error, "invalid name");
  EXPECT_EQ(Databases(), before);
}

TEST_F(ServerTest, NamesWithEscapesTheServerLacksAreRefusedNotAltered) {
  // InfluxQL knows only \\, \", \' and \n; the other escapes are refused as a
  // whole, so no database appears under a name other than the one given.
  const std::vector<std::string> before = Databases();
  for (const std::string name : {"tab\there", "bell\a", "nb\xc2\xa0sp"}) {
    Status created = Exec(*client_, "CREATE DATABASE " + QuoteIdentifier(name));
    EXPECT_FALSE(created.ok()) << QuoteIdentifier(name);
    EXPECT_NE(created.message().find("error parsing query"), std::string::npos)
        << created.message();
  }
  // Comparing the whole list also catches a database created under an altered name, which a lookup
  // of the given name would miss.
  EXPECT_EQ(Databases(), before);
}

TEST_F(ServerTest, PingReportsTheServerVersion) {
  Result<PingResult> ping = client_->SendPing();
  ASSERT_TRUE(ping.ok()) << ping.status().message();
  EXPECT_EQ(ping->version.rfind("1.", 0), 0u) << ping->version;
}

TEST_F(ServerTest, OneClientServesConcurrentCalls) {
  // Eight threads of twenty rounds with three calls each put 480 calls through a single client.
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mu;  // guards first_failure
  // Runs on the worker threads. fetch_add returns the old count, so only the thread that raises it
  // from 0 to 1 writes first_failure.
  auto note = [&](const Status& s) {
    if (s.ok()) return;
    if (failures.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> lock(failure_mu);
      first_failure = s.message();
    }
  };
  {
    std::vector<std::thread> threads;  // joined below, before the checks
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while earlier threads run. The other
      // captures may be references, since the threads are joined before those locals go out of
      // scope.
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          // Thread and round make the name unique, so no two creates meet on one database and a
          // missing one can be traced to its call.
          std::string name = "zv_conc_" + std::to_string(t) + "_" + std::to_string(r);
          note(Exec(*client_, "CREATE DATABASE " + QuoteIdentifier(name)));
          note(RunQuery(*client_, "SHOW DATABASES").status());
          note(client_->SendPing().status());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // join() makes the workers' writes visible here, so first_failure can be read without the lock.
  EXPECT_EQ(failures.load(), 0) << first_failure;
  // The list is taken once, before the first drop, so the drops in the loop do not affect the
  // lookups.
  std::vector<std::string> names = Databases();
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      std::string name = "zv_conc_" + std::to_string(t) + "_" + std::to_string(r);
      EXPECT_TRUE(Contains(names, name)) << name;
      EXPECT_TRUE(Exec(*client_, "DROP DATABASE " + QuoteIdentifier(name)).ok());
    }
  }
}

TEST(UnreachableServerTest, FailsWithATransportError) {
  std::unique_ptr<InfluxClient> client =
      MakeClient("http://127.0.0.1:" + std::to_string(ClosedPort()));
  // With nothing answering on the port there is no HTTP response at all: response stays empty and
  // status carries the failure, unlike a refusal sent by a server.
  QueryOutcome outcome = client->SendQuery("SHOW DATABASES");
  EXPECT_FALSE(outcome.response.has_value());
  EXPECT_FALSE(outcome.status.ok());
  EXPECT_FALSE(Exec(*client, "SHOW DATABASES").ok());
  EXPECT_FALSE(client->SendPing().ok());
}

// Authentication is chosen when the server starts, so these tests need a process of their own.
// There is no shared client, because each test builds clients with the credentials it is about.
class AuthServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<std::unique_ptr<InfluxdFixture>> started =
        InfluxdFixture::Start(InfluxdOptions{.auth_enabled = true});
    ASSERT_TRUE(started.ok()) << started.status().message();
    server_ = std::move(started).value().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static InfluxdFixture* server_;
};
InfluxdFixture* AuthServerTest::server_ = nullptr;

TEST_F(AuthServerTest, AdministratorCredentialsFromSettingsOrUrl) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->http_port());
  std::unique_ptr<InfluxClient> from_settings =
      MakeClient("http://" + host, server_->admin_username(), server_->admin_password());
  // The name and password go into the URL unescaped, so the fixture's values must not hold
  // characters such as @ or / that would end the user part early.
  std::unique_ptr<InfluxClient> from_url = MakeClient(
      "http://" + server_->admin_username() + ":" + server_->admin_password() + "@" + host);
  for (InfluxClient* client : {from_settings.get(), from_url.get()}) {
    Result<QueryResponse> users = RunQuery(*client, "SHOW USERS");
    ASSERT_TRUE(users.ok()) << users.status().message();
    const SeriesRow& series = users->results.at(0).series.at(0);
    EXPECT_EQ(series.columns, (std::vector<std::string>{"user", "admin"}));
    EXPECT_EQ(series.values.at(0), (std::vector<FlatValue>{
                                       FlatValue::String(server_->admin_username()),
                                       FlatValue::Bool(true)}));
  }
}

TEST_F(AuthServerTest, RefusedCredentialsFailWithTheServersText) {
  const std::string url = server_->base_url();
  // The cases sit in a plain array, which is initialized in place; a std::vector built from a
  // braced list would have to copy the unique_ptr members.
  struct Case {
    std::unique_ptr<InfluxClient> client;
    std::string message;
  };
  Case cases[] = {
      {MakeClient(url, server_->admin_username(), "wrong"), "authorization failed"},
      {MakeClient(url, "nobody", "x"), "authorization failed"},
      {MakeClient(url), "unable to parse authentication credentials"},
  };
  for (const Case& c : cases) {
    // SendQuery treats a refusal as an answer like any other, with a response and an ok status.
    // Exec looks into the body and turns its error text into a failed status.
    QueryOutcome outcome = c.client->SendQuery("SHOW DATABASES");
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_TRUE(outcome.status.ok()) << outcome.status.message();  // the text is in the body
    EXPECT_EQ(Exec(*c.client, "SHOW DATABASES").message(), c.message);
    // A ping needs no credentials and succeeds whatever its status.
    EXPECT_TRUE(c.client->SendPing().ok());
  }
}

}  // namespace
}  // namespace zv::influxdb
