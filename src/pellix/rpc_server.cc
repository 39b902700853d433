#include "pellix/rpc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "braidel/config.h"
#include "logging/plain.h"
#include "objrpc/rpc_header.h"
#include "objrpc/rpc_server.h"
#include "pellix/mux_broker.h"
#include "pellix/rpc_service.h"
#include "pellix/tls_stream.h"

namespace zv::pellix {
namespace {

using braidel::Session;
using braidel::Stream;

// Copies what arrives on the pipe `fd` to `stream` until the copy fails or
// `cancel` (an eventfd) is signalled.
void CopyOutput(int fd, int cancel, Stream& stream, const char* name) {
  char buf[32 * 1024];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got == 0) return;  // the source ended
    if (got < 0) {
      logging::PlainLogf("[ERR] plugin: stream copy '%s' error: %s", name, std::strerror(errno));
      return;
    }
    Status written = stream.Write(buf, static_cast<size_t>(got));
    if (!written.ok()) {
      logging::PlainLogf("[ERR] plugin: stream copy '%s' error: %s", name,
                         written.message().c_str());
      return;
    }
  }
}

// The two output copies of one connection; Stop ends and joins them.
class OutputCopies {
 public:
  OutputCopies() : cancel_(eventfd(0, EFD_CLOEXEC)) {}
  ~OutputCopies() {
    Stop();
    if (cancel_ >= 0) ::close(cancel_);
  }
  void Start(int fd, std::shared_ptr<Stream> stream, const char* name) {
    if (fd < 0 || cancel_ < 0) return;
    tasks_.Spawn([fd, cancel = cancel_, stream = std::move(stream), name] {
      CopyOutput(fd, cancel, *stream, name);
    });
  }
  void Stop() {
    uint64_t one = 1;
    if (cancel_ >= 0) (void)!::write(cancel_, &one, sizeof one);
    tasks_.JoinAll();
  }

 private:
  const int cancel_;
  TaskGroup tasks_;
};

// "Dispenser.Dispense": creates the named plugin's object and serves it on
// the brokered connection whose id is the reply.
Status Dispense(const PluginSet& plugins, MuxBroker& broker, const std::string& name,
                uint32_t* id) {
  auto it = plugins.find(name);
  auto* plugin = it == plugins.end() ? nullptr : dynamic_cast<Plugin*>(it->second.get());
  if (plugin == nullptr) return Status::Error("unknown plugin type: " + name);
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<RPCObject> made, plugin->Server(&broker));
  std::shared_ptr<RPCService> object = std::dynamic_pointer_cast<RPCService>(made);
  if (!object) return Status::Error("plugin " + name + " cannot be served over this protocol");
  *id = broker.NextId();
  broker.Spawn([&broker, name, object, id = *id] {
    Result<std::shared_ptr<Stream>> stream = broker.Accept(id);
    if (!stream.ok()) {
      logging::PlainLogf("[ERR] pellix: plugin dispense error: %s: %s", name.c_str(),
                         stream.status().message().c_str());
      return;
    }
    objrpc::ObjRpcServer server;
    Status registered = object->RegisterRPC(server, "Plugin");
    if (!registered.ok()) {
      logging::PlainLogf("[ERR] pellix: plugin dispense error: %s", registered.message().c_str());
      (void)(*stream)->Close();
      return;
    }
    // The host sees the stream end as we do; there is no one else to tell.
    (void)server.Serve(**stream);
  });
  return Status::Ok();
}

Status RegisterHousekeeping(objrpc::ObjRpcServer& server, RPCServer& owner,
                            const PluginSet& plugins, MuxBroker& broker) {
  using objrpc::WireEmpty;
  ZV_RETURN_IF_ERROR((server.Register<bool, WireEmpty>(
      "Control", "Ping", [](const bool&, WireEmpty*) { return Status::Ok(); })));
  ZV_RETURN_IF_ERROR((server.Register<bool, WireEmpty>("Control", "Quit",
                                                       [&owner](const bool&, WireEmpty*) {
                                                         owner.Done();
                                                         return Status::Ok();
                                                       })));
  return server.Register<std::string, uint32_t>(
      "Dispenser", "Dispense", [&plugins, &broker](const std::string& name, uint32_t* id) {
        return Dispense(plugins, broker, name, id);
      });
}

// The multiplexer's log sink: the (redirected) standard error, opened
// afresh without blocking. The pipe behind it is read only while a host
// connection copies it; a session whose log line finds the pipe full drops
// the line rather than stalling its receive task. A description of its own
// keeps the process's descriptor 2 blocking for everyone else.
braidel::LogSink NonBlockingStderrSink() {
  int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return braidel::StderrLogSink();
  // Owns the descriptor; made in place so that no temporary closes it.
  struct Fd {
    int fd = -1;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto out = std::make_shared<Fd>();
  out->fd = fd;
  return [out](std::string_view line) {
    (void)!::write(out->fd, line.data(), line.size());
  };
}

// Connects to the socket at `path` and hangs up, so that a thread blocked
// in accept there wakes up.
void Knock(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    (void)!connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ::close(fd);
}

}  // namespace

