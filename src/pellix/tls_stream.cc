/*
 * Runs TLS over a socket and offers it as a ByteStream. Both entry points build a context that
 * presents one certificate and trusts a given set; Start then makes the socket non-blocking,
 * attaches it to an SSL object and completes the handshake before it returns a stream. Handshake,
 * Read and Write share one pattern: try the OpenSSL call under the lock, wait in poll with the
 * lock released, and try again. The entry points take over the descriptor, also when they fail.
 */
#include "pellix/tls_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zv::pellix {
namespace {

Status TLSError(const std::string& what) {
  unsigned long code = ERR_get_error();
  std::string detail = "unknown error";
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    detail = buf;
  }
  ERR_clear_error();
  return Status::Error(what + ": " + detail);
}

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

Status UseCertificate(SSL_CTX* ctx, const Certificate& cert) {
  BIO* cert_bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  X509* x509 = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  bool ok = x509 && key && SSL_CTX_use_certificate(ctx, x509) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  X509_free(x509);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  return ok ? Status::Ok() : TLSError("load certificate");
}

// Trusts exactly the certificates in `pem`.
Status TrustOnly(SSL_CTX* ctx, const std::string& pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return TLSError("certificate store");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the input reads as an error
  // Done before the count is checked, so that the store belongs to the context on both paths and
  // is not leaked when nothing was trusted.
  SSL_CTX_set_cert_store(ctx, store);  // takes ownership
  if (count == 0) return Status::Error("no trusted certificate");
  return Status::Ok();
}

Result<Ctx> NewContext(const SSL_METHOD* method, const Certificate& own,
                       const std::string& trusted_pem) {
  Ctx ctx(SSL_CTX_new(method));
  if (!ctx) return TLSError("TLS context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  ZV_RETURN_IF_ERROR(UseCertificate(ctx.get(), own));
  ZV_RETURN_IF_ERROR(TrustOnly(ctx.get(), trusted_pem));
  // On a server, SSL_VERIFY_PEER alone would accept a client that sends no certificate; the second
  // flag refuses it. On a client that flag has no effect.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return ctx;
}

// A socket BIO that writes with MSG_NOSIGNAL: OpenSSL's own socket BIO
// uses write(), which raises SIGPIPE once the peer has gone, and that would
// end the process instead of failing the write.
int BioWrite(BIO* bio, const char* buf, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), buf, static_cast<size_t>(size),
                     MSG_NOSIGNAL);
  // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE; without it a full
  // socket buffer would look like a broken connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* buf, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t n = ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), buf, static_cast<size_t>(size), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

