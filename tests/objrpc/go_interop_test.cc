// Live exchanges with Go's net/rpc over a Unix socket, when a Go toolchain
// is at hand: a Go client (whose type ids do not start where ours do) calls
// our server concurrently, and our client calls a Go server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "objrpc/rpc_client.h"
#include "objrpc/rpc_server.h"
#include "objrpc/records.h"
#include "objrpc/samples.h"

namespace zv::objrpc {
namespace {

// The tag keeps the two tests apart and the process id keeps parallel runs apart.
std::string SocketPath(const char* tag) {
  return (std::filesystem::temp_directory_path() /
          ("zv_objrpc_" + std::string(tag) + std::to_string(getpid())))
      .string();
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy() adds no terminator; the zeroed struct and the byte held back keep the path
  // null-terminated.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  return addr;
}

// Serves both as our server's reply and as the value expected from the Go server.
std::vector<zorvane::ResourceType> SampleResources() {
  return {{"influxdb_database", true, true}, {"influxdb_user", false, false}};
}

// The ASSERT macros return from this helper only, so a failed registration is recorded but does
// not stop the calling test.
void RegisterPlugin(ObjRpcServer& server) {
  ASSERT_TRUE((server.Register<plugin::WireResourceProviderApplyArgs,
                               plugin::WireResourceProviderApplyResponse>(
                   "Plugin", "Apply",
                   [](const plugin::WireResourceProviderApplyArgs& a,
                      plugin::WireResourceProviderApplyResponse* r) {
                     if (!a.State || !a.Diff) return Status::Error("missing state or diff");
                     // The reply is the request's state plus one attribute computed from the diff,
                     // so a right answer shows that both arguments arrived. The diff must hold an
                     // entry for "name".
                     r->State = testing::Shared(*a.State);
                     r->State->attributes["planned"] = a.Diff->attributes.at("name").new_value;
                     return Status::Ok();
                   }))
                  .ok());
  ASSERT_TRUE((server.Register<WireAny, std::vector<zorvane::ResourceType>>(
                   "Plugin", "Resources",
                   [](const WireAny&, std::vector<zorvane::ResourceType>* r) {
                     *r = SampleResources();
                     return Status::Ok();
                   }))
                  .ok());
}

TEST(GoInteropTest, GoClientCallsOurServerConcurrently) {
  const std::string& gen = testing::GoGenerator();
  if (gen.empty()) GTEST_SKIP() << "no Go toolchain";
  std::string path = SocketPath("srv");
  // bind fails on a path that exists, so a leftover socket file has to go first.
  std::filesystem::remove(path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = Address(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening before the client starts means its connection can wait in the queue even if the
  // serving thread has not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);

  ObjRpcServer server;
  RegisterPlugin(server);
  Status served;
  // The server needs its own thread because std::system below blocks until the Go client exits.
  std::thread serving([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::unique_ptr<ByteStream> stream = NewFdByteStream(fd);
    served = server.Serve(*stream);
  });
  std::string cmd = "'" + gen + "' -call '" + path + "'";
  // The Go client checks the replies itself and reports its verdict as the exit status.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the Go client saw a wrong reply";
  // The thread writes served by reference, so it may be read only after the join, which waits
  // until Serve has returned.
  serving.join();
  EXPECT_TRUE(served.ok()) << served.message();
  ::close(listener);
  std::filesystem::remove(path);
}

TEST(GoInteropTest, OurClientCallsGoServer) {
  const std::string& gen = testing::GoGenerator();
  if (gen.empty()) GTEST_SKIP() << "no Go toolchain";
  std::string path = SocketPath("cli");
  std::filesystem::remove(path);
  std::string cmd = "'" + gen + "' -serve '" + path + "'";
  FILE* go_server = popen(cmd.c_str(), "r");
  ASSERT_NE(go_server, nullptr);
  char line[16] = {};
  // Blocks until the Go process reports that it is ready; connecting earlier could find no
  // listening socket.
  ASSERT_NE(fgets(line, sizeof line, go_server), nullptr);
  ASSERT_STREQ(line, "ready\n");

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = Address(path);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  {
    // The client lives in an inner scope so that it is destroyed before pclose waits for the Go
    // process to exit.
    ObjRpcClient client(std::shared_ptr<ByteStream>(NewFdByteStream(fd)));
    std::vector<std::thread> callers;
    zorvane::InstanceState want = testing::SampleState();
    want.attributes["planned"] = "metrics";
    // Eight threads share one client, four for each method, so replies of two different types have
    // to find their way back to the right caller.
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&] {
        plugin::WireResourceProviderApplyArgs args{testing::SampleInfo(),
                                                   testing::Shared(testing::SampleState()),
                                                   testing::Shared(testing::SampleDiff())};
        plugin::WireResourceProviderApplyResponse reply;
        Status st = client.Call("Plugin.Apply", args, &reply);
        EXPECT_TRUE(st.ok()) << st.message();
        // Inside a thread's lambda a failed ASSERT leaves only that lambda; here it keeps the next
        // line from dereferencing null.
        ASSERT_NE(reply.State, nullptr);
        EXPECT_TRUE(testing::SameOnWire(*reply.State, want));
      });
      callers.emplace_back([&] {
        std::vector<zorvane::ResourceType> reply;
        GobValue raw;
        // This form of Call takes the gob types explicitly and yields a raw value, which FromGob
        // then turns into the record.
        Status st = client.Call("Plugin.Resources", NothingArgType(), NothingArg(),
                                GobTypeOf<std::vector<zorvane::ResourceType>>(), &raw);
        ASSERT_TRUE(st.ok()) << st.message();
        EXPECT_TRUE(testing::SameOnWire(*FromGob<std::vector<zorvane::ResourceType>>(raw),
                                        SampleResources()));
      });
    }
    for (auto& t : callers) t.join();
    WireEmpty none;
    // An error reported by the server must come back as the call's status with Go's own wording,
    // after the earlier calls on the same connection.
    EXPECT_EQ(client.Call("Plugin.Stop", true, &none).message(),
              "rpc: can't find method Plugin.Stop");
  }
  EXPECT_EQ(pclose(go_server), 0);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zv::objrpc
