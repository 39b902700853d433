// The plugin server's parts in process: negotiation, listener, certificates.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <regex>

#include "pellix/listener.h"
#include "pellix/negotiate.h"
#include "pellix/tls.h"
#include "support/plugin_binary.h"

namespace zv::pellix {
namespace {

class FakeGRPC : public GRPCPlugin {
 public:
  Status GRPCServer(GRPCBroker*, grpc::ServerBuilder*) override { return Status::Ok(); }
};
class FakeLegacy : public Plugin {
 public:
  Result<std::shared_ptr<RPCObject>> Server(MuxBroker*) override {
    return Status::Error("unused");
  }
};

ServeConfig ProgramConfig() {
  ServeConfig c;
  c.versioned_plugins[4] = {{"provider", std::make_shared<FakeLegacy>()},
                            {"provisioner", std::make_shared<FakeLegacy>()}};
  c.versioned_plugins[5] = {{"provider", std::make_shared<FakeGRPC>()}};
  c.grpc_server = DefaultGRPCServer;
  return c;
}

TEST(Negotiate, Table) {
  struct Case {
    const char* client;
    int version;
    const char* protocol;
    std::vector<std::string> invalid;
  };
  const Case cases[] = {
      {"5,4", 5, "grpc", {}},
      {"4,5", 5, "grpc", {}},
      {"3", 4, "netrpc", {}},
      {"", 4, "netrpc", {}},
      {"4", 4, "netrpc", {}},
      {"x,5", 5, "grpc", {"server sent invalid plugin version \"x\""}},
      {" 5,+5,", 5, "grpc",
       {"server sent invalid plugin version \" 5\"", "server sent invalid plugin version \"\""}},
      {"6", 4, "netrpc", {}},
  };
  ServeConfig config = ProgramConfig();
  for (const Case& c : cases) {
    Negotiated n = NegotiateVersion(c.client, config);
    EXPECT_EQ(n.version, c.version) << c.client;
    EXPECT_EQ(n.protocol, c.protocol) << c.client;
    EXPECT_EQ(n.invalid_pieces, c.invalid) << c.client;
    EXPECT_EQ(n.plugins.size(), c.version == 5 ? 1u : 2u) << c.client;
  }
}

TEST(Negotiate, WithoutGRPCFactoryEverythingIsNetRPC) {
  ServeConfig config = ProgramConfig();
  config.grpc_server = nullptr;
  Negotiated n = NegotiateVersion("5", config);
  EXPECT_EQ(n.version, 5);
  EXPECT_EQ(n.protocol, "netrpc");
}

TEST(Negotiate, SinglePluginSetReplacesTheDefaultVersion) {
  ServeConfig config = ProgramConfig();
  config.plugins = PluginSet{{"only", std::make_shared<FakeLegacy>()}};
  Negotiated n = NegotiateVersion("4", config);
  EXPECT_EQ(n.version, 4);
  ASSERT_EQ(n.plugins.size(), 1u);
  EXPECT_EQ(n.plugins.begin()->first, "only");
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  zv::testing::ScratchDir scratch_;
  std::optional<std::string> saved_;
};

TEST_F(ListenerTest, ListensPrivatelyInTMPDIRAndRemovesItsFile) {
  mode_t old = umask(0);  // the socket must be private whatever the mask
  Result<std::unique_ptr<Listener>> l = Listener::Listen();
  umask(old);
  ASSERT_TRUE(l.ok()) << l.status().message();
  const std::string path = (*l)->path();
  EXPECT_TRUE(std::regex_match(path, std::regex(scratch_.path() + "/plugin[0-9]{9}")));
  EXPECT_TRUE(CheckOwnerOnlySocket(path).ok());
  EXPECT_TRUE((*l)->Close().ok());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_TRUE((*l)->Close().ok());  // a second close does nothing
  EXPECT_FALSE((*l)->Accept().ok());
}

TEST_F(ListenerTest, RefusesAPathTooLongForASocket) {
  std::string deep = scratch_.path() + "/" + std::string(100, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(deep));
  setenv("TMPDIR", deep.c_str(), 1);
  Result<std::unique_ptr<Listener>> l = Listener::Reserve();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.status().message().rfind("socket path too long: ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(deep));  // the probe file is gone
}

TEST_F(ListenerTest, EmptyTMPDIRMeansTmp) {
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST_F(ListenerTest, RefusesASocketOthersCanOpen) {
  Result<std::unique_ptr<Listener>> l = Listener::Listen();
  ASSERT_TRUE(l.ok());
  chmod((*l)->path().c_str(), 0777);
  EXPECT_FALSE(CheckOwnerOnlySocket((*l)->path()).ok());
  EXPECT_FALSE(CheckOwnerOnlySocket(scratch_.path()).ok());  // not a socket
}

TEST(Certificate, FieldsAsTheHostExpects) {
  Result<Certificate> c = GenerateCertificate("localhost");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_NE(c->cert_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_NE(c->key_pem.find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
  EXPECT_TRUE(CheckKeyPair(c->cert_pem, c->key_pem).ok());

  const unsigned char* p = reinterpret_cast<const unsigned char*>(c->der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->der.size()));
  ASSERT_NE(x, nullptr);
  EVP_PKEY* key = X509_get0_pubkey(x);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 521);
  EXPECT_STREQ(OBJ_nid2sn(EVP_PKEY_get_base_id(key)), "id-ecPublicKey");
  EXPECT_EQ(X509_verify(x, key), 1);  // self-signed by the key it carries
  char buf[256];
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_organizationName, buf, sizeof buf);
  EXPECT_STREQ(buf, "Quellan");
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, buf, sizeof buf);
  EXPECT_STREQ(buf, "localhost");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(x), 1);
  EXPECT_EQ(X509_get_key_usage(x), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT |
                                                         KU_KEY_AGREEMENT | KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(x), static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  int days = 0, secs = 0;
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x));
  EXPECT_EQ(static_cast<long>(days) * 86400 + secs, 262980L * 3600 + 30);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  X509_free(x);
}

TEST(Certificate, PoolAndKeyPairChecks) {
  Result<Certificate> a = GenerateCertificate("localhost");
  Result<Certificate> b = GenerateCertificate("localhost");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(ParseCertificatePool(a->cert_pem + b->cert_pem).count, 2);
  EXPECT_EQ(ParseCertificatePool("garbage").count, 0);
  EXPECT_EQ(ParseCertificatePool("").count, 0);
  EXPECT_FALSE(CheckKeyPair(a->cert_pem, b->key_pem).ok());
  Result<TLSConfig> empty_pool = MakeTLSConfig(*a, CertificatePool{});
  ASSERT_TRUE(empty_pool.ok());
  EXPECT_FALSE(empty_pool->client_ca_pem.empty());
  EXPECT_EQ(empty_pool->client_ca_pem.find(a->cert_pem), std::string::npos);
}

TEST(Base64, NoPaddingRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {std::string("\xff\x00\x10", 3), "/wAQ"}};
  for (const auto& [raw, encoded] : cases) {
    EXPECT_EQ(Base64NoPad(raw), encoded);
    Result<std::string> back = DecodeBase64NoPad(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(*back, raw);
  }
  EXPECT_FALSE(DecodeBase64NoPad("Z").ok());
  EXPECT_FALSE(DecodeBase64NoPad("Z!8").ok());
}

}  // namespace
}  // namespace zv::pellix
