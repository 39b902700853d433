// The requests the client sends and how it reads the answers, checked byte
// for byte against a recording HTTP endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <memory>
#include <thread>

#include "influxdb/influx_client.h"
#include "influxdb/statements.h"
#include "support/private_authority.h"
#include "support/recording_http_server.h"
#include "test_client.h"

namespace zv::influxdb {
namespace {

using zv::testing::CannedAnswer;
using zv::testing::RecordedRequest;
using zv::testing::RecordingHttpServer;
using zv::testing::PrivateAuthority;

// GoogleTest builds a new fixture for each test, so a test starts with its own server and nothing
// recorded. Within one test the recording keeps growing, which is why tests that loop have to
// empty it between rounds.
class RequestTest : public ::testing::Test {
 protected:
  // Takes a copy of the recording and then clears it, so a caller inside a loop counts from zero
  // in its next round. The size check is an EXPECT because ASSERT macros can't be used in a
  // function that returns a value. With nothing recorded, a blank request comes back, so the
  // caller's comparisons run without indexing an empty vector.
  RecordedRequest OnlyRequest() {
    std::vector<RecordedRequest> requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    server_.ClearRequests();
    return requests.empty() ? RecordedRequest{} : requests[0];
  }

  RecordingHttpServer server_;
};

TEST_F(RequestTest, QueryIsAnEmptyPostToTheQueryEndpointUnderTheBasePath) {
  struct Case {
    std::string suffix;  // after the server's address
    std::string path;    // the path requested
    std::string query;   // the query string sent
  };
  // The URL's own parameters are merged with db and q, then written in key order. In the sixth
  // case the old q and db are replaced, z moves to the end, the fragment is dropped, and a=2 stays
  // ahead of a=1 because values of one key keep their order. In the last case the bare b gains an
  // equals sign, while %2B stays escaped.
  for (const Case& c : {
           Case{"", "/query", "db=&q=SHOW+DATABASES"},
           Case{"/", "/query", "db=&q=SHOW+DATABASES"},
           Case{"/influx/", "/influx/query", "db=&q=SHOW+DATABASES"},
           Case{"/influx", "/influx/query", "db=&q=SHOW+DATABASES"},
           Case{"/x/?a=1", "/x/query", "a=1&db=&q=SHOW+DATABASES"},
           Case{"/?z=9&q=old&db=old&a=2&a=1#frag", "/query", "a=2&a=1&db=&q=SHOW+DATABASES&z=9"},
           Case{"/?b=x%2By&b", "/query", "b=x%2By&b=&db=&q=SHOW+DATABASES"},
       }) {
    std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url() + c.suffix);
    QueryOutcome outcome = client->SendQuery("SHOW DATABASES");
    EXPECT_TRUE(outcome.status.ok()) << outcome.status.message();
    RecordedRequest req = OnlyRequest();
    EXPECT_EQ(req.method, "POST") << c.suffix;
    EXPECT_EQ(req.path, c.path) << c.suffix;
    EXPECT_EQ(req.query, c.query) << c.suffix;
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.body, "");
    // The POST has no body but must still announce a length of zero. The comparisons with nullopt
    // below demand that a header is absent, which an empty value would not satisfy.
    EXPECT_EQ(req.Header("Content-Length"), "0");
    EXPECT_EQ(req.Header("Content-Type"), std::nullopt);
    EXPECT_EQ(req.Header("User-Agent"), "InfluxDBClient");
    EXPECT_EQ(req.Header("Authorization"), std::nullopt);
  }
}

TEST_F(RequestTest, StatementTravelsIntactInTheQParameter) {
  // The fourth argument replaces the default User-Agent that the previous test expects.
  std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url(), "", "", "zv-test/1.0");
  ASSERT_TRUE(Exec(*client, "CREATE DATABASE \"a b\"; DROP USER 'x' ~\xc3\xa9+&=%").ok());
  RecordedRequest req = OnlyRequest();
  // A space becomes a plus, so a literal plus has to become %2B to stay distinct. Unescaped, the
  // ampersand would end the parameter early. The accented letter is escaped as its two UTF-8
  // bytes, and the tilde passes unchanged.
  EXPECT_EQ(req.query,
            "db=&q=CREATE+DATABASE+%22a+b%22%3B+DROP+USER+%27x%27+~%C3%A9%2B%26%3D%25");
  EXPECT_EQ(req.Header("User-Agent"), "zv-test/1.0");
}

