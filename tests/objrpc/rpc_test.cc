// The object RPC over real socket pairs: our server answers Go's recorded
// net/rpc requests with Go's bytes, our client writes what Go's client
// writes, calls on one connection run concurrently, and a stream that
// cannot be read ends the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "objrpc/rpc_client.h"
#include "objrpc/rpc_server.h"
#include "objrpc/records.h"
#include "objrpc/samples.h"

namespace zv::objrpc {
namespace {

using testing::ReadVector;

// Two connected ends of one socket, so either end can play the server or the client and whatever
// is written to one is read from the other. The checks here and in ReadExactly are EXPECT, since
// ASSERT would need a function that returns void.
std::pair<std::shared_ptr<ByteStream>, std::shared_ptr<ByteStream>> SocketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {std::shared_ptr<ByteStream>(NewFdByteStream(fds[0])),
          std::shared_ptr<ByteStream>(NewFdByteStream(fds[1]))};
}

// Blocks until `n` bytes are in. If the stream ends sooner the test is marked failed, but the
// caller still gets a string of length `n`.
std::string ReadExactly(ByteStream& s, size_t n) {
  std::string out(n, '\0');
  Status st = ReadFull(s, out.data(), n);
  EXPECT_TRUE(st.ok()) << st.message();
  return out;
}

// Reads until the peer closes; true when it did.
bool ReadsToEnd(ByteStream& s) {
  char buf[4096];
  while (true) {
    Result<size_t> n = s.Read(buf, sizeof buf);
    // Any error stops the loop, but only a proper end of stream counts as true. Bytes that arrive
    // before it are thrown away.
    if (!n.ok()) return n.status().Is(Status::Kind::kEndOfStream);
  }
}

// The extra parentheses keep the comma between the template arguments from splitting the
// ASSERT_TRUE macro's argument. A failed ASSERT leaves only this function, and the calling test
// goes on.
void RegisterControl(ObjRpcServer& server) {
  ASSERT_TRUE((server.Register<bool, WireEmpty>(
                   "Control", "Ping", [](const bool&, WireEmpty*) { return Status::Ok(); }))
                  .ok());
  // The handler's error text is what the caller has to see: the client test expects the same
  // "boom" for its recorded "fail" call.
  ASSERT_TRUE((server.Register<bool, WireEmpty>(
                   "Control", "Fail",
                   [](const bool&, WireEmpty*) { return Status::Error("boom"); }))
                  .ok());
}

// The calls recorded from Go's net/rpc, in the order they were made.
const char* const kRecordedCalls[] = {"ping1",     "ping2",    "fail",
                                      "noservice", "nomethod", "illformed"};

TEST(ObjRpcServerTest, AnswersRecordedCallsAsNetRpcDoes) {
  ObjRpcServer server;
  RegisterControl(server);
  auto [ours, host] = SocketPair();
  Status served;
  // `ours` is a structured binding, so the thread takes a copy of the shared pointer under a new
  // name. The rest is captured by reference and must stay alive until the join.
  std::thread serving([&, s = ours] { served = server.Serve(*s); });
  // All calls share one connection and keep their recorded order. A gob stream defines a type only
  // once and net/rpc numbers the requests, so a request's bytes depend on those sent before it.
  for (const char* call : kRecordedCalls) {
    SCOPED_TRACE(call);
    std::string request = ReadVector(std::string("rpc_request_") + call + ".bin");
    std::string reply = ReadVector(std::string("rpc_reply_") + call + ".bin");
    ASSERT_TRUE(host->Write(request.data(), request.size()).ok());
    // Reading each reply before the next request goes out fixes the order of replies, which calls
    // running together would not. Surplus reply bytes would show up at the start of the next
    // comparison.
    EXPECT_EQ(ReadExactly(*host, reply.size()), reply);
  }
  // Closing the host's end is what lets Serve return, so it comes before the join. A close between
  // two requests counts as a normal end, hence the OK status below.
  EXPECT_TRUE(host->Close().ok());
  serving.join();
  EXPECT_TRUE(served.ok()) << served.message();
}

TEST(ObjRpcClientTest, WritesCallsAsNetRpcDoesAndReadsItsReplies) {
  auto [ours, host] = SocketPair();
  ObjRpcClient client(ours);
  struct Expect {
    const char* call;
    const char* method;
    const char* error;  // null for success
  };
  // No server takes part here: the errors come from the recorded replies, and the client has to
  // hand their text on unchanged. The order matters as it does for the server, since one client
  // sends them all.
  const Expect kCalls[] = {
      {"ping1", "Control.Ping", nullptr},
      {"ping2", "Control.Ping", nullptr},
      {"fail", "Control.Fail", "boom"},
      {"noservice", "Nope.Ping", "rpc: can't find service Nope.Ping"},
      {"nomethod", "Control.Nope", "rpc: can't find method Control.Nope"},
      {"illformed", "NoDot", "rpc: service/method request ill-formed: NoDot"},
  };
  for (const Expect& e : kCalls) {
    SCOPED_TRACE(e.call);
    std::string request = ReadVector(std::string("rpc_request_") + e.call + ".bin");
    std::string reply = ReadVector(std::string("rpc_reply_") + e.call + ".bin");
    // Call does not return before its reply is read, so the host's side needs a thread of its own.
    // It compares the request first and only then plays the recorded reply.
    std::thread host_side([&, h = host] {
      EXPECT_EQ(ReadExactly(*h, request.size()), request);
      EXPECT_TRUE(h->Write(reply.data(), reply.size()).ok());
    });
    WireEmpty out;
    Status st = client.Call(e.method, true, &out);
    // Joined in each round because the thread holds references to this round's `request` and
    // `reply`.
    host_side.join();
    if (e.error == nullptr) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      EXPECT_EQ(st.message(), e.error);
    }
  }
}

