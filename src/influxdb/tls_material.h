// TlsMaterial: the PEM texts a connection trusts and presents, and their
// check before any of them reaches the TLS library.
//
// The certificate authorities replace the system's trusted roots when given;
// the client certificate and its key are presented to a server (or a proxy
// in front of it) that asks for one. CheckTlsMaterial reads every text with
// OpenSSL so that a mistake is reported when the provider is configured,
// not as an obscure handshake failure on the first request.
//
// Secrets: no message ever quotes any part of the texts (the key's above
// all); messages name the setting and OpenSSL's reason only.
//
// TlsMaterial is a plain value; CheckTlsMaterial keeps no state and may run
// on several threads at once (OpenSSL's error queue is per thread).
#ifndef ZV_INFLUXDB_TLS_MATERIAL_H_
#define ZV_INFLUXDB_TLS_MATERIAL_H_

#include <string>

#include "base/status.h"

namespace zv::influxdb {

struct TlsMaterial {
  std::string ca_certificates;     // PEM certificates; empty: the system's roots
  std::string client_certificate;  // PEM certificate (chain); empty: none
  std::string client_key;          // PEM private key, unencrypted; empty: none

  bool has_client_identity() const { return !client_certificate.empty(); }
};

// Fails with a message naming the setting ("ca_certificate",
// "client_certificate", "client_key") when a text holds no PEM block of the
// kind expected, a block does not decode, text other than PEM blocks is
// present, only one of certificate and key is given, or the key does not
// belong to the certificate.
Status CheckTlsMaterial(const TlsMaterial& material);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_TLS_MATERIAL_H_
