// Cost of the legacy protocol's object RPC: an Apply argument whose state
// and diff hold N flat attributes, encoded to gob and decoded back (records
// included), and one call round trip over a socket pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <thread>

#include "objrpc/gob_decoder.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/memory_stream.h"
#include "objrpc/records.h"
#include "objrpc/rpc_client.h"
#include "objrpc/rpc_server.h"
#include "plugin/legacy/legacy_calls.h"

namespace {

using namespace zv::objrpc;
using namespace zv::plugin;  // the records of the provider service

// Times the gob path in three steps: records to bytes, bytes to records, and a whole call between
// a client and a server thread. All three use the argument built here, whose state and diff share
// the same n keys, so the attribute entries number 2n and the payload grows with n. The argument
// is made before each timed loop. Info has to be emplaced before its fields are set.
WireResourceProviderApplyArgs ApplyArgs(int n) {
  WireResourceProviderApplyArgs args;
  args.Info.emplace();
  args.Info->id = "influxdb_database.metrics";
  args.Info->module_path = {"root"};
  args.Info->type = "influxdb_database";
  args.State = std::make_shared<zv::zorvane::InstanceState>();
  args.Diff = std::make_shared<zv::zorvane::InstanceDiff>();
  args.State->id = "metrics";
  args.State->meta["schema_version"] = zv::FlatValue::String("1");
  for (int i = 0; i < n; ++i) {
    std::string key = "retention_policy." + std::to_string(i) + ".duration";
    args.State->attributes[key] = "24h";
    zv::zorvane::ResourceAttrDiff d;
    d.old_value = "24h";
    d.new_value = "48h";
    args.Diff->attributes[key] = d;
  }
  return args;
}

void BM_EncodeApplyArgs(benchmark::State& state) {
  WireResourceProviderApplyArgs args = ApplyArgs(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    GobEncoder enc;  // a fresh stream each time: type definitions included
    std::string out;
    // ToGob runs inside the timed loop, so turning the records into gob values is part of the
    // measured cost.
    if (!enc.Encode(GobTypeOf<WireResourceProviderApplyArgs>(), ToGob(args), &out).ok()) {
      state.SkipWithError("encode failed");
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_EncodeApplyArgs)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void BM_DecodeApplyArgs(benchmark::State& state) {
  WireResourceProviderApplyArgs args = ApplyArgs(static_cast<int>(state.range(0)));
  GobEncoder enc;
  std::string bytes;
  (void)enc.Encode(GobTypeOf<WireResourceProviderApplyArgs>(), ToGob(args), &bytes);
  for (auto _ : state) {
    // The bytes are a complete stream that starts with its type definitions, so each iteration
    // needs a new decoder reading from the beginning.
    MemoryByteStream stream(bytes);
    GobDecoder dec(&stream);
    zv::Result<GobValue> raw = dec.Decode(GobTypeOf<WireResourceProviderApplyArgs>());
    if (!raw.ok()) state.SkipWithError("decode failed");
    // Second stage of decoding: the generic gob value becomes the typed record, also within the
    // timing.
    auto record = FromGob<WireResourceProviderApplyArgs>(*raw);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_DecodeApplyArgs)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// One "Plugin.Apply" call that echoes the state, client to server and back.
void BM_CallRoundTrip(benchmark::State& state) {
  int fds[2];
  // Checked before the thread exists, so this early return leaves nothing to join.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  ObjRpcServer server;
  (void)server.Register<WireResourceProviderApplyArgs, WireResourceProviderApplyResponse>(
      "Plugin", "Apply",
      [](const WireResourceProviderApplyArgs& a, WireResourceProviderApplyResponse* r) {
        // Only the state goes back: the diff crosses the socket once per call, the state twice.
        r->State = a.State;
        return zv::Status::Ok();
      });
  std::unique_ptr<zv::ByteStream> server_end = zv::NewFdByteStream(fds[0]);
  // The thread borrows server and server_end by reference; both are declared earlier and outlive
  // it because of the join below.
  std::thread serving([&] { (void)server.Serve(*server_end); });
  {
    // The inner block ends the client's life before the join. Serve runs until its connection
    // ends, so joining while the client still held its end would wait forever.
    ObjRpcClient client(std::shared_ptr<zv::ByteStream>(zv::NewFdByteStream(fds[1])));
    WireResourceProviderApplyArgs args = ApplyArgs(static_cast<int>(state.range(0)));
    WireResourceProviderApplyResponse reply;
    for (auto _ : state) {
      if (!client.Call("Plugin.Apply", args, &reply).ok()) state.SkipWithError("call failed");
    }
  }
  serving.join();
}
// Real time is used because half of the work happens on the serving thread, which the calling
// thread's processor time would leave out.
BENCHMARK(BM_CallRoundTrip)->Arg(10)->Arg(100)->UseRealTime();

}  // namespace
