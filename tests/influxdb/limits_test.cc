// Every request ends: the client against servers that stall, drip, never
// stop talking or answer through a failing proxy, and against its caller's
// cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "influxdb/influx_client.h"
#include "support/misbehaving_http_server.h"
#include "support/recording_http_server.h"
#include "test_client.h"

namespace zv::influxdb {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;
using zv::testing::Misbehaviour;
using zv::testing::MisbehavingHttpServer;

// A statement whose text carries a secret that no message may show.
constexpr char kCreateUser[] = "CREATE USER \"u\" WITH PASSWORD 'sekret'";
// Generous: each case ends within a second or two of its limit.
constexpr milliseconds kHangBound{15000};

// A URL that does not parse marks the test as failed but does not stop it, so an empty Url is used
// instead of reading a result that has no value. All other options keep their defaults until a
// test changes them.
InfluxClientOptions OptionsFor(const std::string& url) {
  Result<Url> parsed = ParseUrl(url);
  EXPECT_TRUE(parsed.ok()) << url;
  InfluxClientOptions options;
  options.base_url = parsed.ok() ? *parsed : Url{};
  return options;
}

// Uses the steady clock, which setting the system time does not move, and drops fractions of a
// millisecond.
milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// Each case starts its own server, pings it, and then sends one statement that the server
// mishandles. The client must give up with the expected kind of error, name the statement by its
// first words only, and send it once.
TEST(LimitsTest, EveryStuckServerShapeEndsWithinItsLimit) {
  struct Case {
    const char* name;
    Misbehaviour how;
    size_t huge_bytes;
    // The cases that a size limit must end have 60 seconds here, far more than kHangBound's 15.
    // Were the limit not to work, the time-out would come too late and the check on the elapsed
    // time would fail.
    milliseconds timeout;
    size_t max_body;  // 0: the default
    Status::Kind kind;
    const char* message;
  };
  // One MB is 2^20 bytes, so the huge error text of 4 * kMb is four times the body limit of its
  // case.
  const size_t kMb = size_t{1} << 20;
  // A time-out of whole seconds is written in seconds and others in milliseconds, so 1000 ms reads
  // "1s" and 1500 ms reads "1500ms". The headers have a limit of their own, 1 MB, while the
  // default limit for the body is 64 MB.
  for (const Case& c : {
           Case{"never answers", Misbehaviour::kNeverAnswer, 0, milliseconds(1000), 0,
                Status::Kind::kTimeout, "no complete answer within the time-out of 1s"},
           Case{"headers then stall", Misbehaviour::kHeadersThenStall, 0, milliseconds(1000), 0,
                Status::Kind::kTimeout, "no complete answer within the time-out of 1s"},
           Case{"drips headers", Misbehaviour::kDripHeaders, 0, milliseconds(1500), 0,
                Status::Kind::kTimeout, "no complete answer within the time-out of 1500ms"},
           Case{"endless body", Misbehaviour::kEndlessBody, 0, milliseconds(60000), 0,
                Status::Kind::kError, "the answer is larger than the limit of 64 MB"},
           Case{"endless body, small limit", Misbehaviour::kEndlessBody, 0, milliseconds(60000),
                kMb, Status::Kind::kError, "the answer is larger than the limit of 1 MB"},
           Case{"huge error text", Misbehaviour::kHugeErrorText, 4 * kMb, milliseconds(60000),
                kMb, Status::Kind::kError, "the answer is larger than the limit of 1 MB"},
           Case{"endless headers", Misbehaviour::kEndlessHeaders, 0, milliseconds(60000), 0,
                Status::Kind::kError, "the answer's headers are larger than the limit of 1 MB"},
       }) {
    SCOPED_TRACE(c.name);
    // Declared before the client, so it is destroyed after it and is there for as long as the
    // client may use it.
    MisbehavingHttpServer server(c.how, c.huge_bytes);
    InfluxClientOptions options = OptionsFor(server.base_url());
    options.timeout = c.timeout;
    if (c.max_body != 0) options.max_body_bytes = c.max_body;
    InfluxClient client(options);
    // The ping has to succeed, which shows that the server is up and that the error below comes
    // from how it treats the query.
    ASSERT_TRUE(client.SendPing().ok());

    // Taken after the ping, so only the mishandled query is measured.
    auto start = std::chrono::steady_clock::now();
    QueryOutcome outcome = client.SendQuery(kCreateUser);
    milliseconds took = Since(start);
    std::printf("[ measured ] %s: error after %lld ms\n", c.name,
                static_cast<long long>(took.count()));
    EXPECT_LT(took, kHangBound);
    // Whatever had arrived before the limit was reached must not be handed out as an answer.
    EXPECT_FALSE(outcome.response.has_value());
    EXPECT_EQ(outcome.status.kind(), c.kind) << outcome.status.message();
    EXPECT_THAT(outcome.status.message(), HasSubstr(std::string("CREATE USER: ") + c.message));
    EXPECT_THAT(outcome.status.message(), Not(HasSubstr("sekret")));
    // A statement that may have reached the server is never sent again.
    EXPECT_EQ(server.misbehaved_requests(), 1);
  }
}

// Two ways for a caller to end a request that the server never answers: Cancel from another
// thread, and a deadline set beforehand. Both go through the same Cancellation object and differ
// in the kind and text of the error.
TEST(LimitsTest, CancellationAndDeadlineEndTheRequestInFlight) {
  struct Case {
    const char* name;
    bool cancel;  // otherwise a deadline
    Status::Kind kind;
    const char* message;
  };
  for (const Case& c : {
           Case{"cancelled", true, Status::Kind::kCancelled,
                "CREATE USER: the provider was stopped"},
           Case{"deadline", false, Status::Kind::kTimeout,
                "CREATE USER: the call's deadline passed"},
       }) {
    SCOPED_TRACE(c.name);
    MisbehavingHttpServer server(Misbehaviour::kNeverAnswer);
    InfluxClient client(OptionsFor(server.base_url()));  // a time-out of minutes
    Cancellation cancellation;
    const auto start = std::chrono::steady_clock::now();
    // For the deadline case this is the deadline itself, 800 ms after the start. The cancelling
    // thread overwrites it with the moment of its own call.
    auto cancelled_at = start + milliseconds(800);
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&] {
        // Waits until the server has the request, so that the cancellation meets a request in
        // flight and not one still to be sent.
        server.WaitForRequests(1, kHangBound);
        std::this_thread::sleep_for(milliseconds(300));
        cancelled_at = std::chrono::steady_clock::now();
        cancellation.Cancel("the provider was stopped");
      });
    } else {
      cancellation.SetDeadline(cancelled_at);
    }
    QueryOutcome outcome = client.SendQuery(kCreateUser, "", &cancellation);
    const auto returned = std::chrono::steady_clock::now();
    // Joining comes before cancelled_at is read below, because the thread writes that variable. In
    // the deadline case no thread was started, and joinable is false.
    if (canceller.joinable()) canceller.join();
    std::printf("[ measured ] %s: request ended %lld ms after it\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(returned - cancelled_at).count()));
    EXPECT_LT(Since(start), kHangBound);
    EXPECT_EQ(outcome.status.kind(), c.kind) << outcome.status.message();
    EXPECT_THAT(outcome.status.message(), HasSubstr(c.message));
    // The server must see the connection closed: the client has to drop it, not merely return
    // while it stays open.
    EXPECT_TRUE(server.WaitForHangUp(kHangBound).has_value());

    // Once cancelled, nothing more is sent.
    EXPECT_EQ(client.SendQuery("DROP USER \"u\"", "", &cancellation).status.kind(), c.kind);
    // The Cancellation stays ended, so a later call with it fails at once. The count below is
    // still 1, where a second query reaching the server would have made it 2.
    EXPECT_FALSE(client.SendPing(&cancellation).ok());
    EXPECT_EQ(server.misbehaved_requests(), 1);
  }
}

