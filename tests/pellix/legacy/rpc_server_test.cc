#include "pellix/rpc_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <future>

#include "legacy_harness.h"
#include "objrpc/rpc_client.h"
#include "objrpc/rpc_header.h"
#include "pellix/handshake.h"
#include "pellix/mux_broker.h"
#include "pellix/rpc_service.h"
#include "zvhost/legacy/legacy_connection.h"

namespace zv::pellix {
namespace {

using ::testing::HasSubstr;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::PlainLogCapture;

// "Plugin.Echo" answers with its argument.
class EchoService : public RPCService {
 public:
  Status RegisterRPC(objrpc::ObjRpcServer& server, const std::string& name) override {
    return server.Register<std::string, std::string>(
        name, "Echo", [](const std::string& in, std::string* out) {
          *out = in;
          return Status::Ok();
        });
  }
};

class EchoPlugin : public Plugin {
 public:
  Result<std::shared_ptr<RPCObject>> Server(MuxBroker*) override {
    return std::shared_ptr<RPCObject>(std::make_shared<EchoService>());
  }
};

class FailingPlugin : public Plugin {
 public:
  Result<std::shared_ptr<RPCObject>> Server(MuxBroker*) override {
    return Status::Error("no provisioner in this plugin");
  }
};

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    ::close(read);
    ::close(write);
  }
};

ServerProtocolParams Params(const Pipe& out, const Pipe& err) {
  ServerProtocolParams p{.logger = logging::New()};
  p.plugins = {{"provider", std::make_shared<EchoPlugin>()},
               {"provisioner", std::make_shared<FailingPlugin>()}};
  p.stdout_fd = out.read;
  p.stderr_fd = err.read;
  p.done = std::make_shared<DoneSignal>();
  return p;
}

// One connection served by ServeConn over a socket pair, with the host's
// side opened the way the host opens it. The plugin's broker waits
// kBrokerWait for a dispensed object's connection (5 s by default).
class ServeConnTest : public ::testing::Test {
 protected:
  static constexpr milliseconds kBrokerWait{500};
  ServeConnTest() : params_(Params(out_, err_)) { params_.broker_wait = kBrokerWait; }
  void SetUp() override {
    PlainLogCapture::Get();
    done_ = params_.done;
    server_ = std::make_unique<RPCServer>(params_);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    serving_ = std::thread([this, fd = fds[0]] { server_->ServeConn(NewFdByteStream(fd)); });
    session_ = *braidel::Session::Client(NewFdByteStream(fds[1]));
    control_ = std::make_unique<objrpc::ObjRpcClient>(*session_->Open());
    stdout_ = *session_->Open();
    stderr_ = *session_->Open();
    broker_ = std::make_unique<MuxBroker>(session_);
    broker_->Spawn([b = broker_.get()] { b->Run(); });
  }
  void TearDown() override {
    control_.reset();
    (void)broker_->Close();
    serving_.join();
    server_.reset();
  }

  Result<uint32_t> Dispense(const std::string& name) {
    uint32_t id = 0;
    ZV_RETURN_IF_ERROR(control_->Call("Dispenser.Dispense", name, &id));
    return id;
  }

  Result<std::string> Echo(uint32_t id, const std::string& text) {
    ZV_ASSIGN_OR_RETURN(std::shared_ptr<braidel::Stream> stream, broker_->Dial(id));
    objrpc::ObjRpcClient plugin(stream);
    std::string reply;
    ZV_RETURN_IF_ERROR(plugin.Call("Plugin.Echo", text, &reply));
    return reply;
  }

  static std::string ReadSome(braidel::Stream& stream, size_t want) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
      Result<size_t> n = stream.Read(buf, sizeof buf);
      if (!n.ok()) break;
      got.append(buf, *n);
    }
    return got;
  }

  Pipe out_, err_;
  ServerProtocolParams params_;
  std::shared_ptr<DoneSignal> done_;
  std::unique_ptr<RPCServer> server_;
  std::thread serving_;
  std::shared_ptr<braidel::Session> session_;
  std::unique_ptr<objrpc::ObjRpcClient> control_;
  std::shared_ptr<braidel::Stream> stdout_, stderr_;
  std::unique_ptr<MuxBroker> broker_;
};

