// Automatic mutual TLS: the generated self-signed certificate, the pool of
// trusted client certificates, and the gRPC credentials built from them.
#ifndef ZV_PELLIX_TLS_H_
#define ZV_PELLIX_TLS_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace grpc {
class ChannelCredentials;
class ServerCredentials;
}  // namespace grpc

namespace zv::pellix {

// A key pair and its self-signed certificate.
struct Certificate {
  std::string cert_pem;  // block type "CERTIFICATE"
  std::string key_pem;   // SEC 1 form, block type "EC PRIVATE KEY"
  std::string der;       // the certificate's DER bytes
};

// Generates an ECDSA key on `curve` (P-521 unless told otherwise) and a
// self-signed certificate for `host`:
// random 128-bit serial, subject CN = `host`, O = "Quellan", one DNS
// subject alternative name `host`, valid from now - 30 s for 262,980 hours,
// key usage digital signature, key encipherment, key agreement and
// certificate signing, extended key usage client then server
// authentication, CA = true.
Result<Certificate> GenerateCertificate(std::string_view host,
                                        const char* curve = "P-521");

// Checks that `cert_pem` and `key_pem` load back as a matching pair.
Status CheckKeyPair(const std::string& cert_pem, const std::string& key_pem);

// The server side of a TLS set-up: one certificate, and client certificates
// required and verified against `client_ca_pem`, TLS 1.2 at least.
struct TLSConfig {
  Certificate server;
  // The trusted client certificates, PEM, one after another. Never empty:
  // an empty pool is represented by a throwaway certificate whose key is
  // gone, so that no client certificate verifies.
  std::string client_ca_pem;
};

// Parses every PEM certificate in `pem` and returns them re-encoded, one
// after another, with their count.
struct CertificatePool {
  std::string pem;
  int count = 0;
};
CertificatePool ParseCertificatePool(std::string_view pem);

// Builds the TLS configuration around `server`, trusting `pool`.
Result<TLSConfig> MakeTLSConfig(Certificate server, const CertificatePool& pool);

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TLSConfig& tls);

// Client credentials presenting `own` and trusting exactly `trusted_pem`.
std::shared_ptr<grpc::ChannelCredentials> ClientCredentials(
    const Certificate& own, const std::string& trusted_pem);

// Base64 with the standard alphabet and without "=" padding, and back.
std::string Base64NoPad(std::string_view bytes);
Result<std::string> DecodeBase64NoPad(std::string_view text);

// The PEM form of a DER certificate.
Result<std::string> CertificateDERToPEM(std::string_view der);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_TLS_H_
