#include "pellix/mux_broker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "legacy_harness.h"

namespace zv::pellix {
namespace {

using std::chrono::milliseconds;
using testing::SessionPair;

constexpr milliseconds kShort{200};

class MuxBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = SessionPair::Make();
    plugin_ = std::make_unique<MuxBroker>(pair_.server, kShort);
    host_ = std::make_unique<MuxBroker>(pair_.client, kShort);
    plugin_->Spawn([b = plugin_.get()] { b->Run(); });
    host_->Spawn([b = host_.get()] { b->Run(); });
  }
  void TearDown() override {
    (void)host_->Close();
    (void)plugin_->Close();
  }

  SessionPair pair_;
  std::unique_ptr<MuxBroker> plugin_, host_;
};

TEST(MuxBrokerIdTest, IdsCountFromOneAndTravelLittleEndian) {
  SessionPair pair = SessionPair::Make();
  MuxBroker broker(pair.server);
  EXPECT_EQ(broker.NextId(), 1u);
  EXPECT_EQ(broker.NextId(), 2u);
  EXPECT_EQ(broker.NextId(), 3u);
  char bytes[4];
  PutId(0x01020304, bytes);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(GetId(bytes), 0x01020304u);
  PutId(0xfffffffe, bytes);
  EXPECT_EQ(GetId(bytes), 0xfffffffeu);
}

// Dial and Accept meet whichever comes first, and the stream carries data
// after the acknowledgement.
TEST_F(MuxBrokerTest, DialMeetsAcceptInEitherOrder) {
  for (bool accept_first : {true, false}) {
    uint32_t id = host_->NextId();
    std::future<Result<std::shared_ptr<braidel::Stream>>> accepted, dialled;
    auto accept = [&] { return host_->Accept(id); };
    auto dial = [&] { return plugin_->Dial(id); };
    if (accept_first) {
      accepted = std::async(std::launch::async, accept);
      std::this_thread::sleep_for(milliseconds(50));
      dialled = std::async(std::launch::async, dial);
    } else {
      dialled = std::async(std::launch::async, dial);
      std::this_thread::sleep_for(milliseconds(50));
      accepted = std::async(std::launch::async, accept);
    }
    Result<std::shared_ptr<braidel::Stream>> a = accepted.get(), d = dialled.get();
    ASSERT_TRUE(a.ok()) << a.status().message();
    ASSERT_TRUE(d.ok()) << d.status().message();
    ASSERT_TRUE((*d)->Write("ping", 4).ok());
    char buf[4];
    ASSERT_TRUE(ReadFull(**a, buf, 4).ok());
    EXPECT_EQ(std::string(buf, 4), "ping") << accept_first;
  }
}

TEST_F(MuxBrokerTest, AcceptWithoutAnnouncementTimesOut) {
  auto start = std::chrono::steady_clock::now();
  Result<std::shared_ptr<braidel::Stream>> got = plugin_->Accept(42);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "timeout waiting for accept");
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShort);
}

// A stream announcing an id nobody accepts is closed after the time-out:
// the dialler's wait for the acknowledgement ends with end of stream.
TEST_F(MuxBrokerTest, UnacceptedAnnouncementIsClosed) {
  Result<std::shared_ptr<braidel::Stream>> dialled = host_->Dial(77);
  ASSERT_FALSE(dialled.ok());
  EXPECT_TRUE(dialled.status().Is(Status::Kind::kEndOfStream)) << dialled.status().message();
  // The entry is gone: a later Accept of the same id waits afresh.
  EXPECT_EQ(plugin_->Accept(77).status().message(), "timeout waiting for accept");
}

TEST(MuxBrokerAckTest, WrongAcknowledgementFailsTheDial) {
  SessionPair pair = SessionPair::Make();
  MuxBroker host(pair.client);
  std::thread peer([&] {
    Result<std::shared_ptr<braidel::Stream>> s = pair.server->Accept();
    if (!s.ok()) return;
    char id[4];
    if (!ReadFull(**s, id, 4).ok()) return;
    PutId(GetId(id) + 1, id);
    Status acked = (*s)->Write(id, 4);
    EXPECT_TRUE(acked.ok()) << acked.message();
  });
  Result<std::shared_ptr<braidel::Stream>> dialled = host.Dial(5);
  peer.join();
  EXPECT_EQ(dialled.status().message(), "bad ack: 6 (expected 5)");
  (void)host.Close();
  (void)pair.server->Close();
}

// Closing the broker wakes a waiting Accept at once rather than after the
// time-out.
TEST(MuxBrokerCloseTest, CloseWakesWaiters) {
  SessionPair pair = SessionPair::Make();
  MuxBroker broker(pair.server, std::chrono::seconds(30));
  auto waiting = std::async(std::launch::async, [&] { return broker.Accept(3); });
  std::this_thread::sleep_for(milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(broker.Close().ok());
  EXPECT_FALSE(waiting.get().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  (void)pair.client->Close();
}

}  // namespace
}  // namespace zv::pellix