TEST_F(ServeConnTest, PingAndDispensedObjectsOnTheirOwnIds) {
  objrpc::WireEmpty empty;
  ASSERT_TRUE(control_->Call("Control.Ping", true, &empty).ok());
  Result<uint32_t> first = Dispense("provider");
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ(*first, 1u);
  Result<uint32_t> second = Dispense("provider");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 2u);
  // Accepted in the opposite order of dispensing.
  Result<std::string> two = Echo(*second, "two");
  ASSERT_TRUE(two.ok()) << two.status().message();
  EXPECT_EQ(*two, "two");
  Result<std::string> one = Echo(*first, "one");
  ASSERT_TRUE(one.ok()) << one.status().message();
  EXPECT_EQ(*one, "one");
  EXPECT_FALSE(done_->raised());
}

TEST_F(ServeConnTest, DispenseFailuresAreCallErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"nope", "unknown plugin type: nope"},
      {"", "unknown plugin type: "},
      {"provisioner", "no provisioner in this plugin"},
  };
  for (const auto& [name, error] : cases) {
    Result<uint32_t> id = Dispense(name);
    ASSERT_FALSE(id.ok()) << name;
    EXPECT_EQ(id.status().message(), error);
  }
  // A failed dispense takes no id.
  Result<uint32_t> id = Dispense("provider");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, 1u);
}

TEST_F(ServeConnTest, OutputPipesArriveOnTheSecondAndThirdStreams) {
  std::string out_text = "to standard output\n", err_text = "to standard error\n";
  ASSERT_EQ(write(out_.write, out_text.data(), out_text.size()), ssize_t(out_text.size()));
  ASSERT_EQ(write(err_.write, err_text.data(), err_text.size()), ssize_t(err_text.size()));
  EXPECT_EQ(ReadSome(*stdout_, out_text.size()), out_text);
  EXPECT_EQ(ReadSome(*stderr_, err_text.size()), err_text);
}

TEST_F(ServeConnTest, QuitRaisesTheDoneSignal) {
  objrpc::WireEmpty empty;
  ASSERT_TRUE(control_->Call("Control.Quit", true, &empty).ok());
  EXPECT_TRUE(done_->WaitFor(seconds(5)));
  // A second Quit is harmless.
  EXPECT_TRUE(control_->Call("Control.Quit", true, &empty).ok());
}

TEST_F(ServeConnTest, DispenseNobodyDialsIsLoggedAfterTheBrokerWait) {
  size_t from = PlainLogCapture::Get().Text().size();
  auto start = std::chrono::steady_clock::now();
  Result<uint32_t> id = Dispense("provider");
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(PlainLogCapture::Get().WaitFor(
      "[ERR] pellix: plugin dispense error: provider: timeout waiting for accept", seconds(8),
      from))
      << PlainLogCapture::Get().Text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBrokerWait * 49 / 50);
}

// Sends a ping frame on a raw connection to a session and waits for its
// answer.
bool RawPing(int fd, unsigned char number) {
  const unsigned char ping[] = {0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, number};
  if (write(fd, ping, sizeof ping) != ssize_t(sizeof ping)) return false;
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, 5000) != 1) return false;
  unsigned char reply[12];
  return read(fd, reply, sizeof reply) == ssize_t(sizeof reply) && reply[1] == 2 &&
         reply[3] == 2 && reply[11] == number;
}

// The session's log sink owns one descriptor and closes only that one: a
// descriptor opened while the session runs survives its end.
TEST(ServeConnLogTest, EndingASessionClosesNoOtherDescriptor) {
  Pipe out, err;
  RPCServer server(Params(out, err));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread serving([&, fd = fds[0]] { server.ServeConn(NewFdByteStream(fd)); });
  ASSERT_TRUE(RawPing(fds[1], 3));
  Pipe opened_meanwhile;
  ::close(fds[1]);
  serving.join();
  EXPECT_NE(fcntl(opened_meanwhile.read, F_GETFD), -1);
  EXPECT_NE(fcntl(opened_meanwhile.write, F_GETFD), -1);
}

