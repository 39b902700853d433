// Throughput and latency of the stream multiplexer over a Unix socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/byte_stream.h"
#include "braidel/config.h"
#include "braidel/session.h"

namespace zv::braidel {
namespace {

struct Pair {
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> server;

  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    Config config = DefaultConfig();
    config.enable_keep_alive = false;
    config.log_output = [](std::string_view) {};
    client = *Session::Client(NewFdByteStream(fds[0]), &config);
    server = *Session::Server(NewFdByteStream(fds[1]), &config);
  }
  ~Pair() {
    (void)client->Close();
    (void)server->Close();
  }
};

// One stream, written in blocks of range(0) bytes and drained by a reader
// task: the cost of framing, the send queue and window updates per byte.
void BM_StreamThroughput(benchmark::State& state) {
  Pair pair;
  auto writer = *pair.client->Open();
  auto reader = *pair.server->Accept();
  std::thread drain([&] {
    std::string buf(1 << 16, '\0');
    while (reader->Read(buf.data(), buf.size()).ok()) {
    }
  });
  const std::string block(static_cast<size_t>(state.range(0)), 'b');
  for (auto _ : state) {
    if (!writer->Write(block.data(), block.size()).ok()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  (void)writer->Close();
  drain.join();
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamThroughput)->Arg(512)->Arg(16 << 10)->Arg(1 << 20)->UseRealTime();

// Open, accept and close a stream both ways.
void BM_OpenAcceptClose(benchmark::State& state) {
  Pair pair;
  for (auto _ : state) {
    auto opened = pair.client->Open();
    auto accepted = pair.server->Accept();
    if (!opened.ok() || !accepted.ok()) {
      state.SkipWithError("open failed");
      break;
    }
    (void)(*opened)->Close();
    (void)(*accepted)->Close();
  }
}
BENCHMARK(BM_OpenAcceptClose)->UseRealTime();

void BM_PingRoundTrip(benchmark::State& state) {
  Pair pair;
  for (auto _ : state) {
    if (!pair.client->Ping().ok()) {
      state.SkipWithError("ping failed");
      break;
    }
  }
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

}  // namespace
}  // namespace zv::braidel

BENCHMARK_MAIN();