// The server gives the same body with every status, so the status alone decides. With two retries,
// 502, 503 and 504 lead to 1 + 2 = 3 requests, while 500 and 200 lead to one.
TEST(LimitsTest, RetriesOnlyWhatCertainlyDidNotRun) {
  struct Case {
    int status;
    size_t requests;  // with two retries
  };
  for (const Case& c : {Case{502, 3}, Case{503, 3}, Case{504, 3}, Case{500, 1}, Case{200, 1}}) {
    SCOPED_TRACE(c.status);
    zv::testing::RecordingHttpServer server;
    server.SetAnswer({c.status, "{\"results\":[{\"statement_id\":0}]}"});
    InfluxClientOptions options = OptionsFor(server.base_url());
    options.retries = 2;
    // A short pause between tries keeps the test quick; the number of requests does not depend on
    // it.
    options.retry_pause = milliseconds(10);
    InfluxClient client(options);
    // The outcome is not looked at, since what counts here is how many requests the server
    // recorded.
    client.SendQuery("CREATE DATABASE \"d\"");
    EXPECT_EQ(server.Requests().size(), c.requests);
  }

  // Nothing listens: every try fails to connect, and the last failure is
  // the one returned.
  InfluxClientOptions refused =
      OptionsFor("http://127.0.0.1:" + std::to_string(ClosedPort()));
  refused.retry_pause = milliseconds(10);
  QueryOutcome outcome = InfluxClient(refused).SendQuery("CREATE DATABASE \"d\"");
  // The message names the path and the kind of statement but leaves out the database's name.
  EXPECT_THAT(outcome.status.message(), HasSubstr("/query: CREATE DATABASE: "));
}