// A server with a method that only returns once `parties` calls are inside
// it at the same time: it succeeds only if calls really run concurrently.
class ConcurrentServer {
 public:
  // The method is registered before the serving thread starts, so no call can arrive ahead of it.
  explicit ConcurrentServer(int parties) : parties_(parties) {
    EXPECT_TRUE((server_.Register<uint64_t, uint64_t>(
                     "Test", "Double",
                     [this](const uint64_t& n, uint64_t* out) { return Double(n, out); }))
                    .ok());
    auto [ours, host] = SocketPair();
    host_ = host;
    serving_ = std::thread([this, s = ours] { served_ = server_.Serve(*s); });
  }
  // Without the close, Serve would go on waiting for requests and the join would never return. The
  // join also keeps the members alive for as long as the thread uses them.
  ~ConcurrentServer() {
    (void)host_->Close();
    serving_.join();
  }
  std::shared_ptr<ByteStream> host() { return host_; }

 private:
  // With 8 parties the first seven calls wait, and the eighth raises `inside_` to 8 and wakes them
  // all. The count never goes down, so a call that wakes late still finds the condition true. Were
  // calls run one by one, the first would give up after 10 seconds with an error.
  Status Double(uint64_t n, uint64_t* out) {
    std::unique_lock<std::mutex> lock(mu_);
    ++inside_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= parties_; })) {
      return Status::Error("calls did not overlap");
    }
    *out = 2 * n;
    return Status::Ok();
  }

  const int parties_;
  std::mutex mu_;  // guards inside_
  std::condition_variable cv_;
  int inside_ = 0;
  ObjRpcServer server_;
  std::shared_ptr<ByteStream> host_;
  Status served_;
  std::thread serving_;
};

