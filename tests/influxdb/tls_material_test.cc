// The check of the PEM texts a connection trusts and presents: what it
// accepts, what it refuses and that no refusal quotes the texts.
#include "influxdb/tls_material.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/private_authority.h"

namespace zv::influxdb {
namespace {

using zv::testing::PrivateAuthority;
using zv::testing::ReadWholeFile;

// Every run of 8 characters of the PEM bodies in `texts`, as a secret would
// show if a message quoted any part of it.
std::vector<std::string> Fragments(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? end : end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      if (line.rfind("-----", 0) == 0) continue;
      for (size_t i = 0; i + 8 <= line.size(); i += 4) out.push_back(line.substr(i, 8));
    }
  }
  return out;
}

class TlsMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(authority_.ok()) << "openssl could not make the certificates";
  }

  PrivateAuthority authority_;
  const std::string ca = authority_.ca_pem();
  const std::string certificate = ReadWholeFile(authority_.client().certificate_path);
  const std::string key = ReadWholeFile(authority_.client().private_key_path);
};

TEST_F(TlsMaterialTest, AcceptsAuthoritiesAndAMatchingIdentity) {
  for (const TlsMaterial& ok : {TlsMaterial{},
                                TlsMaterial{ca, "", ""},
                                TlsMaterial{"\n" + ca + "\r\n" + ca + "\n\n", "", ""},
                                TlsMaterial{"", certificate, key},
                                TlsMaterial{ca, certificate + ca, key}}) {
    Status s = CheckTlsMaterial(ok);
    EXPECT_TRUE(s.ok()) << s.message();
  }
}

TEST_F(TlsMaterialTest, RefusesBadTextsNamingTheSettingWithoutQuotingThem) {
  const std::string other_key = ReadWholeFile(authority_.server().private_key_path);
  // A key whose base64 body is damaged in the middle.
  std::string damaged_key = key;
  damaged_key[damaged_key.size() / 2] = '*';
  const std::string encrypted =
      "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIHjMF4GCSqGSIb3DQEFDTBRMDAGCSqGSIb3\n"
      "-----END ENCRYPTED PRIVATE KEY-----\n";
  struct Case {
    TlsMaterial material;
    std::string message;
  };
  for (const Case& c : {
           Case{{"/etc/ssl/certs/ca.pem", "", ""}, "ca_certificate: no PEM block found"},
           Case{{ca.substr(0, ca.size() / 2), "", ""}, "ca_certificate: PEM block 1 is not"},
           Case{{ca + "trailing words", "", ""}, "ca_certificate: PEM block 2 is not"},
           Case{{key, "", ""}, "ca_certificate: holds a private key"},
           Case{{"", certificate + key, key}, "client_certificate: holds a private key"},
           Case{{"", certificate, ""}, "client_certificate and client_key go together"},
           Case{{"", "", key}, "client_certificate and client_key go together"},
           Case{{"", certificate, certificate}, "client_key: not a readable private key"},
           Case{{"", certificate, damaged_key}, "client_key: not a readable private key"},
           Case{{"", certificate, key + key}, "client_key: holds more than one private key"},
           Case{{"", certificate, encrypted}, "client_key: the key is encrypted"},
           Case{{"", certificate, "secret-but-no-pem"}, "client_key: no PEM block found"},
           Case{{"", certificate, other_key}, "client_key does not belong to"},
       }) {
    Status s = CheckTlsMaterial(c.material);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.message().rfind(c.message, 0), 0u) << s.message();
    EXPECT_EQ(s.message().find("secret-but-no-pem"), std::string::npos) << s.message();
    for (const std::string& fragment :
         Fragments({c.material.client_key, c.material.ca_certificates, encrypted})) {
      ASSERT_EQ(s.message().find(fragment), std::string::npos) << s.message();
    }
  }
}

}  // namespace
}  // namespace zv::influxdb