// A listening socket whose accept queue is full: the kernel drops further
// connection attempts, so a connect never completes.
class FullBacklog {
 public:
  // Binds to port 0 so that the kernel picks a free port, listens with the smallest backlog, and
  // then opens more connections than the queue takes. Nothing ever calls accept, so the queue does
  // not drain.
  FullBacklog() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_fd_, 0);
    // Overwrites addr with the address really bound. Until then its port is 0, and both port_ and
    // the connects below need the real one.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a blocking connect that finds the queue full would hang the
      // constructor.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open while a test runs, and closed by the destructor.
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) close(fd);
    close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = -1;
  std::vector<int> fillers_;
};

// Three tries of 300 ms with short pauses between them come to about one second, well within
// kHangBound. The error must speak of the connect time-out and not of a missing answer, since no
// connection was made.
TEST(LimitsTest, AConnectThatNeverCompletesEndsAtTheConnectTimeout) {
  FullBacklog backlog;
  InfluxClientOptions options = OptionsFor("http://127.0.0.1:" + std::to_string(backlog.port()));
  options.connect_timeout = milliseconds(300);
  options.retries = 2;
  options.retry_pause = milliseconds(10);
  const auto start = std::chrono::steady_clock::now();
  QueryOutcome outcome = InfluxClient(options).SendQuery("CREATE DATABASE \"d\"");
  const milliseconds took = Since(start);
  std::printf("[ measured ] connect never completes, 3 tries: error after %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(outcome.status.kind(), Status::Kind::kTimeout) << outcome.status.message();
  EXPECT_THAT(outcome.status.message(),
              HasSubstr("CREATE DATABASE: no connection within the connect time-out of 300ms"));
  EXPECT_LT(took, kHangBound);
}

// The connect time-out of 60 seconds is far beyond the bound of 1500 ms, so the test passes only
// if the cancellation at about 300 ms interrupts the connect itself.
TEST(LimitsTest, ACancellationEndsAConnectThatNeverCompletes) {
  FullBacklog backlog;
  InfluxClientOptions options = OptionsFor("http://127.0.0.1:" + std::to_string(backlog.port()));
  options.connect_timeout = milliseconds(60000);
  Cancellation cancellation;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    cancellation.Cancel("the provider was stopped");
  });
  const auto start = std::chrono::steady_clock::now();
  QueryOutcome outcome = InfluxClient(options).SendQuery("CREATE DATABASE \"d\"", "", &cancellation);
  const milliseconds took = Since(start);
  // The thread uses the local cancellation and must be finished before the test returns.
  // Destroying a std::thread that is still joinable would also end the whole program.
  canceller.join();
  std::printf("[ measured ] connect never completes, cancelled at 300 ms: error after %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(outcome.status.kind(), Status::Kind::kCancelled) << outcome.status.message();
  EXPECT_THAT(outcome.status.message(), HasSubstr("CREATE DATABASE: the provider was stopped"));
  EXPECT_LT(took, milliseconds(1500));
}

// The kind is made of the leading keywords and stops before a quote or before ON, TO or FOR, so
// GRANT READ ON "db" TO "u" becomes GRANT READ. A text without leading keywords becomes the word
// "statement", which keeps a literal at its start out of messages.
TEST(LimitsTest, StatementKindNamesNoNameOrLiteral) {
  struct Case {
    const char* statement;
    const char* kind;
  };
  for (const Case& c : {
           Case{"CREATE USER \"u\" WITH PASSWORD 'p'", "CREATE USER"},
           Case{"SET PASSWORD FOR \"u\" = 'p'", "SET PASSWORD"},
           Case{"GRANT READ ON \"db\" TO \"u\"", "GRANT READ"},
           Case{"GRANT ALL PRIVILEGES TO \"u\"", "GRANT ALL PRIVILEGES"},
           Case{"DROP RETENTION POLICY \"p\" ON \"d\"", "DROP RETENTION POLICY"},
           Case{"SHOW RETENTION POLICIES ON \"d\"", "SHOW RETENTION POLICIES"},
           Case{"CREATE CONTINUOUS QUERY \"q\" ON \"d\" BEGIN SELECT 1 END",
                "CREATE CONTINUOUS QUERY"},
           Case{"SHOW DATABASES", "SHOW DATABASES"},
           Case{"'secret'", "statement"},
           Case{"", "statement"},
       }) {
    EXPECT_EQ(StatementKind(c.statement), c.kind) << c.statement;
  }
}

}  // namespace
}  // namespace zv::influxdb
