// Cost of one legacy provider call end to end, in process: the host's
// proxy calls "Plugin.Apply" with a state and a diff of N flat attributes;
// the call crosses the multiplexer session of an RPCServer connection
// (plain or TLS over a Unix socket), the brokered connection of the
// dispensed provider, the provider service and the record mapping, and the
// new state comes back the same way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "pellix/handshake.h"
#include "pellix/listener.h"
#include "pellix/rpc_server.h"
#include "pellix/tls.h"
#include "plugin/legacy/fake_provider.h"
#include "plugin/legacy/resource_provider_server.h"
#include "zvhost/legacy/legacy_connection.h"

namespace {

using namespace zv;

// The fake provider without its write to standard output.
class QuietProvider : public testing::FakeProvider {
 public:
  zorvane::StateResult Apply(const zorvane::InstanceInfo&,
                             std::shared_ptr<zorvane::InstanceState> state,
                             std::shared_ptr<zorvane::InstanceDiff> diff) override {
    auto next = state->DeepCopy();
    for (const auto& [key, e] : diff->attributes) next->attributes[key] = e.new_value;
    return {next, Status::Ok()};
  }
};

class QuietPlugin : public pellix::Plugin {
 public:
  Result<std::shared_ptr<pellix::RPCObject>> Server(pellix::MuxBroker* broker) override {
    return plugin::NewResourceProviderServer(broker, std::make_shared<QuietProvider>());
  }
};

// An RPCServer on a real socket, and the host connected to it.
struct Served {
  std::unique_ptr<pellix::Listener> listener;
  std::unique_ptr<pellix::RPCServer> server;
  std::thread serving;
  std::unique_ptr<zvhost::LegacyConnection> conn;
  std::shared_ptr<zorvane::ResourceProvider> provider;

  explicit Served(bool tls) {
    listener = std::move(pellix::Listener::Reserve()).value();
    pellix::ServerProtocolParams p{.logger = logging::New()};
    p.plugins = {{"provider", std::make_shared<QuietPlugin>()}};
    p.done = std::make_shared<pellix::DoneSignal>();
    p.listener = listener.get();
    zvhost::LegacyConnectOptions options{.address = listener->path()};
    if (tls) {
      pellix::Certificate server_cert =
          std::move(pellix::GenerateCertificate(pellix::kLocalHostName)).value();
      pellix::Certificate host_cert =
          std::move(pellix::GenerateCertificate(pellix::kLocalHostName)).value();
      p.tls = std::move(pellix::MakeTLSConfig(
                            server_cert, pellix::ParseCertificatePool(host_cert.cert_pem)))
                  .value();
      options.client_cert = host_cert;
      options.server_cert_pem = server_cert.cert_pem;
    }
    server = std::make_unique<pellix::RPCServer>(std::move(p));
    (void)server->Init();
    serving = std::thread([this] { server->Serve(listener.get()); });
    conn = std::move(zvhost::LegacyConnection::Connect(options)).value();
    provider = std::move(conn->DispenseProvider()).value();
  }
  ~Served() {
    provider.reset();
    conn.reset();
    server->Done();
    serving.join();
    server.reset();
  }
};

void BM_LegacyApply(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Served served(state.range(1) != 0);
  zorvane::InstanceInfo info{"fake_thing.a", {"root"}, "fake_thing"};
  auto prior = std::make_shared<zorvane::InstanceState>();
  prior->id = "a";
  auto diff = std::make_shared<zorvane::InstanceDiff>();
  for (int i = 0; i < n; ++i) {
    std::string key = "rule." + std::to_string(i) + ".x";
    prior->attributes[key] = "24h";
    diff->attributes[key].old_value = "24h";
    diff->attributes[key].new_value = "48h";
  }
  for (auto _ : state) {
    zorvane::StateResult r = served.provider->Apply(info, prior, diff);
    if (!r.status.ok() || !r.state) state.SkipWithError("apply failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegacyApply)
    ->ArgsProduct({{1, 64, 1024}, {0, 1}})
    ->ArgNames({"attrs", "tls"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