RPCServer::RPCServer(ServerProtocolParams params)
    : params_(std::move(params)), done_(params_.done) {
  if (!params_.done) params_.done = done_ = std::make_shared<DoneSignal>();
}

RPCServer::~RPCServer() {
  Done();
  if (waker_.joinable()) waker_.join();
  std::unique_lock<std::mutex> lock(mu_);
  // In an orderly shutdown the host hangs up right after "Control.Quit".
  sessions_cv_.wait_for(lock, kHangUpGrace, [this] { return sessions_.empty(); });
  std::set<std::shared_ptr<Session>> left = sessions_;
  lock.unlock();
  for (const auto& session : left) (void)session->Close();
  connections_.JoinAll();
}

Status RPCServer::Init() {
  if (params_.listener == nullptr) return Status::Error("no listener");
  return params_.listener->BindSocket();
}

void RPCServer::Done() {
  std::shared_ptr<DoneSignal> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done.swap(done_);
  }
  if (done) done->Raise();
}

Result<std::unique_ptr<ByteStream>> RPCServer::WrapAccepted(int fd) {
  if (!params_.tls) return NewFdByteStream(fd);
  return NewTLSServerStream(fd, *params_.tls);
}

void RPCServer::Serve(Listener* listener) {
  std::shared_ptr<DoneSignal> done = params_.done;
  if (!waker_.joinable()) {
    std::string path = listener->path();
    waker_ = std::thread([done, path] {
      done->Wait();
      Knock(path);
    });
  }
  for (;;) {
    Result<int> fd = listener->Accept();
    if (done->raised()) {
      if (fd.ok()) ::close(*fd);
      return;
    }
    if (!fd.ok()) {
      logging::PlainLogf("[ERR] plugin: plugin server: %s", fd.status().message().c_str());
      return;
    }
    connections_.Spawn([this, fd = *fd] {
      // The TLS handshake runs here, so that a slow client holds up no one
      // else.
      Result<std::unique_ptr<ByteStream>> conn = WrapAccepted(fd);
      if (!conn.ok()) {
        logging::PlainLogf("[ERR] plugin: TLS handshake: %s", conn.status().message().c_str());
        return;
      }
      ServeConn(std::move(conn).value());
    });
  }
}

void RPCServer::ServeConn(std::unique_ptr<ByteStream> conn) {
  braidel::Config config = braidel::DefaultConfig();
  // The multiplexer's own log goes to the redirected standard error, and so
  // to the host over the third stream.
  config.log_output = NonBlockingStderrSink();
  Result<std::shared_ptr<Session>> made = Session::Server(std::move(conn), &config);
  if (!made.ok()) {
    logging::PlainLogf("[ERR] plugin: error creating braidel server: %s",
                       made.status().message().c_str());
    return;
  }
  std::shared_ptr<Session> session = std::move(made).value();
  {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.insert(session);
  }
  auto untrack = [&] {
    (void)session->Close();
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(session);
    sessions_cv_.notify_all();
  };

  Result<std::shared_ptr<Stream>> control = session->Accept();
  if (!control.ok()) {
    if (!control.status().Is(Status::Kind::kEndOfStream))
      logging::PlainLogf("[ERR] plugin: error accepting control connection: %s",
                         control.status().message().c_str());
    untrack();
    return;
  }
  std::shared_ptr<Stream> outputs[2];
  for (int i = 0; i < 2; ++i) {
    Result<std::shared_ptr<Stream>> stream = session->Accept();
    if (!stream.ok()) {
      logging::PlainLogf("[ERR] plugin: accepting stream %d: %s", i,
                         stream.status().message().c_str());
      untrack();
      return;
    }
    outputs[i] = std::move(stream).value();
  }

  OutputCopies copies;
  copies.Start(params_.stdout_fd, outputs[0], "stdout");
  copies.Start(params_.stderr_fd, outputs[1], "stderr");

  MuxBroker broker(session, params_.broker_wait);
  broker.Spawn([&broker] { broker.Run(); });

  objrpc::ObjRpcServer server;
  Status registered = RegisterHousekeeping(server, *this, params_.plugins, broker);
  if (registered.ok()) {
    // The control stream ends when the host hangs up, cleanly or not;
    // either way this connection is over.
    (void)server.Serve(**control);
    // Brokered connections outlive the control stream until the host ends
    // the session.
    session->WaitClosed();
  } else {
    logging::PlainLogf("[ERR] plugin: %s", registered.message().c_str());
  }
  copies.Stop();
  (void)broker.Close();
  untrack();
}

}  // namespace zv::pellix
