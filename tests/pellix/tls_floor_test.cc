// The plugin's TLS server refuses protocol versions below TLS 1.2, seen
// from a plain OpenSSL client on the plugin's socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstring>

#include "support/plugin_binary.h"
#include "zvhost/plugin_launcher.h"

namespace zv::zvhost {
namespace {

int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when a TLS connection limited to `version`, presenting `own`, is
// accepted: the handshake completes and the server's first HTTP/2 bytes
// arrive (under TLS 1.3 a refused client certificate shows only then).
bool HandshakeAt(const std::string& path, int version, const pellix::Certificate& own) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Let this client offer old versions at all; the server must refuse them.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, version);
  SSL_CTX_set_max_proto_version(ctx, version);
  BIO* cert_bio = BIO_new_mem_buf(own.cert_pem.data(), static_cast<int>(own.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(own.key_pem.data(), static_cast<int>(own.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx, kH2, sizeof kH2);
  int fd = ConnectUnix(path);
  bool ok = false;
  if (fd >= 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    timeval five_seconds{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five_seconds, sizeof five_seconds);
    char buf[64];
    ok = SSL_connect(ssl) == 1 && SSL_read(ssl, buf, sizeof buf) > 0;
    if (!ok && std::getenv("ZV_TLS_DEBUG")) ERR_print_errors_fp(stderr);
    SSL_free(ssl);
    close(fd);
  }
  ERR_clear_error();
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  SSL_CTX_free(ctx);
  return ok;
}

// The client certificate is on P-256: gRPC's server offers only that group
// under TLS 1.2 and so refuses P-521 client certificates there (TLS 1.3,
// which gRPC clients and the host negotiate, has no such limit).
TEST(TLSFloor, RefusesVersionsBelowTLS12) {
  // A refused handshake closes the socket under the client's writes.
  signal(SIGPIPE, SIG_IGN);
  Result<pellix::Certificate> own = pellix::GenerateCertificate("localhost", "P-256");
  ASSERT_TRUE(own.ok());
  zv::testing::ScratchDir scratch;
  LaunchOptions o;
  o.executable = zv::testing::PluginBinary();
  o.auto_mtls = true;
  o.announced_client_cert = own->cert_pem;
  o.connect = false;
  // Unconnected, the launcher cannot ask the plugin to shut down; nothing
  // here depends on how it ends, so it is killed without waiting.
  o.shutdown_grace = std::chrono::milliseconds(0);
  o.extra_env = {{"TMPDIR", scratch.path()}};
  auto plugin = PluginProcess::Start(o);
  ASSERT_TRUE(plugin.ok()) << plugin.status().message();
  const std::string& path = (*plugin)->handshake().address;
  EXPECT_FALSE(HandshakeAt(path, TLS1_VERSION, *own));
  EXPECT_FALSE(HandshakeAt(path, TLS1_1_VERSION, *own));
  EXPECT_TRUE(HandshakeAt(path, TLS1_2_VERSION, *own));
  EXPECT_TRUE(HandshakeAt(path, TLS1_3_VERSION, *own));
  // A certificate outside the pool fails at every version.
  EXPECT_FALSE(HandshakeAt(path, TLS1_3_VERSION, (*plugin)->client_certificate()));
}

}  // namespace
}  // namespace zv::zvhost