// The multiplexer logs to the redirected standard error, which is read only
// while a host connection copies it. A log line that finds that pipe full
// is dropped; the session goes on answering.
TEST(ServeConnLogTest, FullStandardErrorDoesNotStallTheSession) {
  Pipe full, out, err;
  fcntl(full.write, F_SETFL, O_NONBLOCK);
  std::string chunk(4096, 'x');
  while (write(full.write, chunk.data(), chunk.size()) > 0) {
  }
  fcntl(full.write, F_SETFL, 0);
  int saved = dup(2);
  dup2(full.write, 2);

  RPCServer server(Params(out, err));
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread serving([&, fd = fds[0]] { server.ServeConn(NewFdByteStream(fd)); });
  // A session that answers has taken its log sink, which it opens first.
  const bool answered = RawPing(fds[1], 6);
  dup2(saved, 2);
  ::close(saved);

  // A window update for a stream that does not exist is logged; then a
  // ping must still be answered.
  ASSERT_TRUE(answered);
  const unsigned char missing[] = {0, 1, 0, 0, 0, 0, 0, 99, 0, 0, 0, 0};
  ASSERT_EQ(write(fds[1], missing, sizeof missing), ssize_t(sizeof missing));
  EXPECT_TRUE(RawPing(fds[1], 7)) << "no answer to the ping";
  ::close(fds[1]);
  serving.join();
}

// The accept loop over a real socket, with automatic mutual TLS.
class AcceptLoopTest : public ::testing::Test {
 protected:
  void Start(std::optional<TLSConfig> tls) {
    PlainLogCapture::Get();
    auto listener = Listener::Reserve();
    ASSERT_TRUE(listener.ok());
    listener_ = std::move(listener).value();
    ServerProtocolParams p = Params(out_, err_);
    p.listener = listener_.get();
    p.tls = std::move(tls);
    done_ = p.done;
    server_ = std::make_unique<RPCServer>(std::move(p));
    ASSERT_TRUE(server_->Init().ok());
    serving_ = std::thread([this] { server_->Serve(listener_.get()); });
  }
  void TearDown() override {
    if (server_) server_->Done();
    if (serving_.joinable()) serving_.join();
    server_.reset();
  }

  Pipe out_, err_;
  std::unique_ptr<Listener> listener_;
  std::shared_ptr<DoneSignal> done_;
  std::unique_ptr<RPCServer> server_;
  std::thread serving_;
};

TEST_F(AcceptLoopTest, ConnectionsAreServedUntilQuitEndsTheLoop) {
  Start(std::nullopt);
  auto first = zvhost::LegacyConnection::Connect({.address = listener_->path()});
  auto second = zvhost::LegacyConnection::Connect({.address = listener_->path()});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE((*first)->Ping().ok());
  EXPECT_TRUE((*second)->Ping().ok());
  Status quit = (*second)->Quit();
  EXPECT_TRUE(quit.ok()) << quit.message();
  ASSERT_TRUE(done_->WaitFor(seconds(5)));
  // The loop returns without logging an accept failure.
  serving_.join();
  EXPECT_THAT(PlainLogCapture::Get().Text(), ::testing::Not(HasSubstr("plugin server:")));
}

TEST_F(AcceptLoopTest, TLSRequiresAClientCertificateFromThePool) {
  Result<Certificate> server_cert = GenerateCertificate(kLocalHostName, "P-256");
  Result<Certificate> host_cert = GenerateCertificate(kLocalHostName, "P-256");
  Result<Certificate> stranger = GenerateCertificate(kLocalHostName, "P-256");
  ASSERT_TRUE(server_cert.ok() && host_cert.ok() && stranger.ok());
  Result<TLSConfig> tls = MakeTLSConfig(*server_cert, ParseCertificatePool(host_cert->cert_pem));
  ASSERT_TRUE(tls.ok());
  Start(*tls);

  auto trusted = zvhost::LegacyConnection::Connect({.address = listener_->path(),
                                                    .client_cert = *host_cert,
                                                    .server_cert_pem = server_cert->cert_pem});
  ASSERT_TRUE(trusted.ok()) << trusted.status().message();
  EXPECT_TRUE((*trusted)->Ping().ok());

  // A certificate outside the pool: the server refuses the handshake, so
  // either the connect or the first call fails.
  auto refused = zvhost::LegacyConnection::Connect({.address = listener_->path(),
                                                    .client_cert = *stranger,
                                                    .server_cert_pem = server_cert->cert_pem});
  EXPECT_TRUE(!refused.ok() || !(*refused)->Ping().ok());
  EXPECT_TRUE(PlainLogCapture::Get().WaitFor("[ERR] plugin: TLS handshake", seconds(5)));

  // A server the host does not trust is refused by the host.
  auto wrong_server = zvhost::LegacyConnection::Connect({.address = listener_->path(),
                                                         .client_cert = *host_cert,
                                                         .server_cert_pem = stranger->cert_pem});
  EXPECT_FALSE(wrong_server.ok());
}

}  // namespace
}  // namespace zv::pellix