TEST_F(RequestTest, BasicAuthenticationFromSettingsOrUrl) {
  // Kept without a scheme so that the cases can put user information between the scheme and the
  // address.
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    std::string url;
    std::string username, password;
    std::optional<std::string> authorization;
  };
  // The header holds the Base64 form of username, colon, password, and the colon stays when the
  // password is empty: alice alone gives YWxpY2U6. User information from the URL is
  // percent-decoded first, so us%40er is sent as us@er. A password alone does authenticate when it
  // comes from the URL, unlike one from the settings.
  for (const Case& c : {
           Case{"http://" + host, "alice", "pa ss", "Basic YWxpY2U6cGEgc3M="},
           Case{"http://" + host, "alice", "", "Basic YWxpY2U6"},
           Case{"http://us%40er:p%3Ass@" + host, "", "", "Basic dXNAZXI6cDpzcw=="},
           Case{"http://bob@" + host, "", "", "Basic Ym9iOg=="},
           Case{"http://:only-password@" + host, "", "", "Basic Om9ubHktcGFzc3dvcmQ="},
           // The settings win over the URL's user information.
           Case{"http://bob:x@" + host, "alice", "pa ss", "Basic YWxpY2U6cGEgc3M="},
           // A password without a username authenticates nothing.
           Case{"http://" + host, "", "secret", std::nullopt},
       }) {
    std::unique_ptr<InfluxClient> client = MakeClient(c.url, c.username, c.password);
    ASSERT_TRUE(client->SendQuery("SHOW USERS").status.ok());
    ASSERT_TRUE(client->SendPing().ok());
    std::vector<RecordedRequest> requests = server_.Requests();
    // The server outlives the loop round, so without this the second case would find four requests
    // instead of two.
    server_.ClearRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& req : requests) {
      EXPECT_EQ(req.Header("Authorization"), c.authorization) << c.url << " " << req.path;
    }
  }
}

TEST_F(RequestTest, StatusAndBodyDecideTheOutcome) {
  struct Case {
    int status;
    std::string body;
    // Independent of query_error: a 500 with a blank body yields both a response and an error,
    // while a body that can't be decoded yields an error and no response.
    bool has_response;
    std::string query_error;  // of SendQuery; empty: none
    std::string exec_error;   // of Exec; empty: success
  };
  // Stands for a decoder error, whose details are the JSON parser's.
  const std::string not_json = "cannot decode the server's answer: ";
  // A blank body is an error either way: with 500 or 502 the status is reported, with 200 the
  // decoder's failure. For decoded JSON, the status counts only if the answer carries no error of
  // its own, hence the difference between the 404 case and the 500 case with "boom". A top-level
  // error leaves SendQuery successful and is reported by Exec; an error inside a result is
  // reported by neither.
  for (const Case& c : {
           Case{500, "", true, "received status code 500 from server",
                "received status code 500 from server"},
           Case{502, " \r\n\t", true, "received status code 502 from server",
                "received status code 502 from server"},
           Case{200, "", false, not_json, not_json},
           Case{200, "not json", false, not_json, not_json},
           Case{400, "<html>Bad Request</html>", false, not_json, not_json},
           Case{404, R"({"results":[{"statement_id":0}]})", true,
                "received status code 404 from server", "received status code 404 from server"},
           Case{401, R"({"error":"authorization failed"})", true, "", "authorization failed"},
           Case{200, R"({"error":"error parsing query: found EOF"})", true, "",
                "error parsing query: found EOF"},
           Case{200, R"({"results":[{"statement_id":0,"error":"database not found: x"}]})", true,
                "", ""},
           Case{500, R"({"results":[{"statement_id":0,"error":"boom"}]})", true, "", ""},
           Case{200, R"({"results":[{"statement_id":0}]})", true, "", ""},
       }) {
    // The answer stays in place until replaced, so SendQuery and Exec below judge the same status
    // and body.
    server_.SetAnswer(CannedAnswer{c.status, c.body, {}});
    std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url());
    const std::string label = std::to_string(c.status) + " " + c.body;

    QueryOutcome outcome = client->SendQuery("SHOW DATABASES");
    EXPECT_EQ(outcome.response.has_value(), c.has_response) << label;
    // An expected text equal to not_json is a marker for a prefix check; other texts must match in
    // full.
    if (c.query_error.empty()) {
      EXPECT_TRUE(outcome.status.ok()) << label << ": " << outcome.status.message();
    } else if (c.query_error == not_json) {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the message begins with the prefix.
      EXPECT_EQ(outcome.status.message().rfind(not_json, 0), 0u) << label << ": "
                                                                 << outcome.status.message();
    } else {
      EXPECT_EQ(outcome.status.message(), c.query_error) << label;
    }

    Status exec = Exec(*client, "SHOW DATABASES");
    if (c.exec_error.empty()) {
      EXPECT_TRUE(exec.ok()) << label << ": " << exec.message();
    } else if (c.exec_error == not_json) {
      EXPECT_EQ(exec.message().rfind(not_json, 0), 0u) << label << ": " << exec.message();
    } else {
      EXPECT_EQ(exec.message(), c.exec_error) << label;
    }
  }
}

