/*
 * Dials a plugin over a Unix socket, with TLS when a client certificate is given, and runs a
 * multiplexer session on top. Connect opens the control stream first and the two output streams
 * after it, and that order is what tells the streams apart. Two threads append the output to
 * strings under mu_, which the accessors copy and WaitForStdout watches. A service is reached by
 * asking for its id on the control stream and dialing that id through the broker.
 */
#include "zvhost/legacy/legacy_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "braidel/config.h"
#include "objrpc/rpc_header.h"
#include "pellix/handshake.h"
#include "pellix/tls_stream.h"

namespace zv::zvhost {
namespace {

Result<int> ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too, hence >= and not >. With the 108 bytes of sun_path on Linux,
  // a path of 107 characters passes and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return Status::Error("socket path too long: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The status is built before the close, which may overwrite errno.
    Status s = Status::Error("dial unix " + path + ": " + std::strerror(errno));
    ::close(fd);
    return s;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<LegacyConnection>> LegacyConnection::Connect(
    const LegacyConnectOptions& options) {
  ZV_ASSIGN_OR_RETURN(int fd, ConnectUnix(options.address));
  std::unique_ptr<ByteStream> conn;
  if (options.client_cert) {
    ZV_ASSIGN_OR_RETURN(conn, pellix::NewTLSClientStream(fd, *options.client_cert,
                                                         options.server_cert_pem,
                                                         std::string(pellix::kLocalHostName)));
  } else {
    conn = NewFdByteStream(fd);
  }
  // From here on an early return destroys a half-built connection, so the destructor tests each
  // member before using it.
  std::unique_ptr<LegacyConnection> c(new LegacyConnection());
  ZV_ASSIGN_OR_RETURN(c->session_, braidel::Session::Client(std::move(conn)));
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<braidel::Stream> control, c->session_->Open());
  c->control_ = std::make_unique<objrpc::ObjRpcClient>(std::move(control));
  for (int i = 0; i < 2; ++i) {
    ZV_ASSIGN_OR_RETURN(c->output_streams_[i], c->session_->Open());
  }
  // The threads start once no later step can return an error. They hold the raw object pointer,
  // which stays valid when the unique_ptr is moved to the caller.
  c->readers_[0] = std::thread(&LegacyConnection::Collect, c.get(), c->output_streams_[0],
                               &c->stdout_);
  c->readers_[1] = std::thread(&LegacyConnection::Collect, c.get(), c->output_streams_[1],
                               &c->stderr_);
  c->broker_ = std::make_unique<pellix::MuxBroker>(c->session_, options.broker_wait);
  c->broker_->Spawn([b = c->broker_.get()] { b->Run(); });
  return c;
}

// Closing comes before joining: a reader leaves Collect only when its Read fails, and it writes to
// members that must still exist until then.
LegacyConnection::~LegacyConnection() {
  if (control_) control_->Close();
  for (auto& s : output_streams_)
    if (s) (void)s->Close();
  if (broker_) (void)broker_->Close();  // closes the session
  if (session_) (void)session_->Close();
  for (auto& t : readers_)
    if (t.joinable()) t.join();
}

void LegacyConnection::Collect(std::shared_ptr<braidel::Stream> stream, std::string* out) {
  char buf[4096];
  for (;;) {
    Result<size_t> n = stream->Read(buf, sizeof buf);
    if (!n.ok()) return;
    // Taken after the Read, so a quiet stream doesn't block Stdout, Stderr or the other reader.
    std::lock_guard<std::mutex> lock(mu_);
    out->append(buf, *n);
    cv_.notify_all();
  }
}

std::string LegacyConnection::Stdout() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stdout_;
}

std::string LegacyConnection::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

// Searches all the output so far, not the latest chunk, so a text split over two reads ("rea",
// then "dy") is still found. Text that arrived earlier returns true at once; false means the
// timeout passed without it.
bool LegacyConnection::WaitForStdout(const std::string& text,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout,
                      [&] { return stdout_.find(text) != std::string::npos; });
}

Status LegacyConnection::Ping() {
  objrpc::WireEmpty reply;
  return control_->Call("Control.Ping", true, &reply);
}

Status LegacyConnection::Quit() {
  objrpc::WireEmpty reply;
  return control_->Call("Control.Quit", true, &reply);
}

Result<std::shared_ptr<braidel::Stream>> LegacyConnection::Dispense(const std::string& name) {
  uint32_t id = 0;
  ZV_RETURN_IF_ERROR(control_->Call("Dispenser.Dispense", name, &id));
  return broker_->Dial(id);
}

Result<std::shared_ptr<zorvane::ResourceProvider>> LegacyConnection::DispenseProvider(
    std::shared_ptr<zorvane::UIInput> input) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<braidel::Stream> stream, Dispense("provider"));
  auto client = std::make_shared<objrpc::ObjRpcClient>(std::move(stream));
  return NewLegacyProviderClient(std::move(client), broker_.get(), std::move(input));
}

}  // namespace zv::zvhost
