#include "influxdb/http_connection.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>

#include "influxdb/tcp_counters.h"

namespace zv::influxdb {
namespace {

// Why the last handshake on this thread refused the peer's certificate.
// The handshake runs on the request's own thread, inside Send().
thread_local int t_verify_error = X509_V_OK;

bool SameAddress(const char* a, const char* b) {
  unsigned char x[sizeof(in6_addr)] = {}, y[sizeof(in6_addr)] = {};
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, a, x) == 1) return inet_pton(family, b, y) == 1 && memcmp(x, y, sizeof x) == 0;
  }
  return false;
}

// A certificate without any IP address among its alternative names whose
// common name is the address asked for. Such certificates are common for
// servers reached by address, and are accepted as for a host name.
bool CommonNameIsTheAddress(X509* certificate, const X509_VERIFY_PARAM* param) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  bool has_address = false;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    has_address = has_address || sk_GENERAL_NAME_value(names, i)->type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  if (has_address) return false;
  char common_name[256] = {0};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common_name,
                                sizeof common_name - 1) <= 0) {
    return false;
  }
  char* asked = X509_VERIFY_PARAM_get1_ip_asc(const_cast<X509_VERIFY_PARAM*>(param));
  const bool same = asked != nullptr && SameAddress(asked, common_name);
  OPENSSL_free(asked);
  return same;
}

// OpenSSL's verdict on each certificate of the peer's chain, with the
// common-name fallback for addresses, and the first refusal remembered.
int CheckPeerCertificate(int preverify_ok, X509_STORE_CTX* store) {
  if (preverify_ok != 1 && X509_STORE_CTX_get_error(store) == X509_V_ERR_IP_ADDRESS_MISMATCH &&
      CommonNameIsTheAddress(X509_STORE_CTX_get_current_cert(store),
                             X509_STORE_CTX_get0_param(store))) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (preverify_ok != 1 && t_verify_error == X509_V_OK) {
    t_verify_error = X509_STORE_CTX_get_error(store);
  }
  return preverify_ok;
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The most bytes the kernel may hold unread in a socket's receive buffer
// (the largest size it grows one to), read once.
uint64_t ReceiveBufferLimit() {
  static const uint64_t limit = [] {
    uint64_t low = 0, initial = 0, high = 0;
    std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
    if (in >> low >> initial >> high && high > 0) return high;
    return uint64_t{6} << 20;  // Linux's default
  }();
  return limit;
}

// SIGPIPE blocked for the calling thread while it lives: cpp-httplib writes
// to sockets without MSG_NOSIGNAL, and a write to a connection the server
// has closed must fail, not end the process. A SIGPIPE raised meanwhile is
// taken off the thread before the old mask comes back.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    if (sigismember(&old_, SIGPIPE) == 1) return;  // it was blocked before
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

void SplitSeconds(std::chrono::milliseconds limit, time_t* sec, time_t* usec) {
  *sec = static_cast<time_t>(limit.count() / 1000);
  *usec = static_cast<time_t>((limit.count() % 1000) * 1000);
}

// One of cpp-httplib's clients (plain or TLS) as an HttpConnection. It
// keeps its socket open between requests (keep-alive) and sends the
// request's target as given (already encoded).
//
// Interrupt() uses what the client guards with socket_mutex_: while a
// request is in flight the mutex is free and the client's own socket is
// shut down under it; while the client connects (and shakes hands) it holds
// the mutex, and the socket it is connecting is shut down instead, through
// a duplicate descriptor taken when the socket was made, so that the number
// can never name another thread's socket by then.
template <class Client>
class Connection final : public HttpConnection, public Client {
 public:
  Connection(const std::string& host, int port) : Client(host, port) {
    this->set_keep_alive(true);
    this->set_url_encode(false);
    this->set_tcp_nodelay(true);
    this->set_socket_options([this](int fd) { OnNewSocket(fd); });
  }
  ~Connection() override { ForgetNewSocket(); }

  HttpExchange Send(httplib::Request& request, std::chrono::milliseconds connect_limit,
                    std::chrono::milliseconds read_limit) override {
    time_t sec = 0, usec = 0;
    SplitSeconds(connect_limit, &sec, &usec);
    this->set_connection_timeout(sec, usec);
    SplitSeconds(read_limit, &sec, &usec);
    this->set_read_timeout(sec, usec);
    this->set_write_timeout(sec, usec);
    t_verify_error = X509_V_OK;
    interrupted_connecting_ = false;
    headers_done_ = false;
    {
      std::lock_guard<std::mutex> lock(this->socket_mutex_);
      received_before_ = this->socket_.is_open() ? TcpBytesReceived(this->socket_.sock) : 0;
    }
    // The headers are whole once the client hands them over.
    httplib::ResponseHandler handler = std::move(request.response_handler);
    request.response_handler = [this, &handler](const httplib::Response& response) {
      headers_done_ = true;
      return !handler || handler(response);
    };

    httplib::Response response;
    HttpExchange out;
    out.error = httplib::Error::Success;
    {
      SigpipeBlocked quiet;
      out.ok = this->send(request, response, out.error);
    }
    ForgetNewSocket();
    out.tls_verify_error = t_verify_error;
    out.interrupted_connecting = interrupted_connecting_;
    if (out.ok) {
      out.status = response.status;
      out.version_header = response.get_header_value("X-Influxdb-Version");
    }
    return out;
  }

  void Interrupt() override {
    std::unique_lock<std::mutex> lock(this->socket_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      if (this->socket_requests_in_flight_ > 0) {
        this->shutdown_socket(this->socket_);
        this->socket_should_be_closed_when_request_is_done_ = true;
      }
      return;
    }
    std::lock_guard<std::mutex> fd_lock(fd_mu_);
    if (new_socket_ >= 0) {
      ::shutdown(new_socket_, SHUT_RDWR);
      interrupted_connecting_ = true;
    }
  }

  bool HeadersPastLimit() override {
    if (headers_done_) return false;
    // While the client connects it holds the mutex; there are no headers
    // yet then.
    std::unique_lock<std::mutex> lock(this->socket_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || this->socket_requests_in_flight_ == 0 || !this->socket_.is_open()) {
      return false;
    }
    const uint64_t received = TcpBytesReceived(this->socket_.sock);
    const uint64_t before = received_before_;
    // Bytes the client may not have read yet do not count: the kernel
    // holds at most a receive buffer of them.
    return received > before &&
           received - before > kMaxHeaderBytes + ReceiveBufferLimit();
  }

 private:
  void OnNewSocket(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    received_before_ = 0;  // a new socket counts from nothing
    std::lock_guard<std::mutex> lock(fd_mu_);
    if (new_socket_ >= 0) close(new_socket_);
    new_socket_ = dup(fd);
  }

  void ForgetNewSocket() {
    std::lock_guard<std::mutex> lock(fd_mu_);
    if (new_socket_ >= 0) close(new_socket_);
    new_socket_ = -1;
  }

  std::mutex fd_mu_;     // guards new_socket_
  int new_socket_ = -1;  // a duplicate of the socket this request made; -1: none
  std::atomic<bool> interrupted_connecting_{false};
  std::atomic<bool> headers_done_{false};     // this request's headers are read
  std::atomic<uint64_t> received_before_{0};  // bytes received before the request
};

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Every certificate of a PEM text, in order.
std::vector<X509*> ReadCertificates(const std::string& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<X509*> out;
  while (bio) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    out.push_back(certificate);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

}  // namespace

Result<std::shared_ptr<const HttpTlsSettings>> HttpTlsSettings::Make(const TlsMaterial& material,
                                                                     bool skip_verify) {
  std::shared_ptr<HttpTlsSettings> settings(new HttpTlsSettings());
  settings->skip_verify_ = skip_verify;
  if (!skip_verify) {
    settings->trust_ = X509_STORE_new();
    if (settings->trust_ == nullptr) return Status::Error("TLS: out of memory");
    if (material.ca_certificates.empty()) {
      // The system's roots, read once for every connection of the client.
      X509_STORE_set_default_paths(settings->trust_);
      ERR_clear_error();
    } else {
      // The given authorities replace the system's.
      for (X509* authority : ReadCertificates(material.ca_certificates)) {
        X509_STORE_add_cert(settings->trust_, authority);
        X509_free(authority);
      }
      ERR_clear_error();
    }
  }
  if (material.has_client_identity()) {
    settings->client_chain_ = ReadCertificates(material.client_certificate);
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(
        material.client_key.data(), static_cast<int>(material.client_key.size())));
    if (bio) {
      settings->client_key_ = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    }
    ERR_clear_error();
    if (settings->client_chain_.empty() || settings->client_key_ == nullptr) {
      return Status::Error("TLS: cannot read the client certificate or key");
    }
  }
  return std::shared_ptr<const HttpTlsSettings>(std::move(settings));
}