TEST_F(RequestTest, StatementErrorsStayInTheAnswerForTheCaller) {
  server_.SetAnswer(CannedAnswer{
      200, R"({"results":[{"statement_id":0,"error":"retention policy not found"}]})", {}});
  std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url());
  Result<QueryResponse> r = RunQuery(*client, "SHOW RETENTION POLICIES ON \"x\"");
  // An ok result says only that the answer was decoded and has no top-level error. A caller has to
  // look at the error of each result to learn whether its statement worked.
  ASSERT_TRUE(r.ok()) << r.status().message();
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_EQ(r->results[0].error, "retention policy not found");
}

TEST_F(RequestTest, PingIsAGetThatSucceedsWhateverTheStatus) {
  // The path and the parameter check that ping extends the base path but leaves the query string
  // alone, whereas SendQuery rebuilds it.
  std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url() + "/x/?a=b%20c", "u", "p");
  for (int status : {204, 401, 404, 500}) {
    server_.SetAnswer(CannedAnswer{status, "", {{"X-Influxdb-Version", "1.6.7~rc0"}}});
    Result<PingResult> ping = client->SendPing();
    ASSERT_TRUE(ping.ok()) << status << ": " << ping.status().message();
    EXPECT_EQ(ping->version, "1.6.7~rc0");
    // Strictly positive, so the duration's unit must be fine enough not to round a loopback
    // exchange down to zero.
    EXPECT_GT(ping->round_trip.count(), 0);
    RecordedRequest req = OnlyRequest();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/x/ping");
    EXPECT_EQ(req.query, "a=b%20c");  // kept exactly as written
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.Header("User-Agent"), "InfluxDBClient");
    EXPECT_EQ(req.Header("Authorization"), "Basic dTpw");
  }
  // This answer has no version header, which gives an empty version instead of an error.
  server_.SetAnswer(CannedAnswer{200, "ignored body", {}});
  Result<PingResult> ping = client->SendPing();
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(ping->version, "");
}

TEST_F(RequestTest, ConnectionsAreReused) {
  std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Exec(*client, "SHOW DATABASES").ok());
    ASSERT_TRUE(client->SendPing().ok());
  }
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 10u);
  for (const RecordedRequest& req : requests) {
    // The client's port identifies its TCP connection, since a second connection would come from
    // another port. Queries and pings alternate above, so the two kinds of request must share one
    // connection.
    EXPECT_EQ(req.client_port, requests[0].client_port) << "a new connection for " << req.path;
  }
}

TEST_F(RequestTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  // Nothing listens on this port, so a client that followed the proxy settings would fail to
  // connect.
  const int closed = ClosedPort();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    // Set before the client is made and kept until its request is done, so reading the environment
    // at either moment would be noticed.
    setenv(name, proxy.c_str(), 1);
  }
  std::unique_ptr<InfluxClient> client = MakeClient(server_.base_url());
  Status exec = Exec(*client, "SHOW DATABASES");
  // Removed before the checks, because the environment belongs to the whole test process.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  EXPECT_TRUE(exec.ok()) << exec.message();
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// An HTTPS endpoint with a certificate from the tests' own authority, which
// no system trust store knows.
class TlsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests can use server_ without a null
  // check. The authority is checked first because the server is built from its certificates.
  void SetUp() override {
    ASSERT_TRUE(authority_.ok()) << "openssl could not make the certificates";
    server_ = std::make_unique<RecordingHttpServer>(authority_.server());
    Result<Url> url = ParseUrl(server_->base_url());
    ASSERT_TRUE(url.ok());
    options_.base_url = *url;
  }

  // Declared before server_, and therefore destroyed after it.
  PrivateAuthority authority_;
  std::unique_ptr<RecordingHttpServer> server_;
  InfluxClientOptions options_;  // for the endpoint, nothing else set
};

