/*
 * Makes self-signed certificates for mutual TLS with OpenSSL and converts certificates to gRPC
 * credentials, PEM, DER and unpadded base64. GenerateCertificate drives the small setters, each of
 * which fills one part of the certificate, then signs and exports the result. MakeTLSConfig joins
 * such a certificate with a parsed pool, and ServerCredentials hands both to gRPC. Failed OpenSSL
 * calls mostly come back as a Status with text from OpenSSL's error queue. No state is kept here
 * between calls.
 */
#include "pellix/tls.h"

#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zv::pellix {
namespace {

// Backdates the start of validity, so that a peer whose clock runs up to 30 seconds behind still
// accepts a new certificate.
constexpr long kClockSkewSeconds = 30;
constexpr long kValidityHours = 262980;  // 30 years of 365.25 days

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// Reports the oldest queued error, then empties the queue, so that what is left in it cannot be
// blamed on a later call in the same thread.
Status OpenSSLError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Status::Error(what + ": " + buf);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

Status AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as issuer and subject alike because it is self-signed. The value
  // "hash" reads the public key through this context, so the key must be set first.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return OpenSSLError("certificate extension");
  // X509_add_ext stores a copy at the end of the list (-1), so the extension made here is freed
  // whether or not it was added.
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok ? Status::Ok() : OpenSSLError("certificate extension");
}

Status SetRandomSerial(X509* cert) {
  Bignum serial(BN_new());
  if (!serial || !BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)))
    return OpenSSLError("serial number");
  return Status::Ok();
}

Status SetSubject(X509* cert, std::string_view host) {
  X509_NAME* name = X509_get_subject_name(cert);
  // The copy supplies a terminating NUL, which a string_view need not have; the length of -1 below
  // makes OpenSSL measure the text itself.
  std::string cn(host);
  auto add = [name](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(
        name, field, MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  };
  if (!add("O", "Quellan") || !add("CN", cn) ||
      !X509_set_issuer_name(cert, name))
    return OpenSSLError("certificate subject");
  return Status::Ok();
}

Status SetValidity(X509* cert) {
  // 262980 hours are 946728000 seconds, passed on as 10957 days and 43200 seconds. Both ends are
  // counted from the current time, so the backdated start does not shift the end.
  constexpr long kSeconds = kValidityHours * 3600;
  if (!X509_gmtime_adj(X509_getm_notBefore(cert), -kClockSkewSeconds) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert), kSeconds / 86400,
                        kSeconds % 86400, nullptr))
    return OpenSSLError("certificate validity");
  return Status::Ok();
}

// Sets the certificate's subject public key to `key`'s encoded point on its
// named curve. X509_set_pubkey writes the same fields, but by encoding the
// key and decoding the result again through OpenSSL's provider machinery,
// which costs more than making the key itself.
Status SetPublicKey(X509* cert, EVP_PKEY* key) {
  unsigned char point[256];  // 133 bytes for P-521, the largest curve
  size_t point_size = 0;
  char group[80];
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                       sizeof point, &point_size) ||
      !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                      nullptr))
    return OpenSSLError("certificate key");
  // The group name may be one of OpenSSL's own, such as secp521r1, or a NIST name, such as P-521,
  // which the second lookup covers.
  int curve = OBJ_txt2nid(group);
  if (curve == NID_undef) curve = EC_curve_nist2nid(group);
  // X509_PUBKEY_set0_param takes over the buffer it is given, so it needs a heap copy and not the
  // array on the stack.
  void* owned = OPENSSL_memdup(point, point_size);
  if (curve == NID_undef || owned == nullptr ||
      !X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                              V_ASN1_OBJECT, OBJ_nid2obj(curve),
                              static_cast<unsigned char*>(owned), static_cast<int>(point_size))) {
    // Ownership passes only on success, so the copy still belongs to this function here. Freeing
    // null does nothing when the copy itself failed.
    OPENSSL_free(owned);
    return OpenSSLError("certificate key");
  }
  return Status::Ok();
}

Result<std::string> CertPEM(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return OpenSSLError("certificate PEM");
  return BioText(bio.get());
}