HttpTlsSettings::~HttpTlsSettings() {
  X509_STORE_free(trust_);
  for (X509* certificate : client_chain_) X509_free(certificate);
  EVP_PKEY_free(client_key_);
}

Status HttpTlsSettings::Apply(SSL_CTX* ctx, const std::string& host) const {
  if (skip_verify_) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set1_cert_store(ctx, trust_);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, CheckPeerCertificate);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (named != 1) return Status::Error("TLS: cannot check the server's name " + host);
  }
  if (!client_chain_.empty()) {
    bool used = SSL_CTX_use_certificate(ctx, client_chain_.front()) == 1 &&
                SSL_CTX_use_PrivateKey(ctx, client_key_) == 1;
    for (size_t i = 1; used && i < client_chain_.size(); ++i) {
      used = SSL_CTX_add1_chain_cert(ctx, client_chain_[i]) == 1;
    }
    if (!used) {
      ERR_clear_error();
      return Status::Error("TLS: cannot use the client certificate");
    }
  }
  return Status::Ok();
}

HttpConnectionPool::HttpConnectionPool(std::string host, int port,
                                       std::shared_ptr<const HttpTlsSettings> tls,
                                       size_t max_idle)
    : host_(std::move(host)), port_(port), tls_(std::move(tls)), max_idle_(max_idle) {}

HttpConnectionPool::~HttpConnectionPool() = default;

Result<std::unique_ptr<HttpConnection>> HttpConnectionPool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<HttpConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  if (!tls_) return std::unique_ptr<HttpConnection>(new Connection<httplib::ClientImpl>(host_, port_));
  auto connection = std::make_unique<Connection<httplib::SSLClient>>(host_, port_);
  if (!connection->is_valid()) return Status::Error("TLS: cannot set up a TLS context");
  // The checks are OpenSSL's, set up by Apply, rather than the client's.
  connection->enable_server_certificate_verification(false);
  ZV_RETURN_IF_ERROR(tls_->Apply(connection->ssl_context(), host_));
  return std::unique_ptr<HttpConnection>(std::move(connection));
}

void HttpConnectionPool::Release(std::unique_ptr<HttpConnection> connection) {
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(connection));
  // Otherwise it closes here; its socket is its own, so the lock is short.
}

}  // namespace zv::influxdb
