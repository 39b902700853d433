// PrivateAuthority: a certificate authority of the tests' own, in a
// temporary directory, made with the openssl command: its certificate, a
// server certificate for 127.0.0.1 and a client certificate, each with its
// key, all PEM files valid for a day. It stands for the private authority
// of a company network, which no system trust store knows.
#ifndef ZV_TESTS_SUPPORT_PRIVATE_AUTHORITY_H_
#define ZV_TESTS_SUPPORT_PRIVATE_AUTHORITY_H_

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/recording_http_server.h"

namespace zv::testing {

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PrivateAuthority {
 public:
  PrivateAuthority() {
    char pattern[] = "/tmp/zv-ca-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ok_ = Run("openssl req -x509 " + key + " -days 1 -subj /CN=zv-test-authority"
              " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
              " -keyout ca.key -out ca.pem") &&
          Issue("server", 2, "/CN=127.0.0.1",
                "subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth") &&
          Issue("client", 3, "/CN=zv-test-client", "extendedKeyUsage=clientAuth");
  }
  ~PrivateAuthority() {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  PrivateAuthority(const PrivateAuthority&) = delete;
  PrivateAuthority& operator=(const PrivateAuthority&) = delete;

  bool ok() const { return ok_; }
  std::string ca_path() const { return dir_ + "/ca.pem"; }
  std::string ca_pem() const { return ReadWholeFile(ca_path()); }
  // The server certificate and key, for a server on 127.0.0.1.
  TlsFiles server() const { return {dir_ + "/server.pem", dir_ + "/server.key"}; }
  // The client certificate and key, issued for client authentication.
  TlsFiles client() const { return {dir_ + "/client.pem", dir_ + "/client.key"}; }

 private:
  bool Run(const std::string& command) const {
    return std::system(("cd " + dir_ + " && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  // <name>.pem and <name>.key, signed by the authority with `extensions`
  // (lines separated by "\n").
  bool Issue(const std::string& name, int serial, const std::string& subject,
             const std::string& extensions) const {
    return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj " +
               subject + " -keyout " + name + ".key -out " + name + ".csr") &&
           Run("printf '" + extensions + "\\n' > " + name + ".ext") &&
           Run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial " +
               std::to_string(serial) + " -days 1 -extfile " + name + ".ext -out " + name +
               ".pem");
  }

  std::string dir_;
  bool ok_ = false;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_PRIVATE_AUTHORITY_H_