TEST_F(TlsTest, CertificatesAreCheckedUnlessSkippingIsAsked) {
  InfluxClient checking(options_);
  QueryOutcome refused = checking.SendQuery("SHOW DATABASES");
  ASSERT_FALSE(refused.status.ok());
  // The wording matters: it tells a rejected certificate from, say, a refused connection.
  EXPECT_NE(refused.status.message().find("certificate"), std::string::npos)
      << refused.status.message();
  EXPECT_FALSE(checking.SendPing().ok());
  // The handshake fails before any HTTP is sent, so neither the query nor the ping reaches the
  // endpoint.
  EXPECT_TRUE(server_->Requests().empty());

  InfluxClientOptions skipping = options_;
  skipping.skip_verify = true;
  InfluxClient trusting(skipping);
  EXPECT_TRUE(Exec(trusting, "SHOW DATABASES").ok());
  EXPECT_TRUE(trusting.SendPing().ok());
  // Both come from the second client, as the first one left the recording empty.
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(TlsTest, AuthorityFromTheOptionsIsTrustedAndConnectionsAreReused) {
  InfluxClientOptions trusted = options_;
  trusted.tls.ca_certificates = authority_.ca_pem();
  InfluxClient client(trusted);
  for (int i = 0; i < 3; ++i) {
    Status exec = Exec(client, "SHOW DATABASES");
    ASSERT_TRUE(exec.ok()) << exec.message();
    ASSERT_TRUE(client.SendPing().ok());
  }
  std::vector<RecordedRequest> requests = server_->Requests();
  // Three rounds of one query and one ping.
  ASSERT_EQ(requests.size(), 6u);
  for (const RecordedRequest& req : requests) {
    EXPECT_EQ(req.client_port, requests[0].client_port) << "a new TLS connection for " << req.path;
  }
}

TEST_F(TlsTest, ACertificateForAnotherNameIsRefused) {
  // The server's certificate names 127.0.0.1, not localhost.
  InfluxClientOptions trusted = options_;
  // With the authority trusted, the host name is the only reason left for a refusal.
  trusted.tls.ca_certificates = authority_.ca_pem();
  Result<Url> by_name = ParseUrl("https://localhost:" + std::to_string(server_->port()));
  ASSERT_TRUE(by_name.ok());
  trusted.base_url = *by_name;
  QueryOutcome refused = InfluxClient(trusted).SendQuery("SHOW DATABASES");
  EXPECT_THAT(refused.status.message(), ::testing::HasSubstr("certificate"));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST(TransportTest, Ipv6LiteralHost) {
  httplib::Server server;
  server.Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("X-Influxdb-Version", "1.6.7");
  });
  // Binding happens before the thread starts, so the port is known when the client's URL is built.
  const int port = server.bind_to_any_port("::1");
  // Skipping returns from the test, so it has to come before the thread exists.
  if (port <= 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::thread serving([&] { server.listen_after_bind(); });
  // The client (and its kept-alive connection) ends before the server.
  Result<PingResult> ping = MakeClient("http://[::1]:" + std::to_string(port))->SendPing();
  // The thread is joined before the first ASSERT, which may return early; destroying a thread that
  // is still joinable would terminate the process.
  server.stop();
  serving.join();
  ASSERT_TRUE(ping.ok()) << ping.status().message();
  EXPECT_EQ(ping->version, "1.6.7");
}

TEST(TransportTest, FailuresComeWithoutResponseAndWithoutSecrets) {
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    std::string url;
    std::string message;  // a part of the error
  };
  // Only the first case gets as far as connecting. Its message names the method and the URL, with
  // the user information and query string left out. The others fail on the URL itself: in
  // localhost:8086 the part before the colon is taken as the scheme, and influx/db has none.
  for (const Case& c : {
           Case{"http://admin:hunter2@" + closed + "/x?token=t0k",
                "POST http://" + closed + "/x/query: "},
           Case{"ftp://" + closed, "unsupported protocol scheme \"ftp\""},
           Case{"localhost:8086", "unsupported protocol scheme \"localhost\""},
           Case{"influx/db", "unsupported protocol scheme \"\""},
           Case{"http:no-authority", "no host"},
       }) {
    // An unusable URL doesn't stop the client from being made; the error appears with each call.
    std::unique_ptr<InfluxClient> client = MakeClient(c.url, "", "");
    QueryOutcome outcome = client->SendQuery("CREATE USER \"u\" WITH PASSWORD 'sekret'");
    EXPECT_FALSE(outcome.response.has_value()) << c.url;
    ASSERT_FALSE(outcome.status.ok()) << c.url;
    const std::string& message = outcome.status.message();
    EXPECT_NE(message.find(c.message), std::string::npos) << c.url << ": " << message;
    // One comes from the statement, one from the URL's user information and one from its query
    // string.
    for (const char* secret : {"sekret", "hunter2", "t0k"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << c.url << ": " << message;
    }
    EXPECT_EQ(Exec(*client, "SHOW DATABASES").message().empty(), false);
    Result<PingResult> ping = client->SendPing();
    EXPECT_FALSE(ping.ok()) << c.url;
  }
}

}  // namespace
}  // namespace zv::influxdb
