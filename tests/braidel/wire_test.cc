// A session against a raw peer that writes and reads frames byte by byte.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "braidel/errors.h"
#include "braidel/frame.h"
#include "braidel/session.h"
#include "braidel_fixture.h"

namespace zv::braidel {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RawFrame;
using testing::RawPeer;
using testing::SocketPair;
using testing::TestConfig;

constexpr uint8_t kData = 0, kWindow = 1, kPing = 2, kGoAway = 3;

class WireTest : public ::testing::Test {
 protected:
  void StartServer(Config config) { Start(config, false); }
  void StartClient(Config config) { Start(config, true); }
  void Start(Config config, bool client) {
    auto [a, b] = SocketPair();
    if (small_buffers_) {
      int size = 4096;
      ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ::setsockopt(b, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    peer_ = std::make_unique<RawPeer>(b);
    auto s = client ? Session::Client(NewFdByteStream(a), &config)
                    : Session::Server(NewFdByteStream(a), &config);
    ASSERT_TRUE(s.ok());
    session_ = *s;
  }
  void TearDown() override {
    if (session_) (void)session_->Close();
  }
  // The peer opens stream `id`; this side accepts and acknowledges it.
  Result<std::shared_ptr<Stream>> AcceptFromPeer(uint32_t id) {
    if (!peer_->Send(RawFrame(0, kWindow, kFlagSYN, id, 0)))
      return Status::Error("the peer could not send");
    auto s = session_->Accept();
    if (s.ok()) ExpectFrame(RawFrame(0, kWindow, kFlagACK, id, 0));
    return s;
  }
  // The reason the session ended, once it has.
  Status EndReason() {
    EXPECT_TRUE(session_->WaitClosedFor(5s));
    return session_->Accept().status();
  }
  void ExpectFrame(const std::string& want) {
    auto got = peer_->Recv(want.size());
    ASSERT_TRUE(got.has_value()) << "no frame";
    EXPECT_EQ(Header::Decode(got->data()).DebugString(),
              Header::Decode(want.data()).DebugString());
    EXPECT_EQ(*got, want);
  }

  bool small_buffers_ = false;
  LogCapture log_;
  std::unique_ptr<RawPeer> peer_;
  std::shared_ptr<Session> session_;
};

TEST(FrameTest, HeaderLayoutAndTextForm) {
  Header h = Header::Make(FrameType::kWindowUpdate, kFlagACK | kFlagFIN,
                          0x01020304, 0xfffffffe);
  char raw[kHeaderSize];
  h.Encode(raw);
  EXPECT_EQ(std::string(raw, kHeaderSize),
            RawFrame(0, kWindow, 6, 0x01020304, 0xfffffffe));
  EXPECT_EQ(Header::Decode(raw).DebugString(),
            "Vsn:0 Type:1 Flags:6 StreamID:16909060 Length:4294967294");
}

TEST_F(WireTest, OpeningSideFramesAreBitExact) {
  StartClient(TestConfig(log_));
  auto s = session_->Open();
  ASSERT_TRUE(s.ok());
  ExpectFrame(RawFrame(0, kWindow, kFlagSYN, 1, 0));
  ASSERT_TRUE((*s)->Write("hi", 2).ok());
  ExpectFrame(RawFrame(0, kData, 0, 1, 2, "hi"));
  // The peer acknowledges; then closes its half.
  ASSERT_TRUE(peer_->Send(RawFrame(0, kWindow, kFlagACK, 1, 0)));
  ASSERT_TRUE(peer_->Send(RawFrame(0, kData, kFlagFIN, 1, 3, "bye")));
  char buf[8];
  auto n = (*s)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "bye");
  EXPECT_TRUE((*s)->Read(buf, sizeof buf).status().Is(Status::Kind::kEndOfStream));
  ASSERT_TRUE((*s)->Close().ok());
  ExpectFrame(RawFrame(0, kWindow, kFlagFIN, 1, 0));
  EXPECT_EQ(session_->NumStreams(), 0);
  EXPECT_FALSE(log_.Contains("[ERR]"));
}

TEST_F(WireTest, AcceptingSideAcksAndGrantsWindowAtHalf) {
  StartServer(TestConfig(log_));
  auto s = AcceptFromPeer(1);
  ASSERT_TRUE(s.ok());

  // Reading less than half the window grants nothing; reaching half grants
  // exactly what was read.
  const size_t half = kInitialStreamWindow / 2;
  std::string payload(half, 'p');
  ASSERT_TRUE(peer_->Send(RawFrame(0, kData, 0, 1, half, payload)));
  std::string got(half, '\0');
  ASSERT_TRUE(ReadFull(**s, got.data(), half - 1).ok());
  EXPECT_FALSE(peer_->Recv(1, 100ms).has_value()) << "no update below half";
  ASSERT_TRUE(ReadFull(**s, got.data(), 1).ok());
  ExpectFrame(RawFrame(0, kWindow, 0, 1, half));
}

// A reader waiting when a data frame with FIN arrives gets the frame's
// bytes before end of stream. The window for getting this wrong is narrow,
// hence many streams.
TEST_F(WireTest, FinOnADataFrameComesAfterItsPayload) {
  StartServer(TestConfig(log_));
  int short_reads = 0;
  for (uint32_t id = 1; id < 1000; id += 2) {
    auto s = AcceptFromPeer(id);
    ASSERT_TRUE(s.ok());
    std::string got;
    std::thread reader([&] {
      char buf[16];
      while (true) {
        auto n = (*s)->Read(buf, sizeof buf);
        if (!n.ok()) break;
        got.append(buf, *n);
      }
    });
    ASSERT_TRUE(peer_->Send(RawFrame(0, kData, kFlagFIN, id, 3, "bye")));
    reader.join();
    if (got != "bye") ++short_reads;
    EXPECT_TRUE((*s)->Close().ok());
    ExpectFrame(RawFrame(0, kWindow, kFlagFIN, id, 0));
  }
  EXPECT_EQ(short_reads, 0);
}

TEST_F(WireTest, PingNumbersAreEchoed) {
  StartServer(TestConfig(log_));
  for (uint32_t number : {0u, 7u, 0xdeadbeefu, 0xffffffffu}) {
    ASSERT_TRUE(peer_->Send(RawFrame(0, kPing, kFlagSYN, 0, number)));
    ExpectFrame(RawFrame(0, kPing, kFlagACK, 0, number));
  }
  // Our own pings count up from 0; an answer to an unknown number is ignored.
  std::thread answer([&] {
    for (uint32_t want : {0u, 1u}) {
      auto h = peer_->RecvHeader();
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(*h, RawFrame(0, kPing, kFlagSYN, 0, want));
      peer_->Send(RawFrame(0, kPing, kFlagACK, 0, 12345));
      peer_->Send(RawFrame(0, kPing, kFlagACK, 0, want));
    }
  });
  EXPECT_TRUE(session_->Ping().ok());
  EXPECT_TRUE(session_->Ping().ok());
  answer.join();
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(WireTest, FullBacklogIsAnsweredWithResetAndTheSessionSurvives) {
  Config cfg = TestConfig(log_);
  cfg.accept_backlog = 2;
  StartServer(cfg);
  ASSERT_TRUE(peer_->Send(RawFrame(0, kWindow, kFlagSYN, 1, 0) +
                          RawFrame(0, kWindow, kFlagSYN, 3, 0) +
                          RawFrame(0, kData, kFlagSYN, 5, 4, "lost")));
  ExpectFrame(RawFrame(0, kWindow, kFlagRST, 5, 0));
  EXPECT_TRUE(log_.WaitFor("[WARN] braidel: backlog exceeded, forcing connection reset"));
  EXPECT_TRUE(log_.WaitFor("[WARN] braidel: Discarding data for stream: 5"));
  // Still alive and in step: a ping after the dropped payload is answered.
  ASSERT_TRUE(peer_->Send(RawFrame(0, kPing, kFlagSYN, 0, 42)));
  ExpectFrame(RawFrame(0, kPing, kFlagACK, 0, 42));
  for (uint32_t id : {1u, 3u}) {
    auto s = session_->Accept();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)->StreamID(), id);
  }
  EXPECT_EQ(session_->NumStreams(), 2);
}

TEST_F(WireTest, FramesForMissingStreamsAreSkipped) {
  StartServer(TestConfig(log_));
  ASSERT_TRUE(peer_->Send(RawFrame(0, kData, 0, 7, 5, "abcde") +
                          RawFrame(0, kWindow, 0, 9, 0) +
                          RawFrame(0, kPing, kFlagSYN, 0, 1)));
  ExpectFrame(RawFrame(0, kPing, kFlagACK, 0, 1));
  EXPECT_TRUE(log_.Contains("[WARN] braidel: Discarding data for stream: 7"));
  EXPECT_TRUE(log_.Contains(
      "[WARN] braidel: frame for missing stream: Vsn:0 Type:1 Flags:0 StreamID:9 Length:0"));
  // Each line is prefixed with the local date and time.
  for (const std::string& line : log_.Lines()) {
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[WARN\] braidel: .*\n)")))
        << line;
  }
}