// The SEC 1 ("EC PRIVATE KEY") PEM form of `key`.
Result<std::string> KeyPEM(EVP_PKEY* key) {
  // "type-specific" selects the EC key's own structure; PKCS#8 would come out under a different
  // block type.
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(
      key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
  if (ctx == nullptr) return OpenSSLError("key encoder");
  Bio bio(BIO_new(BIO_s_mem()));
  int ok = bio && OSSL_ENCODER_to_bio(ctx, bio.get());
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return OpenSSLError("key PEM");
  return BioText(bio.get());
}

Result<std::string> CertDER(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  if (n <= 0) return OpenSSLError("certificate DER");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

// The order of the steps matters: the public key goes in before the subject key identifier is
// hashed from it, and the signature comes last because it covers the fields set before it. An
// unknown curve name fails at key generation.
Result<Certificate> GenerateCertificate(std::string_view host, const char* curve) {
  PKey key(EVP_EC_gen(curve));
  if (!key) return OpenSSLError("generate key");
  Cert cert(X509_new());
  // Version numbers count from zero, so 2 means X.509 v3, the version that extensions require.
  if (!cert || !X509_set_version(cert.get(), 2)) return OpenSSLError("certificate");
  ZV_RETURN_IF_ERROR(SetRandomSerial(cert.get()));
  ZV_RETURN_IF_ERROR(SetSubject(cert.get(), host));
  ZV_RETURN_IF_ERROR(SetValidity(cert.get()));
  ZV_RETURN_IF_ERROR(SetPublicKey(cert.get(), key.get()));
  std::string san = "DNS:" + std::string(host);
  ZV_RETURN_IF_ERROR(AddExtension(
      cert.get(), NID_key_usage,
      "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"));
  ZV_RETURN_IF_ERROR(AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth"));
  ZV_RETURN_IF_ERROR(AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE"));
  ZV_RETURN_IF_ERROR(AddExtension(cert.get(), NID_subject_key_identifier, "hash"));
  ZV_RETURN_IF_ERROR(AddExtension(cert.get(), NID_subject_alt_name, san.c_str()));
  if (!X509_sign(cert.get(), key.get(), EVP_sha512())) return OpenSSLError("sign certificate");

  Certificate out;
  ZV_ASSIGN_OR_RETURN(out.cert_pem, CertPEM(cert.get()));
  ZV_ASSIGN_OR_RETURN(out.key_pem, KeyPEM(key.get()));
  ZV_ASSIGN_OR_RETURN(out.der, CertDER(cert.get()));
  return out;
}

Status CheckKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  Bio cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  PKey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return OpenSSLError("load key pair");
  if (X509_check_private_key(cert.get(), key.get()) != 1)
    return OpenSSLError("private key does not match certificate");
  return Status::Ok();
}

// Re-encoding drops text that stands between the blocks, so the pool holds certificates alone.
// Input without a certificate gives an empty pool with count 0, not an error; MakeTLSConfig
// handles that case.
CertificatePool ParseCertificatePool(std::string_view pem) {
  CertificatePool pool;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  for (;;) {
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    Result<std::string> text = CertPEM(cert.get());
    if (!text.ok()) break;
    pool.pem += *text;
    ++pool.count;
  }
  ERR_clear_error();  // the end of the input reads as an error
  return pool;
}

Result<TLSConfig> MakeTLSConfig(Certificate server, const CertificatePool& pool) {
  TLSConfig tls;
  tls.server = std::move(server);
  if (pool.count > 0) {
    tls.client_ca_pem = pool.pem;
  } else {
    // An empty root set would leave trust to gRPC's defaults. Trust instead
    // a certificate whose key is dropped here: nothing can chain to it, so
    // every client certificate is refused.
    ZV_ASSIGN_OR_RETURN(Certificate unusable, GenerateCertificate("untrusted.invalid"));
    tls.client_ca_pem = unusable.cert_pem;
  }
  return tls;
}

std::shared_ptr<grpc::ServerCredentials> ServerCredentials(const TLSConfig& tls) {
  // gRPC's TLS server credentials give what is needed: one certificate,
  // client certificates required and verified against exactly our pool, and
  // TLS 1.2 as the lowest version (gRPC's floor; it offers no lower).
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = tls.client_ca_pem;
  options.pem_key_cert_pairs.push_back({tls.server.key_pem, tls.server.cert_pem});
  return grpc::SslServerCredentials(options);
}

// `trusted_pem` must not be empty, since gRPC takes empty roots as a request for its default ones.
std::shared_ptr<grpc::ChannelCredentials> ClientCredentials(
    const Certificate& own, const std::string& trusted_pem) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = trusted_pem;
  options.pem_private_key = own.key_pem;
  options.pem_cert_chain = own.cert_pem;
  return grpc::SslCredentials(options);
}

std::string Base64NoPad(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. One byte needs 4 * 1 + 1 = 5; the call returns 4, and stripping two
  // "=" leaves 2 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

Result<std::string> DecodeBase64NoPad(std::string_view text) {
  // Whole bytes cannot leave a remainder of one character: one byte takes two characters and two
  // bytes take three.
  if (text.size() % 4 == 1) return Status::Error("illegal base64 data: bad length");
  std::string padded(text);
  size_t pad = (4 - padded.size() % 4) % 4;
  padded.append(pad, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return Status::Error("illegal base64 data");
  // EVP_DecodeBlock counts padding as zero bytes, so the added ones are taken off here. For "QQ",
  // pad is 2, three bytes are decoded, and one, "A", remains.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<std::string> CertificateDERToPEM(std::string_view der) {
  // d2i_X509 moves the pointer it is given past what it has read, hence a local one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return OpenSSLError("parse certificate");
  return CertPEM(cert.get());
}

}  // namespace zv::pellix