TEST(ObjRpcTest, ConcurrentCallsOnOneConnectionOverlap) {
  constexpr int kCalls = 8;
  ConcurrentServer server(kCalls);
  ObjRpcClient client(server.host());
  std::vector<std::thread> callers;
  // Sized up front, so each caller writes to its own element and no lock or reallocation comes
  // into it. The joins below make those writes visible to the checks.
  std::vector<Status> results(kCalls);
  std::vector<uint64_t> replies(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      results[i] = client.Call("Test.Double", uint64_t(i), &replies[i]);
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(results[i].ok()) << results[i].message();
    // Each caller sent a different number, so a reply handed to the wrong caller shows: caller 3
    // must get 6.
    EXPECT_EQ(replies[i], 2u * i);
  }
  uint64_t unused;
  // An unknown method or service fails that call alone: the second of these calls still gets its
  // own answer over the same connection.
  EXPECT_EQ(client.Call("Test.Triple", uint64_t(1), &unused).message(),
            "rpc: can't find method Test.Triple");
  EXPECT_EQ(client.Call("Other.Double", uint64_t(1), &unused).message(),
            "rpc: can't find service Other.Double");
}

// A call that blocks until a later call on the same connection releases it
// must not be queued behind it, whether the workers that run calls are new
// or left idle by earlier calls.
TEST(ObjRpcTest, BlockedCallDoesNotHoldBackLaterCalls) {
  std::mutex mu;  // guards entered and released
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  ObjRpcServer server;
  ASSERT_TRUE((server.Register<uint64_t, uint64_t>(
                   "Test", "Wait",
                   [&](const uint64_t& n, uint64_t* out) {
                     std::unique_lock<std::mutex> lock(mu);
                     entered = true;
                     cv.notify_all();
                     // The time limit turns a server that queues Release behind Wait into a failed
                     // call instead of a hang.
                     if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; })) {
                       return Status::Error("never released");
                     }
                     // Uses up the release, so one release does not let a later waiter through as
                     // well.
                     released = false;
                     *out = n;
                     return Status::Ok();
                   }))
                  .ok());
  ASSERT_TRUE((server.Register<uint64_t, uint64_t>(
                   "Test", "Release",
                   [&](const uint64_t& n, uint64_t* out) {
                     std::lock_guard<std::mutex> lock(mu);
                     released = true;
                     cv.notify_all();
                     *out = n;
                     return Status::Ok();
                   }))
                  .ok());
  auto [ours, host] = SocketPair();
  Status served;
  std::thread serving([&, s = ours] { served = server.Serve(*s); });
  {
    ObjRpcClient client(host);
    uint64_t out = 0;
    // Calls one after another leave a worker idle for the next round.
    for (int round = 0; round < 3; ++round) {
      // Nobody waits yet, so this call leaves `released` true. Its handler has finished with the
      // flag by the time the reply is here, so the reset below cannot be overtaken.
      ASSERT_TRUE(client.Call("Test.Release", uint64_t(1), &out).ok());
      {
        std::lock_guard<std::mutex> lock(mu);
        entered = released = false;
      }
      Status waited;
      uint64_t waited_out = 0;
      std::thread waiter([&] { waited = client.Call("Test.Wait", uint64_t(7), &waited_out); });
      {
        std::unique_lock<std::mutex> lock(mu);
        // Release may only be sent once Wait is running. Sent earlier, it could set the flag
        // before Wait looks at it, and the round would pass without any call having blocked.
        cv.wait(lock, [&] { return entered; });
      }
      // The waiting call holds a worker now; this one needs another.
      ASSERT_TRUE(client.Call("Test.Release", uint64_t(2), &out).ok());
      waiter.join();
      EXPECT_TRUE(waited.ok()) << "round " << round << ": " << waited.message();
      // Wait echoes its own 7 while the releasing call sends 2, so swapped replies would be
      // noticed.
      EXPECT_EQ(waited_out, 7u);
    }
  }
  EXPECT_TRUE(host->Close().ok());
  serving.join();
  EXPECT_TRUE(served.ok()) << served.message();
}

