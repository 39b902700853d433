// A server session against a client session over a socket pair.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "braidel/errors.h"
#include "braidel/session.h"
#include "braidel_fixture.h"

namespace zv::braidel {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::SocketPair;
using testing::TestConfig;

std::string ReadAll(Stream& s) {
  std::string out;
  char buf[8192];
  while (true) {
    Result<size_t> n = s.Read(buf, sizeof buf);
    if (!n.ok()) {
      EXPECT_TRUE(n.status().Is(Status::Kind::kEndOfStream)) << n.status().message();
      return out;
    }
    out.append(buf, *n);
  }
}

class SessionPairTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(TestConfig(log_), TestConfig(log_)); }
  void TearDown() override {
    if (client_) (void)client_->Close();
    if (server_) (void)server_->Close();
  }
  void Connect(Config client_config, Config server_config) {
    if (client_) (void)client_->Close();
    if (server_) (void)server_->Close();
    auto [a, b] = SocketPair();
    auto c = Session::Client(NewFdByteStream(a), &client_config);
    auto s = Session::Server(NewFdByteStream(b), &server_config);
    ASSERT_TRUE(c.ok() && s.ok());
    client_ = *c;
    server_ = *s;
  }

  LogCapture log_;
  std::shared_ptr<Session> client_;
  std::shared_ptr<Session> server_;
};

TEST_F(SessionPairTest, StreamsCarryBytesBothWaysAndCloseBothHalves) {
  auto opened = client_->Open();
  ASSERT_TRUE(opened.ok());
  auto accepted = server_->Accept();
  ASSERT_TRUE(accepted.ok());
  std::shared_ptr<Stream> c = *opened, s = *accepted;
  EXPECT_EQ(c->StreamID(), 1u);
  EXPECT_EQ(s->StreamID(), 1u);

  ASSERT_TRUE(c->Write("hello", 5).ok());
  char buf[16];
  auto n = s->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hello");
  ASSERT_TRUE(s->Write("world", 5).ok());
  n = c->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "world");

  // FIN from the client: the server reads to end of stream but may still
  // write; the client can no longer write.
  ASSERT_TRUE(c->Close().ok());
  EXPECT_EQ(ReadAll(*s), "");
  EXPECT_TRUE(SameError(c->Write("x", 1), ErrStreamClosed()));
  ASSERT_TRUE(s->Write("late", 4).ok());
  EXPECT_EQ(client_->NumStreams(), 1);
  // FIN back: both halves closed, the stream leaves both sessions.
  ASSERT_TRUE(s->Close().ok());
  EXPECT_EQ(server_->NumStreams(), 0);
  EXPECT_TRUE(testing::Eventually([&] { return client_->NumStreams() == 0; }));
  EXPECT_TRUE(c->Close().ok()) << "closing twice is harmless";

  // The server side opens even-numbered streams.
  auto from_server = server_->Open();
  ASSERT_TRUE(from_server.ok());
  EXPECT_EQ((*from_server)->StreamID(), 2u);
  auto at_client = client_->Accept();
  ASSERT_TRUE(at_client.ok());
  EXPECT_EQ((*at_client)->StreamID(), 2u);
  auto second = client_->Open();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)->StreamID(), 3u);
}

// 4 MiB through a 256 KiB window with a slow reader: the writer must stall
// on the window and resume on each update, and every byte arrives in order.
TEST_F(SessionPairTest, LargeTransferExhaustsTheWindowAndRecovers) {
  auto c = client_->Open();
  ASSERT_TRUE(c.ok());
  auto s = server_->Accept();
  ASSERT_TRUE(s.ok());
  std::string data(4 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);

  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    EXPECT_TRUE((*c)->Write(data.data(), data.size()).ok());
    wrote = true;
    EXPECT_TRUE((*c)->Close().ok());
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(wrote.load()) << "the writer should be waiting for window";
  std::string got = ReadAll(**s);
  writer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(SessionPairTest, ReadAndWriteDeadlines) {
  auto c = client_->Open();
  ASSERT_TRUE(c.ok());
  auto s = server_->Accept();
  ASSERT_TRUE(s.ok());
  char buf[8];

  (*s)->SetReadDeadline(std::chrono::steady_clock::now() + 50ms);
  auto n = (*s)->Read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(SameError(n.status(), ErrTimeout()));
  EXPECT_TRUE(n.status().Is(Status::Kind::kTimeout));
  // A deadline cleared again lets the read wait for data.
  (*s)->SetReadDeadline(std::nullopt);
  ASSERT_TRUE((*c)->Write("ab", 2).ok());
  n = (*s)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);

  // Nobody reads: the first 256 KiB fill the window, then the writer waits
  // until its deadline.
  std::string block(kInitialStreamWindow + 1, 'z');
  (*c)->SetDeadline(std::chrono::steady_clock::now() + 200ms);
  Status w = (*c)->Write(block.data(), block.size());
  EXPECT_TRUE(SameError(w, ErrTimeout())) << w.message();
}

TEST_F(SessionPairTest, PingMeasuresRoundTrip) {
  for (int i = 0; i < 3; ++i) {
    auto rtt = client_->Ping();
    ASSERT_TRUE(rtt.ok()) << rtt.status().message();
    EXPECT_GT(rtt->count(), 0);
  }
  EXPECT_TRUE(server_->Ping().ok());
}