const BIO_METHOD* NoSignalSocketMethod() {
  static BIO_METHOD* method = [] {
    // Everything but reading and writing comes from the socket BIO.
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    const BIO_METHOD* base = BIO_s_socket();
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// Owns the descriptor and the SSL object. One lock covers reading, writing and closing, because an
// SSL object must not be used by two threads at once. No other thread may still be inside a method
// when the stream is destroyed.
class TLSStream : public ByteStream {
 public:
  TLSStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {
    // Without the pipe the stream still works: poll then watches the socket alone, and the socket
    // shutdown in Close is what wakes it.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~TLSStream() override {
    (void)Close();
    SSL_free(ssl_);
    ::close(fd_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  Status Handshake() {
    for (;;) {
      int rc, err;
      {
        std::lock_guard<std::mutex> lock(mu_);
        rc = SSL_do_handshake(ssl_);
        // SSL_get_error has to follow its call on the same thread and under the same lock, since
        // it reads state that another call would change.
        err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      }
      if (rc == 1) return Status::Ok();
      ZV_RETURN_IF_ERROR(WaitFor(err, "TLS handshake"));
    }
  }

  Result<size_t> Read(char* buf, size_t size) override {
    for (;;) {
      int rc, err;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return Status::OfKind(Status::Kind::kEndOfStream, "EOF");
        rc = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      }
      if (rc > 0) return static_cast<size_t>(rc);
      if (err == SSL_ERROR_ZERO_RETURN) return Status::OfKind(Status::Kind::kEndOfStream, "EOF");
      // A peer that closes the socket without TLS's closing message leaves a system error with an
      // empty queue; the reader gets this as the end of the stream too.
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        ERR_clear_error();
        return Status::OfKind(Status::Kind::kEndOfStream, "EOF");
      }
      ZV_RETURN_IF_ERROR(WaitFor(err, "TLS read"));
    }
  }

  // Returns success once all of `size` is written; 3 GiB takes at least three calls, as each is
  // capped at 1 GiB. After a wait OpenSSL expects the same buffer and length again, which holds
  // because both change only after progress. A size of 0 succeeds without touching the connection.
  Status Write(const char* buf, size_t size) override {
    while (size > 0) {
      int rc, err;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_) return Status::Error("TLS write: connection closed");
        rc = SSL_write(ssl_, buf, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      }
      if (rc > 0) {
        buf += rc;
        size -= static_cast<size_t>(rc);
        continue;
      }
      ZV_RETURN_IF_ERROR(WaitFor(err, "TLS write"));
    }
    return Status::Ok();
  }

  Status Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return Status::Ok();
    closed_ = true;
    SSL_shutdown(ssl_);  // best effort: the socket is non-blocking
    ERR_clear_error();
    ::shutdown(fd_, SHUT_RDWR);
    char byte = 1;
    // The byte is not read back, so the pipe stays readable and ends waits already running as well
    // as those begun later.
    if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
    return Status::Ok();
  }

 private:
  // Waits until the socket is ready for what OpenSSL asked for, or the
  // stream is closed.
  Status WaitFor(int ssl_error, const char* what) {
    // The direction comes from OpenSSL and not from the caller's operation: a read may have to
    // wait until the socket can be written, and a write until it can be read.
    short events;
    if (ssl_error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (ssl_error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else if ((ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_SSL) &&
               ERR_peek_error() == 0) {
      return Status::Error(std::string(what) + ": " +
                           (errno ? std::strerror(errno) : "connection closed"));
    } else if (ssl_error == SSL_ERROR_ZERO_RETURN) {
      return Status::Error(std::string(what) + ": connection closed");
    } else {
      return TLSError(what);
    }
    pollfd fds[2] = {{fd_, events, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::Error(std::string(what) + ": " + std::strerror(errno));
      break;
    }
    // Checked before the socket's own result, so closing wins when both are ready. A socket error
    // such as POLLHUP returns Ok here, and the repeated OpenSSL call then reports it.
    if (fds[1].revents != 0) return Status::Error(std::string(what) + ": connection closed");
    return Status::Ok();
  }

  const int fd_;
  SSL* const ssl_;
  int wake_[2] = {-1, -1};  // written once by Close to end waits
  std::mutex mu_;  // guards ssl_ (every OpenSSL call on it) and closed_
  bool closed_ = false;
};

Result<std::unique_ptr<ByteStream>> Start(int fd, SSL_CTX* ctx, bool server,
                                          const std::string& server_name) {
  // OpenSSL calls run with the stream's lock held, so on a blocking socket an idle Read would shut
  // out Write and Close.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    Status s = Status::Error(std::string("TLS socket: ") + std::strerror(errno));
    ::close(fd);
    return s;
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    ::close(fd);
    return TLSError("TLS connection");
  }
  BIO* bio = BIO_new(NoSignalSocketMethod());
  if (bio == nullptr) {
    SSL_free(ssl);
    ::close(fd);
    return TLSError("TLS socket");
  }
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  if (server) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
    // Sends the name in the handshake, and the next call makes verification require it in the
    // server's certificate; both have to be set before the handshake starts.
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
    SSL_set1_host(ssl, server_name.c_str());
  }
  auto stream = std::make_unique<TLSStream>(fd, ssl);
  // The stream owns the descriptor by now, so on failure its destructor closes it, unlike the
  // explicit closes above.
  ZV_RETURN_IF_ERROR(stream->Handshake());
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<ByteStream>> NewTLSServerStream(int fd, const TLSConfig& tls) {
  Result<Ctx> ctx = NewContext(TLS_server_method(), tls.server, tls.client_ca_pem);
  if (!ctx.ok()) {
    ::close(fd);
    return ctx.status();
  }
  // The context is freed on return while the stream lives on; this works because SSL_new took a
  // reference of its own.
  return Start(fd, ctx->get(), true, "");
}

Result<std::unique_ptr<ByteStream>> NewTLSClientStream(int fd, const Certificate& own,
                                                       const std::string& server_cert_pem,
                                                       const std::string& server_name) {
  Result<Ctx> ctx = NewContext(TLS_client_method(), own, server_cert_pem);
  if (!ctx.ok()) {
    ::close(fd);
    return ctx.status();
  }
  return Start(fd, ctx->get(), false, server_name);
}

}  // namespace zv::pellix