TEST_F(WireTest, ResetByPeerFailsReadsAndWrites) {
  StartServer(TestConfig(log_));
  ASSERT_TRUE(peer_->Send(RawFrame(0, kWindow, kFlagSYN, 1, 0)));
  auto s = session_->Accept();
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(peer_->Send(RawFrame(0, kWindow, kFlagRST, 1, 0)));
  char b;
  EXPECT_TRUE(SameError((*s)->Read(&b, 1).status(), ErrConnectionReset()));
  EXPECT_TRUE(SameError((*s)->Write("x", 1), ErrConnectionReset()));
  EXPECT_TRUE(testing::Eventually([&] { return session_->NumStreams() == 0; }));
}

// The peer opens streams with ids of this side's parity, or reuses the id
// of a stream it reset: neither may displace a registered stream, and every
// stream still ends when the session does.
TEST_F(WireTest, PeerChosenIdsNeverDisplaceStreams) {
  StartServer(TestConfig(log_));
  auto theirs = AcceptFromPeer(2);
  ASSERT_TRUE(theirs.ok());
  auto ours = session_->Open();
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ((*ours)->StreamID(), 4u);
  ExpectFrame(RawFrame(0, kWindow, kFlagSYN, 4, 0));

  // Stream 1 is reset and opened again; closing the old one must leave the
  // new one registered.
  ASSERT_TRUE(peer_->Send(RawFrame(0, kWindow, kFlagSYN, 1, 0)));
  auto old_one = session_->Accept();
  ASSERT_TRUE(old_one.ok());
  ASSERT_TRUE(peer_->Send(RawFrame(0, kWindow, kFlagRST, 1, 0) +
                          RawFrame(0, kWindow, kFlagSYN, 1, 0)));
  auto new_one = session_->Accept();
  ASSERT_TRUE(new_one.ok());
  EXPECT_TRUE((*old_one)->Close().ok());
  EXPECT_EQ(session_->NumStreams(), 3);

  std::thread reader([&] {
    char b;
    for (auto* s : {&*theirs, &*new_one}) {
      EXPECT_TRUE((*s)->Read(&b, 1).status().Is(Status::Kind::kEndOfStream));
    }
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(session_->Close().ok());
  reader.join();
}

TEST_F(WireTest, GoAwayReasons) {
  struct Case {
    uint32_t reason;
    const char* want_error;  // nullptr: the session goes on
    const char* want_log;
  } cases[] = {
      {0, nullptr, nullptr},
      {1, "braidel protocol error", "[ERR] braidel: received protocol error go away"},
      {2, "remote braidel internal error", "[ERR] braidel: received internal error go away"},
      {3, "unexpected go away received", "[ERR] braidel: received unexpected go away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    LogCapture log;
    StartClient(TestConfig(log));
    ASSERT_TRUE(peer_->Send(RawFrame(0, kGoAway, 0, 0, c.reason)));
    if (c.want_error == nullptr) {
      // Reason 0 only stops new opens.
      ASSERT_TRUE(peer_->Send(RawFrame(0, kPing, kFlagSYN, 0, 5)));
      ExpectFrame(RawFrame(0, kPing, kFlagACK, 0, 5));
      EXPECT_TRUE(SameError(session_->Open().status(), ErrRemoteGoAway()));
      EXPECT_FALSE(session_->IsClosed());
    } else {
      EXPECT_EQ(EndReason().message(), c.want_error);
      EXPECT_TRUE(log.Contains(c.want_log));
      EXPECT_TRUE(peer_->SeesEof());
    }
    (void)session_->Close();
  }
}

// Bad input from the peer: each ends the session with its error; protocol
// violations on a stream are answered with a go-away of reason 1 first.
TEST_F(WireTest, BadInputEndsTheSession) {
  const uint32_t over = kInitialStreamWindow + 1;
  struct Case {
    const char* name;
    std::string bytes;
    const char* want_error;
    const char* want_log;  // nullptr: none required
    bool want_go_away;
  } cases[] = {
      {"unknown version", RawFrame(1, kPing, kFlagSYN, 0, 1),
       "invalid protocol version", "[ERR] braidel: Invalid protocol version: 1", false},
      {"garbage", std::string("\xff\xfe garbage bytes"), "invalid protocol version",
       "[ERR] braidel: Invalid protocol version: 255", false},
      {"unknown type", RawFrame(0, 4, 0, 0, 0), "invalid msg type", nullptr, false},
      {"beyond the window",
       RawFrame(0, kWindow, kFlagSYN, 1, 0) + RawFrame(0, kData, 0, 1, over),
       "recv window exceeded",
       "[ERR] braidel: receive window exceeded (stream: 1, remain: 262144, recv: 262145)",
       true},
      {"duplicate open",
       RawFrame(0, kWindow, kFlagSYN, 1, 0) + RawFrame(0, kWindow, kFlagSYN, 1, 0),
       "duplicate stream initiated", "[ERR] braidel: duplicate stream declared", true},
      {"second FIN",
       RawFrame(0, kWindow, kFlagSYN | kFlagFIN, 1, 0) + RawFrame(0, kWindow, kFlagFIN, 1, 0),
       "unexpected flag", "[ERR] braidel: unexpected FIN flag in state 5", true},
      {"truncated header", std::string("\x00\x02\x00", 3), "unexpected EOF",
       "[ERR] braidel: Failed to read header: unexpected EOF", false},
      {"payload shorter than its length",
       RawFrame(0, kWindow, kFlagSYN, 1, 0) + RawFrame(0, kData, 0, 1, 100, "short"),
       "unexpected EOF", "[ERR] braidel: Failed to read stream data: unexpected EOF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    StartServer(TestConfig(log));
    ASSERT_TRUE(peer_->Send(c.bytes));
    if (std::string(c.name) == "truncated header" ||
        std::string(c.name) == "payload shorter than its length") {
      ::shutdown(peer_->fd(), SHUT_WR);
    }
    EXPECT_EQ(EndReason().message(), c.want_error);
    if (c.want_log) {
      EXPECT_TRUE(log.Contains(c.want_log));
    }
    if (c.want_go_away) ExpectFrame(RawFrame(0, kGoAway, 0, 0, 1));
    EXPECT_TRUE(peer_->SeesEof());
    (void)session_->Close();
  }
}

TEST_F(WireTest, StreamKeepsBufferedDataAfterAWindowViolation) {
  StartServer(TestConfig(log_));
  ASSERT_TRUE(peer_->Send(RawFrame(0, kData, kFlagSYN, 1, 10, "0123456789")));
  auto s = session_->Accept();
  ASSERT_TRUE(s.ok());
  ExpectFrame(RawFrame(0, kWindow, kFlagACK, 1, 0));
  ASSERT_TRUE(peer_->Send(RawFrame(0, kData, 0, 1, kInitialStreamWindow)));
  EXPECT_TRUE(SameError(EndReason(), ErrRecvWindowExceeded()));
  char buf[32];
  auto n = (*s)->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "0123456789");
  EXPECT_TRUE((*s)->Read(buf, sizeof buf).status().Is(Status::Kind::kEndOfStream));
}

TEST_F(WireTest, UnansweredKeepAliveEndsTheSession) {
  Config cfg = TestConfig(log_);
  cfg.enable_keep_alive = true;
  cfg.keep_alive_interval = 50ms;
  cfg.connection_write_timeout = 100ms;
  StartClient(cfg);
  ExpectFrame(RawFrame(0, kPing, kFlagSYN, 0, 0));
  EXPECT_TRUE(SameError(EndReason(), ErrKeepAliveTimeout()));
  EXPECT_TRUE(log_.Contains("[ERR] braidel: keepalive failed: i/o deadline reached"));
}

// The peer stops reading: once the socket is full the send task blocks, a
// frame queued behind it times out, and closing the session frees the
// writer whose bytes are on the wire.
TEST_F(WireTest, BlockedConnectionGivesWriteTimeout) {
  Config cfg = TestConfig(log_);
  cfg.connection_write_timeout = 200ms;
  small_buffers_ = true;
  StartClient(cfg);
  auto s = session_->Open();
  ASSERT_TRUE(s.ok());
  std::string block(kInitialStreamWindow, 'w');
  std::thread writer([&] {
    Status w = (*s)->Write(block.data(), block.size());
    EXPECT_FALSE(w.ok());
  });
  std::this_thread::sleep_for(100ms);
  Status g = session_->GoAway();
  EXPECT_TRUE(SameError(g, ErrConnectionWriteTimeout())) << g.message();
  EXPECT_TRUE(g.Is(Status::Kind::kTimeout));
  (void)session_->Close();
  writer.join();
}

// The peer stops reading while our reader consumes its whole window: the
// window update times out behind the blocked connection. Once the peer
// reads again, the next read grants the window again instead of waiting
// for data the peer has no window to send.
TEST_F(WireTest, WindowUpdateLostToAWriteTimeoutIsGrantedAgain) {
  Config cfg = TestConfig(log_);
  cfg.connection_write_timeout = 200ms;
  small_buffers_ = true;
  StartServer(cfg);
  auto s = AcceptFromPeer(1);
  ASSERT_TRUE(s.ok());
  auto blocker = session_->Open();
  ASSERT_TRUE(blocker.ok());
  std::string fill(64 << 10, 'f');
  std::thread filler([&] { (void)(*blocker)->Write(fill.data(), fill.size()); });
  std::string window(kInitialStreamWindow, 'w');
  ASSERT_TRUE(peer_->Send(RawFrame(0, kData, 0, 1, window.size(), window)));
  std::this_thread::sleep_for(100ms);  // all of it buffered, the socket full
  std::string got(window.size(), '\0');
  auto n = (*s)->Read(got.data(), got.size());
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, window.size());

  Result<size_t> next = Status::Error("no read yet");
  std::thread reader([&] { next = (*s)->Read(got.data(), got.size()); });
  // Drain what the blocked connection held until stream 1's grant arrives.
  std::optional<Header> grant;
  for (int frames = 0; frames < 1000 && !grant; ++frames) {
    auto raw = peer_->Recv(kHeaderSize);
    if (!raw) break;
    Header h = Header::Decode(raw->data());
    if (h.type == kData && h.length > 0 && !peer_->Recv(h.length)) break;
    if (h.type == kWindow && h.stream_id == 1) grant = h;
  }
  EXPECT_TRUE(grant.has_value()) << "the window was never granted again";
  if (grant) {
    EXPECT_EQ(grant->length, kInitialStreamWindow);
    EXPECT_TRUE(peer_->Send(RawFrame(0, kData, 0, 1, 2, "ok")));
  } else {
    (void)session_->Close();  // ends the reader's wait
  }
  reader.join();
  if (grant) {
    EXPECT_TRUE(next.ok()) << next.status().message();
    EXPECT_EQ(next.ok() ? got.substr(0, *next) : "", "ok");
  }
  (void)session_->Close();
  filler.join();
}

}  // namespace
}  // namespace zv::braidel