TEST_F(SessionPairTest, GoAwayRefusesLaterOpensBothWays) {
  auto before = client_->Open();
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(server_->Accept().ok());
  ASSERT_TRUE(server_->GoAway().ok());
  // Wait until the client has seen the go-away.
  for (int i = 0; i < 200; ++i) {
    auto o = client_->Open();
    if (!o.ok()) {
      EXPECT_TRUE(SameError(o.status(), ErrRemoteGoAway())) << o.status().message();
      break;
    }
    // An open that raced the go-away is reset by the server.
    char b;
    auto r = (*o)->Read(&b, 1);
    EXPECT_TRUE(SameError(r.status(), ErrConnectionReset())) << r.status().message();
  }
  EXPECT_FALSE(client_->Open().ok());
  // Streams opened before stay usable.
  EXPECT_TRUE((*before)->Write("ok", 2).ok());
  EXPECT_FALSE(server_->IsClosed());
}

TEST_F(SessionPairTest, CloseEndsWaitersAndStreams) {
  auto c = client_->Open();
  ASSERT_TRUE(c.ok());
  auto s = server_->Accept();
  ASSERT_TRUE(s.ok());

  std::thread acceptor([&] {
    auto a = server_->Accept();
    EXPECT_FALSE(a.ok());
  });
  std::thread reader([&] {
    char b;
    auto r = (*s)->Read(&b, 1);
    EXPECT_TRUE(r.status().Is(Status::Kind::kEndOfStream)) << r.status().message();
  });
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(server_->Close().ok());
  acceptor.join();
  reader.join();
  EXPECT_TRUE(server_->IsClosed());
  EXPECT_EQ(server_->NumStreams(), 0);
  EXPECT_TRUE(SameError(server_->Open().status(), ErrSessionShutdown()));
  EXPECT_TRUE(server_->Open().status().Is(Status::Kind::kSessionShutdown));

  // The client sees its connection end: Accept reports end of stream and
  // writes on its stream fail.
  ASSERT_TRUE(client_->WaitClosedFor(5s));
  auto a = client_->Accept();
  EXPECT_TRUE(a.status().Is(Status::Kind::kEndOfStream)) << a.status().message();
  EXPECT_FALSE((*c)->Write("x", 1).ok());
  EXPECT_FALSE(log_.Contains("Failed to read header")) << "a hang-up is not logged";
}

TEST_F(SessionPairTest, KeepAliveKeepsAHealthySessionOpen) {
  Config cc = TestConfig(log_);
  cc.enable_keep_alive = true;
  cc.keep_alive_interval = 20ms;
  Connect(cc, TestConfig(log_));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(client_->IsClosed());
  EXPECT_FALSE(log_.Contains("keepalive"));
}

TEST(SessionConfigTest, VerifyConfigRejectsInOrder) {
  struct Case {
    int backlog;
    std::chrono::milliseconds interval;
    uint32_t window;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {256, 30000ms, 262144, nullptr},
      {1, 1ms, 1 << 20, nullptr},
      {0, 0ms, 1, "backlog must be positive"},
      {-1, 30000ms, 262144, "backlog must be positive"},
      {256, 0ms, 1, "keep-alive interval must be positive"},
      {256, -5ms, 262144, "keep-alive interval must be positive"},
      {256, 30000ms, 262143, "MaxStreamWindowSize must be larger than 262144"},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.accept_backlog = c.backlog;
    cfg.keep_alive_interval = c.interval;
    cfg.max_stream_window_size = c.window;
    Status s = VerifyConfig(cfg);
    if (c.want == nullptr) {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      EXPECT_EQ(s.message(), c.want);
    }
  }
  Config bad;
  bad.accept_backlog = 0;
  auto [a, b] = SocketPair();
  ::close(b);
  auto session = Session::Server(NewFdByteStream(a), &bad);
  EXPECT_EQ(session.status().message(), "backlog must be positive");
}

// The standard-error sink keeps writing where descriptor 2 pointed when it
// was made, even after descriptor 2 is pointed elsewhere.
TEST(SessionLogTest, StderrSinkKeepsTheStderrOfItsCreation) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int saved = ::dup(2);
  ::dup2(pipe_fds[1], 2);
  LogSink sink = StderrLogSink();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(pipe_fds[1]);
  sink("line one\n");
  sink = nullptr;  // closes the sink's descriptor: the pipe ends
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(pipe_fds[0]);
  EXPECT_EQ(got, "line one\n");
}

TEST(SessionAddrTest, ConnectionWithoutAddressesGetsPlaceholders) {
  auto [a, b] = SocketPair();
  LogCapture log;
  Config cfg = TestConfig(log);
  auto session = Session::Client(NewFdByteStream(a), &cfg);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ((*session)->LocalAddr().network, "braidel");
  EXPECT_EQ((*session)->Addr().text, "braidel:local");
  EXPECT_EQ((*session)->LocalAddr().text, "braidel:local");
  EXPECT_EQ((*session)->RemoteAddr().text, "braidel:remote");
  (void)(*session)->Close();
  ::close(b);
}

}  // namespace
}  // namespace zv::braidel
