// The connection broker over a real gRPC stream on a Unix socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pellix/grpc_broker.h"
#include "pellix/grpc_controller.grpc.pb.h"
#include "pellix/grpc_server_factory.h"
#include "support/plugin_binary.h"

namespace zv::pellix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A service whose methods all answer "unimplemented": a sync gRPC server
// needs at least one service to start.
plugin::GRPCController::Service g_placeholder;

std::unique_ptr<grpc::ServerBuilder> PlaceholderServer(const GRPCServerOptions& options) {
  auto b = DefaultGRPCServer(options);
  b->RegisterService(&g_placeholder);
  return b;
}

std::unique_ptr<grpc::Server> PlainServer(const std::string& path) {
  return PlaceholderServer({"unix:" + path, grpc::InsecureServerCredentials()})->BuildAndStart();
}

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder b;
    b.AddListeningPort("unix:" + scratch_.path() + "/broker.sock", grpc::InsecureServerCredentials());
    queue_.Register(&b);
    server_ = b.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    queue_.Start();
    channel_ = grpc::CreateChannel("unix:" + scratch_.path() + "/broker.sock",
                                   grpc::InsecureChannelCredentials());
    // A failing case must not hang the whole run.
    context_.set_deadline(std::chrono::system_clock::now() + seconds(60));
    stream_ = plugin::GRPCBroker::NewStub(channel_)->StartStream(&context_);
  }
  void TearDown() override {
    context_.TryCancel();
    (void)broker_.Close();
    server_->Shutdown(std::chrono::system_clock::now());
    queue_.Stop();
  }
  void Announce(uint32_t id, const std::string& network, const std::string& address) {
    plugin::ConnInfo info;
    info.set_service_id(id);
    info.set_network(network);
    info.set_address(address);
    ASSERT_TRUE(stream_->Write(info));
  }

  zv::testing::ScratchDir scratch_;
  GRPCBrokerServer streamer_;
  // A short time-out keeps the cases that wait it out quick; 5 s is the
  // default.
  static constexpr milliseconds kTimeout{400};
  GRPCBroker broker_{&streamer_, std::nullopt, kTimeout};
  GRPCQueueServer queue_{{}, {}, {streamer_.Method()}};
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReaderWriter<plugin::ConnInfo, plugin::ConnInfo>> stream_;
};

TEST_F(BrokerTest, IdsStartAtOne) {
  EXPECT_EQ(broker_.NextId(), 1u);
  EXPECT_EQ(broker_.NextId(), 2u);
}

TEST_F(BrokerTest, AcceptAnnouncesAPrivateSocket) {
  Result<std::unique_ptr<Listener>> l = broker_.Accept(9);
  ASSERT_TRUE(l.ok()) << l.status().message();
  plugin::ConnInfo info;
  ASSERT_TRUE(stream_->Read(&info));
  EXPECT_EQ(info.service_id(), 9u);
  EXPECT_EQ(info.network(), "unix");
  EXPECT_EQ(info.address(), (*l)->path());
  EXPECT_TRUE(CheckOwnerOnlySocket(info.address()).ok());
}

TEST_F(BrokerTest, DialsWhatTheHostAnnounced) {
  const std::string path = scratch_.path() + "/peer.sock";
  auto peer = PlainServer(path);
  ASSERT_NE(peer, nullptr);
  Announce(3, "unix", path);
  Result<std::shared_ptr<grpc::Channel>> ch = broker_.Dial(3);
  ASSERT_TRUE(ch.ok()) << ch.status().message();
  EXPECT_EQ((*ch)->GetState(false), GRPC_CHANNEL_READY);
  peer->Shutdown(std::chrono::system_clock::now());
}

TEST_F(BrokerTest, RejectsUnknownNetworks) {
  Announce(4, "udp", "somewhere");
  Result<std::shared_ptr<grpc::Channel>> ch = broker_.Dial(4);
  ASSERT_FALSE(ch.ok());
  EXPECT_EQ(ch.status().message(), "Unknown address type: somewhere");
}

// Both time-outs run side by side: a Dial nobody announces, and an
// announcement nobody dials within the time-out.
TEST_F(BrokerTest, PendingEntriesTimeOut) {
  auto unknown = std::async(std::launch::async, [this] { return broker_.Dial(99); });
  Announce(5, "unix", scratch_.path() + "/never.sock");
  const auto start = Clock::now();
  Result<std::shared_ptr<grpc::Channel>> never = unknown.get();
  EXPECT_GE(Clock::now() - start, kTimeout * 9 / 10);
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.status().message(), "timeout waiting for connection info");
  // Past the announcement's time-out, which began when the broker received it.
  std::this_thread::sleep_until(start + kTimeout * 13 / 10);
  Result<std::shared_ptr<grpc::Channel>> forgotten = broker_.Dial(5);
  ASSERT_FALSE(forgotten.ok());
  EXPECT_EQ(forgotten.status().message(), "timeout waiting for connection info");
}

TEST_F(BrokerTest, AcceptAndServeUntilClosed) {
  std::thread serving([this] { broker_.AcceptAndServe(11, PlaceholderServer); });
  plugin::ConnInfo info;
  ASSERT_TRUE(stream_->Read(&info));
  EXPECT_EQ(info.service_id(), 11u);
  auto ch = grpc::CreateChannel("unix:" + info.address(), grpc::InsecureChannelCredentials());
  EXPECT_TRUE(ch->WaitForConnected(std::chrono::system_clock::now() + seconds(5)));
  EXPECT_TRUE(broker_.Close().ok());
  serving.join();
}

TEST_F(BrokerTest, ClosedBrokerRefusesWork) {
  EXPECT_TRUE(broker_.Close().ok());
  plugin::ConnInfo info;
  EXPECT_EQ(streamer_.Send(info).message(), "broker closed");
  // The host's stream ends with it: nothing it sends is taken any more.
  EXPECT_FALSE(stream_->Read(&info));
  EXPECT_FALSE(broker_.Accept(1).ok());
}

// The host ending its stream closes the broker, also while sends are under
// way: each of them ends, sent or failed, and none is left waiting.
TEST_F(BrokerTest, HostEndingItsStreamClosesTheBroker) {
  plugin::ConnInfo info;
  info.set_service_id(1);
  ASSERT_TRUE(streamer_.Send(info).ok());
  std::vector<std::future<Status>> sends;
  for (int i = 0; i < 8; ++i)
    sends.push_back(std::async(std::launch::async, [&] { return streamer_.Send(info); }));
  context_.TryCancel();
  for (auto& send : sends) {
    ASSERT_EQ(send.wait_for(seconds(10)), std::future_status::ready);
    Status sent = send.get();
    if (!sent.ok()) {
      EXPECT_THAT(sent.message(), ::testing::AnyOf("broker closed", "broker stream closed"));
    }
  }
  // The end reaches the broker on the server's own time: until then a send
  // may still go out, or fail on the ended call.
  Status after = Status::Ok();
  for (int i = 0; i < 500; ++i) {
    after = streamer_.Send(info);
    if (after.message() == "broker closed") break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(after.message(), "broker closed");
}

}  // namespace
}  // namespace zv::pellix
