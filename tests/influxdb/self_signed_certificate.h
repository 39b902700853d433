// A self-signed certificate for 127.0.0.1 in a temporary directory, made
// with the openssl command, for HTTPS test endpoints.
#ifndef ZV_TESTS_INFLUXDB_SELF_SIGNED_CERTIFICATE_H_
#define ZV_TESTS_INFLUXDB_SELF_SIGNED_CERTIFICATE_H_

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "support/recording_http_server.h"

namespace zv::testing {

// Makes a private directory with mkdtemp, has openssl write a certificate and its unencrypted key
// there, and removes the directory on destruction. If either step fails, ok() stays false, so it
// has to be checked before files() is used.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate() {
    char pattern[] = "/tmp/zv-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    files_ = {dir_ + "/cert.pem", dir_ + "/key.pem"};
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        files_.private_key_path + " -out " + files_.certificate_path + " 2>/dev/null";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~SelfSignedCertificate() {
    // dir_ stays empty when mkdtemp fails, so rm runs only for a directory this object made.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  // A copy's destructor would remove the directory the original still uses.
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  bool ok() const { return ok_; }
  const TlsFiles& files() const { return files_; }

 private:
  std::string dir_;
  TlsFiles files_;
  bool ok_ = false;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_INFLUXDB_SELF_SIGNED_CERTIFICATE_H_