TEST(ObjRpcTest, RecordsTravelBothWays) {
  ObjRpcServer server;
  ASSERT_TRUE((server.Register<plugin::WireResourceProviderApplyArgs,
                               plugin::WireResourceProviderApplyResponse>(
                   "Plugin", "Apply",
                   [](const plugin::WireResourceProviderApplyArgs& a,
                      plugin::WireResourceProviderApplyResponse* r) {
                     // The reply gets a state record of its own, so the change on the next line
                     // leaves the arguments as they were.
                     r->State = testing::Shared(*a.State);
                     r->State->attributes["planned"] = a.Diff->attributes.at("name").new_value;
                     return Status::Ok();
                   }))
                  .ok());
  auto [ours, host] = SocketPair();
  std::thread serving([&, s = ours] { (void)server.Serve(*s); });
  {
    // Nothing else in this test closes `host`, so the client has to go out of scope, ending the
    // connection, before the join below can return.
    ObjRpcClient client(host);
    plugin::WireResourceProviderApplyArgs args{testing::SampleInfo(),
                                               testing::Shared(testing::SampleState()),
                                               testing::Shared(testing::SampleDiff())};
    plugin::WireResourceProviderApplyResponse reply;
    ASSERT_TRUE(client.Call("Plugin.Apply", args, &reply).ok());
    zorvane::InstanceState want = testing::SampleState();
    // The handler copies the new value of "name" from the diff, which is "metrics" in SampleDiff.
    // The reply is therefore right only if both the state and the diff arrived.
    want.attributes["planned"] = "metrics";
    ASSERT_NE(reply.State, nullptr);
    EXPECT_TRUE(testing::SameOnWire(*reply.State, want));
    EXPECT_FALSE(reply.Error.has_value());
  }
  serving.join();
}

TEST(ObjRpcServerTest, MalformedStreamEndsTheConnection) {
  std::string header = ReadVector("rpc_request_ping1.bin");
  header.resize(header.size() - 4);  // keep the header, drop the bool body
  // Explicit lengths keep the zero bytes inside the literals, where a plain C string would end.
  // The two body cases start with a good header, so the server gets as far as the body.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"garbage", std::string("\x05\xff\xff\xff\xff\xff", 6)},
      {"message longer than allowed", std::string("\xfc\x7f\xff\xff\xff", 5)},
      {"body lies about its type", header + std::string("\x03\x0c\x00\x01", 4)},
      {"body string longer than its message", header + std::string("\x04\x0c\x00\x7f\x61", 5)},
      {"header of the wrong type", std::string("\x03\x04\x00\x02", 4)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new server and connection, because the one before has been ended by its
    // bad bytes.
    ObjRpcServer server;
    RegisterControl(server);
    auto [ours, host] = SocketPair();
    Status served;
    std::thread serving([&, s = ours] { served = server.Serve(*s); });
    ASSERT_TRUE(host->Write(c.bytes.data(), c.bytes.size()).ok());
    // The test still holds `ours` and has not closed `host`, so the end seen here has to come from
    // the server closing the stream itself.
    EXPECT_TRUE(ReadsToEnd(*host));
    serving.join();
    EXPECT_FALSE(served.ok());
  }
}

TEST(ObjRpcClientTest, CallsFailWhenTheConnectionDrops) {
  auto [ours, host] = SocketPair();
  ObjRpcClient client(ours);
  // Waiting for request bytes makes sure a call is pending when the connection drops. The close is
  // explicit because the test keeps its own reference to `host`.
  std::thread host_side([h = host] {
    char buf[64];
    (void)h->Read(buf, sizeof buf);  // the request arrives, no reply comes
    EXPECT_TRUE(h->Close().ok());
  });
  WireEmpty out;
  EXPECT_EQ(client.Call("Control.Ping", true, &out).message(), "unexpected EOF");
  host_side.join();
  // The first call was cut off while waiting for its reply. This one starts on a connection the
  // client already knows is gone, so it gets the shutdown text instead.
  EXPECT_EQ(client.Call("Control.Ping", true, &out).message(), kRpcShutdownText);
}

}  // namespace
}  // namespace zv::objrpc
