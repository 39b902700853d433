// The unary methods served on one completion queue, over a real gRPC server
// on a Unix socket: short handlers answer on the queue's thread, blocking
// ones on workers, so that a stuck call neither holds up the others nor
// misses its cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/deferred_work.h"
#include "pellix/done_signal.h"
#include "pellix/grpc_broker.grpc.pb.h"
#include "pellix/grpc_controller.grpc.pb.h"
#include "pellix/grpc_health.grpc.pb.h"
#include "pellix/grpc_queue_server.h"
#include "support/plugin_binary.h"

namespace zv::pellix {
namespace {

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Check answers on the queue's thread. Watch is served as the same unary
// method on a worker, where "block" waits until the call is cancelled (or
// the test lets go). "refuse" answers with an error. "defer" leaves work
// for after its answer, which waits until the test has the answer.
class UnaryServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GRPCUnaryMethod check{"/grpc.health.v1.Health/Check", [this](grpc::ServerContext* ctx, grpc::ByteBuffer* in,
                                         grpc::ByteBuffer* out) { return Check(ctx, in, out); },
                          /*may_block=*/false};
    GRPCUnaryMethod watch = check;
    watch.name = "/grpc.health.v1.Health/Watch";
    watch.may_block = true;
    unary_ = std::make_unique<GRPCQueueServer>(std::vector{check, watch},
                                               std::vector<GRPCStreamMethod>{});
    grpc::ServerBuilder builder;
    const std::string address = "unix:" + scratch_.path() + "/unary.sock";
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
    builder.RegisterService(&beside_);  // a synchronous service on the same server
    unary_->Register(&builder);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    unary_->Start();
    channel_ = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
    stub_ = Health::NewStub(channel_);
  }
  void TearDown() override {
    released_.Raise();
    server_->Shutdown(std::chrono::system_clock::now());
    unary_->Stop();
  }

  grpc::Status Check(grpc::ServerContext* ctx, grpc::ByteBuffer* in, grpc::ByteBuffer* out) {
    HealthCheckRequest req;
    grpc::Status s = grpc::SerializationTraits<HealthCheckRequest>::Deserialize(in, &req);
    if (!s.ok()) return s;
    if (req.service() == "refuse") return grpc::Status(grpc::StatusCode::ABORTED, "refused");
    if (req.service() == "block") {
      ++blocked_;
      while (!ctx->IsCancelled() && !released_.WaitFor(milliseconds(10))) {
      }
      if (ctx->IsCancelled()) ++saw_cancel_;
      return grpc::Status(grpc::StatusCode::CANCELLED, "gone");
    }
    if (req.service() == "defer") {
      DeferredWork::Defer([this] {
        if (answered_.WaitFor(seconds(10))) ++deferred_after_answer_;
      });
    }
    HealthCheckResponse resp;
    resp.set_status(HealthCheckResponse::SERVING);
    bool own;
    return grpc::SerializationTraits<HealthCheckResponse>::Serialize(resp, out, &own);
  }

  grpc::Status Call(const std::string& service, grpc::ClientContext* ctx,
                    HealthCheckResponse* resp) {
    HealthCheckRequest req;
    req.set_service(service);
    return stub_->Check(ctx, req, resp);
  }

  // A blocking call on a worker, which ends with the call's status.
  std::future<grpc::Status> Block(grpc::ClientContext* ctx) {
    return std::async(std::launch::async, [this, ctx] {
      HealthCheckRequest req;
      req.set_service("block");
      auto reader = stub_->Watch(ctx, req);
      HealthCheckResponse resp;
      while (reader->Read(&resp)) {
      }
      return reader->Finish();
    });
  }

  // Whether `count` reaches `want` within a few seconds.
  static bool Reaches(const std::atomic<int>& count, int want) {
    for (int i = 0; i < 500 && count.load() < want; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    return count.load() >= want;
  }

  zv::testing::ScratchDir scratch_;
  plugin::GRPCController::Service beside_;
  std::unique_ptr<GRPCQueueServer> unary_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<Health::Stub> stub_;
  DoneSignal released_, answered_;
  std::atomic<int> blocked_{0}, saw_cancel_{0}, deferred_after_answer_{0};
};

TEST_F(UnaryServerTest, AnswersRefusesAndLeavesOtherMethodsUnimplemented) {
  grpc::ClientContext ok_ctx, refused_ctx, stream_ctx;
  HealthCheckResponse resp;
  ASSERT_TRUE(Call("", &ok_ctx, &resp).ok());
  EXPECT_EQ(resp.status(), HealthCheckResponse::SERVING);
  grpc::Status refused = Call("refuse", &refused_ctx, &resp);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::ABORTED);
  EXPECT_EQ(refused.error_message(), "refused");
  // Neither served here nor by the synchronous service beside.
  auto stream = plugin::GRPCBroker::NewStub(channel_)->StartStream(&stream_ctx);
  stream->WritesDone();
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// What a handler defers runs once its answer is sent, off the queue's
// thread: the answer comes while the work still waits, and a call after it
// is answered too.
TEST_F(UnaryServerTest, DeferredWorkRunsAfterTheAnswerIsSent) {
  grpc::ClientContext defer_ctx, next_ctx;
  defer_ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
  next_ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
  HealthCheckResponse resp;
  ASSERT_TRUE(Call("defer", &defer_ctx, &resp).ok());
  EXPECT_TRUE(Call("", &next_ctx, &resp).ok());
  EXPECT_EQ(deferred_after_answer_.load(), 0);
  answered_.Raise();
  EXPECT_TRUE(Reaches(deferred_after_answer_, 1));
}

// Three calls stuck on workers: a short call still answers, a cancelled
// one sees its cancellation while the others stay stuck, and the server's
// stop cancels the rest, which Stop waits for.
TEST_F(UnaryServerTest, StuckCallsHoldUpNothingAndSeeTheirCancellation) {
  grpc::ClientContext ctx[3];
  std::vector<std::future<grpc::Status>> stuck;
  for (grpc::ClientContext& c : ctx) stuck.push_back(Block(&c));
  ASSERT_TRUE(Reaches(blocked_, 3));

  grpc::ClientContext short_ctx;
  short_ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
  HealthCheckResponse resp;
  EXPECT_TRUE(Call("", &short_ctx, &resp).ok());

  ctx[0].TryCancel();
  EXPECT_TRUE(Reaches(saw_cancel_, 1));
  EXPECT_EQ(stuck[0].get().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(saw_cancel_.load(), 1) << "the other calls were cancelled too";

  server_->Shutdown(std::chrono::system_clock::now());
  unary_->Stop();
  EXPECT_EQ(saw_cancel_.load(), 3);
  for (size_t i = 1; i < stuck.size(); ++i) EXPECT_FALSE(stuck[i].get().ok());
}

}  // namespace
}  // namespace zv::pellix
