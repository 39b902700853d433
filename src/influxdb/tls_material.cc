#include "influxdb/tls_material.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

namespace zv::influxdb {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

BioPtr ReadOnlyBio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// OpenSSL's reason for the last failure, a fixed text of the library's own
// (never the data it read), and the error queue emptied.
std::string LastReason() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "unreadable";
}

bool OnlyWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What is left unread in `bio` holds nothing but white space.
bool RestIsEmpty(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length <= 0 || OnlyWhiteSpace(std::string_view(data, static_cast<size_t>(length)));
}

// Refuses to decrypt: an encrypted key cannot be used without a passphrase,
// which the provider has no setting for.
int NoPassphrase(char*, int, int, void*) { return -1; }

constexpr std::string_view kPemHint =
    " (the setting takes the PEM text itself, starting with \"-----BEGIN\", not a file name)";

Result<std::vector<X509Ptr>> ReadCertificates(std::string_view setting, std::string_view text) {
  if (text.find("-----BEGIN") == std::string_view::npos) {
    return Status::Error(std::string(setting) + ": no PEM block found" + std::string(kPemHint));
  }
  // A certificate setting is not secret and may be shown; a key pasted
  // into one by mistake is refused before anything shows it.
  if (text.find("PRIVATE KEY") != std::string_view::npos) {
    return Status::Error(std::string(setting) +
                         ": holds a private key; it takes certificates only (the key goes "
                         "into client_key)");
  }
  BioPtr bio = ReadOnlyBio(text);
  if (!bio) return Status::Error(std::string(setting) + ": out of memory");
  std::vector<X509Ptr> certificates;
  ERR_clear_error();
  while (!RestIsEmpty(bio.get())) {
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
    if (!certificate) {
      return Status::Error(std::string(setting) + ": PEM block " +
                           std::to_string(certificates.size() + 1) +
                           " is not a readable certificate (" + LastReason() + ")");
    }
    certificates.push_back(std::move(certificate));
  }
  return certificates;
}

Result<KeyPtr> ReadKey(std::string_view text) {
  constexpr std::string_view kSetting = "client_key";
  if (text.find("-----BEGIN") == std::string_view::npos) {
    return Status::Error(std::string(kSetting) + ": no PEM block found" + std::string(kPemHint));
  }
  if (text.find("ENCRYPTED") != std::string_view::npos) {
    return Status::Error(std::string(kSetting) +
                         ": the key is encrypted; give it without a passphrase");
  }
  BioPtr bio = ReadOnlyBio(text);
  if (!bio) return Status::Error(std::string(kSetting) + ": out of memory");
  ERR_clear_error();
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    return Status::Error(std::string(kSetting) + ": not a readable private key (" + LastReason() +
                         ")");
  }
  if (!RestIsEmpty(bio.get())) {
    return Status::Error(std::string(kSetting) + ": holds more than one private key");
  }
  return key;
}

}  // namespace

Status CheckTlsMaterial(const TlsMaterial& material) {
  if (!material.ca_certificates.empty()) {
    ZV_RETURN_IF_ERROR(ReadCertificates("ca_certificate", material.ca_certificates).status());
  }
  if (material.client_certificate.empty() != material.client_key.empty()) {
    return Status::Error(
        "client_certificate and client_key go together: give both or neither");
  }
  if (material.client_certificate.empty()) return Status::Ok();
  ZV_ASSIGN_OR_RETURN(std::vector<X509Ptr> chain,
                      ReadCertificates("client_certificate", material.client_certificate));
  ZV_ASSIGN_OR_RETURN(KeyPtr key, ReadKey(material.client_key));
  // The first certificate is the client's own; the rest is its chain.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return Status::Error("client_key does not belong to the first certificate of "
                         "client_certificate");
  }
  return Status::Ok();
}

}  // namespace zv::influxdb
