// TLS trust through the provider's settings: the real server over HTTPS
// with a certificate from the tests' own authority, and a small TLS server
// that requires a client certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "hook_harness.h"
#include "influxdb/hook_support.h"
#include "influxdb/influx_client.h"
#include "influxdb/statements.h"
#include "support/influxd_fixture.h"
#include "support/private_authority.h"
#include "support/recording_http_server.h"

namespace zv::influxdb {
namespace {

using ::testing::HasSubstr;
using zv::testing::PrivateAuthority;
using zv::testing::ReadWholeFile;

const InfluxClient& ClientOf(const schema::Meta& meta) {
  return *static_cast<const InfluxClient*>(meta.get());
}

TEST(TlsTrustTest, PrivateAuthorityTrustedThroughTheSettings) {
  PrivateAuthority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the certificates";
  auto server = testing::InfluxdFixture::Start(
      {.https_certificate = authority.server().certificate_path,
       .https_private_key = authority.server().private_key_path});
  ASSERT_TRUE(server.ok()) << server.status().message();
  const std::string url = (*server)->base_url();
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  // The system's roots do not know the authority.
  Result<schema::Meta> untrusted = ConfigureProvider({{"url", Text(url)}});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_THAT(untrusted.status().message(), HasSubstr("error pinging server: "));
  EXPECT_THAT(untrusted.status().message(), HasSubstr("certificate"));

  struct Case {
    const char* label;
    FlatValue::Map settings;
    const char* env_ca;  // INFLUXDB_CA_CERTIFICATE; null: unset
  };
  const std::string ca = authority.ca_pem();
  for (const Case& c : {
           Case{"ca_certificate", {{"url", Text(url)}, {"ca_certificate", Text(ca)}}, nullptr},
           Case{"environment", {{"url", Text(url)}}, ca.c_str()},
           Case{"skip_ssl_verify", {{"url", Text(url)}, {"skip_ssl_verify", FlatValue::Bool(true)}},
                nullptr},
       }) {
    if (c.env_ca) setenv("INFLUXDB_CA_CERTIFICATE", c.env_ca, 1);
    Result<schema::Meta> meta = ConfigureProvider(c.settings);
    unsetenv("INFLUXDB_CA_CERTIFICATE");
    ASSERT_TRUE(meta.ok()) << c.label << ": " << meta.status().message();
    ASSERT_TRUE(Exec(ClientOf(*meta), "CREATE DATABASE \"over_tls\"").ok()) << c.label;
    auto dbs = (*server)->FirstColumn("SHOW DATABASES");
    ASSERT_TRUE(dbs.ok()) << dbs.status().message();
    EXPECT_THAT(*dbs, ::testing::Contains("over_tls")) << c.label;
    ASSERT_TRUE((*server)->Query("DROP DATABASE \"over_tls\"").ok());
  }

  // Another authority's certificate is no trust in this one.
  PrivateAuthority stranger;
  ASSERT_TRUE(stranger.ok());
  Result<schema::Meta> wrong =
      ConfigureProvider({{"url", Text(url)}, {"ca_certificate", Text(stranger.ca_pem())}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.status().message(), HasSubstr("error pinging server: "));
}

TEST(TlsTrustTest, ClientCertificateForAServerThatRequiresOne) {
  PrivateAuthority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the certificates";
  testing::TlsFiles files = authority.server();
  files.client_ca_path = authority.ca_path();
  testing::RecordingHttpServer server(files);
  const FlatValue::Map trusting = {{"url", Text(server.base_url())},
                                    {"ca_certificate", Text(authority.ca_pem())}};

  Result<schema::Meta> anonymous = ConfigureProvider(trusting);
  ASSERT_FALSE(anonymous.ok());
  EXPECT_THAT(anonymous.status().message(), HasSubstr("error pinging server: "));
  EXPECT_TRUE(server.Requests().empty());

  FlatValue::Map identified = trusting;
  identified["client_certificate"] = Text(ReadWholeFile(authority.client().certificate_path));
  identified["client_key"] = Text(ReadWholeFile(authority.client().private_key_path));
  Result<schema::Meta> meta = ConfigureProvider(identified);
  ASSERT_TRUE(meta.ok()) << meta.status().message();
  EXPECT_TRUE(Exec(ClientOf(*meta), "SHOW DATABASES").ok());
  EXPECT_EQ(server.Requests().size(), 2u);  // the ping and the statement

  // From the environment, as a host's operator would give them.
  setenv("INFLUXDB_CLIENT_CERTIFICATE", AsText(identified["client_certificate"]).c_str(), 1);
  setenv("INFLUXDB_CLIENT_KEY", AsText(identified["client_key"]).c_str(), 1);
  Result<schema::Meta> from_env = ConfigureProvider(trusting);
  unsetenv("INFLUXDB_CLIENT_CERTIFICATE");
  unsetenv("INFLUXDB_CLIENT_KEY");
  EXPECT_TRUE(from_env.ok()) << from_env.status().message();
}

TEST(TlsTrustTest, BadPemIsAConfigureErrorBeforeAnyRequest) {
  PrivateAuthority authority;
  ASSERT_TRUE(authority.ok()) << "openssl could not make the certificates";
  testing::RecordingHttpServer server;
  Result<schema::Meta> meta = ConfigureProvider(
      {{"url", Text(server.base_url())},
       {"client_certificate", Text(ReadWholeFile(authority.client().certificate_path))},
       {"client_key",
        Text("-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWtleQ==\n-----END PRIVATE KEY-----\n")}});
  ASSERT_FALSE(meta.ok());
  EXPECT_THAT(meta.status().message(),
              HasSubstr("invalid TLS settings: client_key: not a readable private key"));
  EXPECT_THAT(meta.status().message(), ::testing::Not(HasSubstr("c2VjcmV0")));
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace zv::influxdb
