// A host call that ends aborts the server request it is waiting for: the
// plugin executable over real gRPC, in front of a server that never answers
// or never stops answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "dyn/msgpack.h"
#include "support/misbehaving_http_server.h"
#include "support/plugin_binary.h"
#include "support/side_by_side.h"
#include "zvhost/host.h"

namespace zv::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Generous bounds for things that take well under a second.
constexpr milliseconds kHangBound{10000};

// The plugin's first retry pause, and how long a case watches for a
// statement that should never come: a further statement of the hook would
// follow the aborted one at once, a retry of it after the pause.
constexpr char kRetryPauseMs[] = "20";
constexpr milliseconds kNothingMoreWindow{300};

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<milliseconds>(d).count();
}

// The peak resident memory of process `pid` in kB (VmHWM), or -1.
long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string DiagnosticsText(const zvplugin5::ApplyResourceChange::Response& resp) {
  std::string out;
  for (const auto& d : resp.diagnostics()) out += d.summary() + " " + d.detail() + "\n";
  return out;
}

// The plugin (with a first retry pause of kRetryPauseMs), configured
// against `server`, and the planned creation of a database with three
// retention policies.
class PluginInFront {
 public:
  explicit PluginInFront(const MisbehavingHttpServer& server, const std::string& timeout = "2m") {
    auto host = zvhost::Host::Start({.plugin = PluginBinary(),
                                     .env = {{"ZV_INFLUXDB_RETRY_PAUSE_MS", kRetryPauseMs}},
                                     .out = [](const std::string&) {}});
    EXPECT_TRUE(host.ok()) << host.status().message();
    if (!host.ok()) return;
    host_ = std::move(*host);
    configured_ = host_->Configure({{"url", server.base_url()}, {"timeout", timeout}});
  }

  zvhost::Host& host() { return *host_; }
  const Status& configured() const { return configured_; }

  // Applies the planned database with `ctx`; the gRPC status of the call.
  grpc::Status ApplyDatabase(grpc::ClientContext* ctx,
                             zvplugin5::ApplyResourceChange::Response* resp) {
    json policies = json::array();
    for (const char* name : {"a", "b", "c"}) {
      policies.push_back({{"name", name}, {"duration", "1d"}});
    }
    zvhost::RunConfig run;
    run.resources = {{"influxdb_database", "db",
                      {{"name", "stuck"}, {"retention_policies", policies}}}};
    auto plan = host_->Plan(run, zvhost::StateFile{}, false);
    EXPECT_TRUE(plan.ok()) << plan.status().message();
    if (!plan.ok() || plan->changes.size() != 1) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "no plan");
    }
    const zvhost::PlannedChange& c = plan->changes[0];
    const DynType& type = host_->Schema(c.type)->type;
    zvplugin5::ApplyResourceChange::Request req;
    req.set_type_name(c.type);
    req.mutable_prior_state()->set_msgpack(*EncodeMsgpack(c.prior, type));
    req.mutable_planned_state()->set_msgpack(*EncodeMsgpack(c.planned, type));
    req.mutable_config()->set_msgpack(*EncodeMsgpack(c.config, type));
    req.set_planned_private(c.planned_private);
    return host_->stub().ApplyResourceChange(ctx, req, resp);
  }

 private:
  std::unique_ptr<zvhost::Host> host_;
  Status configured_;
};

TEST(CancellationTest, EveryWayACallEndsAbortsTheRequestAndSendsNoMore) {
  struct Case {
    const char* name;
    // Ends the call, given the plugin and the call's context; returns when
    // it ended it. Null: the call's deadline ends it.
    std::function<Clock::time_point(PluginInFront&, grpc::ClientContext&)> end;
    grpc::StatusCode code;
    const char* diagnostic;  // expected in the diagnostics when the call returns
  };
  // Long enough that the other cases are over when it passes: the host must
  // act on its own deadline before the plugin's answer to it arrives, which
  // the other cases' teardown can delay.
  const milliseconds kDeadline{1500};
  const Case cases[] = {
           Case{"StopProvider",
                [](PluginInFront& p, grpc::ClientContext&) {
                  grpc::ClientContext stop_ctx;
                  zvplugin5::Stop::Response stopped;
                  auto at = Clock::now();
                  EXPECT_TRUE(p.host().stub().Stop(&stop_ctx, {}, &stopped).ok());
                  return at;
                },
                grpc::StatusCode::OK, "CREATE DATABASE: the provider was stopped"},
           Case{"host hangs up",
                [](PluginInFront&, grpc::ClientContext& ctx) {
                  auto at = Clock::now();
                  ctx.TryCancel();
                  return at;
                },
                grpc::StatusCode::CANCELLED, nullptr},
           Case{"deadline", nullptr, grpc::StatusCode::DEADLINE_EXCEEDED, nullptr},
  };
  auto run = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    MisbehavingHttpServer server(Misbehaviour::kNeverAnswer);
    PluginInFront plugin(server);
    ASSERT_TRUE(plugin.configured().ok()) << plugin.configured().message();

    grpc::ClientContext ctx;
    const auto start = Clock::now();
    Clock::time_point ended_at = start + kDeadline;
    if (!c.end) ctx.set_deadline(std::chrono::system_clock::now() + kDeadline);
    std::thread ender;
    if (c.end) {
      ender = std::thread([&] {
        ASSERT_TRUE(server.WaitForRequests(1, kHangBound));
        std::this_thread::sleep_for(milliseconds(300));
        ended_at = c.end(plugin, ctx);
      });
    }
    zvplugin5::ApplyResourceChange::Response resp;
    grpc::Status status = plugin.ApplyDatabase(&ctx, &resp);
    if (ender.joinable()) ender.join();
    EXPECT_EQ(status.error_code(), c.code) << status.error_message();
    if (c.diagnostic) {
      EXPECT_THAT(DiagnosticsText(resp), HasSubstr(c.diagnostic));
    }

    std::optional<Clock::time_point> hung_up = server.WaitForHangUp(kHangBound);
    ASSERT_TRUE(hung_up.has_value());
    std::printf("[ measured ] %s: the server request ended %lld ms after the call did\n", c.name,
                Ms(*hung_up - ended_at));
    EXPECT_LT(*hung_up - ended_at, kHangBound);
    // The hook goes no further: none of the three policies is sent, the
    // aborted request is not tried again, and the plugin still serves.
    std::this_thread::sleep_for(kNothingMoreWindow);
    EXPECT_EQ(server.misbehaved_requests(), 1);
    grpc::ClientContext schema_ctx;
    zvplugin5::GetProviderSchema::Response schema;
    EXPECT_TRUE(plugin.host().stub().GetSchema(&schema_ctx, {}, &schema).ok());
  };
  RunSideBySide(cases, run);
}

TEST(CancellationTest, EveryStuckServerShapeEndsTheApplyWithinItsTimeout) {
  struct Case {
    const char* name;
    Misbehaviour how;
    // The provider's "timeout": short where it is what ends the apply; long
    // where the size limit must end it first, however slowly the 64 MB
    // arrive on a busy machine.
    const char* timeout;
    const char* message;
  };
  const Case cases[] = {
      Case{"never answers", Misbehaviour::kNeverAnswer, "300ms",
           "CREATE DATABASE: no complete answer within the time-out of 300ms"},
      Case{"headers then stall", Misbehaviour::kHeadersThenStall, "300ms",
           "CREATE DATABASE: no complete answer within the time-out of 300ms"},
      Case{"drips headers", Misbehaviour::kDripHeaders, "300ms",
           "CREATE DATABASE: no complete answer within the time-out of 300ms"},
      Case{"endless body", Misbehaviour::kEndlessBody, "5s",
           "CREATE DATABASE: the answer is larger than the limit of 64 MB"},
      Case{"huge error text", Misbehaviour::kHugeErrorText, "5s",
           "CREATE DATABASE: the answer is larger than the limit of 64 MB"},
  };
  RunSideBySide(cases, [](const Case& c) {
    SCOPED_TRACE(c.name);
    MisbehavingHttpServer server(c.how);
    PluginInFront plugin(server, c.timeout);
    ASSERT_TRUE(plugin.configured().ok()) << plugin.configured().message();
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    zvplugin5::ApplyResourceChange::Response resp;
    const auto start = Clock::now();
    ASSERT_TRUE(plugin.ApplyDatabase(&ctx, &resp).ok());
    std::printf("[ measured ] apply, server %s: error after %lld ms\n", c.name,
                Ms(Clock::now() - start));
    EXPECT_THAT(DiagnosticsText(resp), HasSubstr(c.message));
    EXPECT_EQ(server.misbehaved_requests(), 1);
  });
}

TEST(CancellationTest, ConfigureAgainstAServerThatNeverAnswersEndsAtItsTimeout) {
  MisbehavingHttpServer server(Misbehaviour::kNeverAnswer, 0, /*answer_pings=*/false);
  const auto start = Clock::now();
  PluginInFront plugin(server, "300ms");
  std::printf("[ measured ] Configure failed after %lld ms\n", Ms(Clock::now() - start));
  EXPECT_LT(Clock::now() - start, kHangBound);
  EXPECT_THAT(plugin.configured().message(),
              HasSubstr("error pinging server: GET " + server.base_url() +
                        "/ping: no complete answer within the time-out of 300ms"));
}

TEST(CancellationTest, AnEndlessAnswerIsRefusedWithinBoundedMemory) {
  MisbehavingHttpServer server(Misbehaviour::kEndlessBody);
  PluginInFront plugin(server);
  ASSERT_TRUE(plugin.configured().ok()) << plugin.configured().message();
  const pid_t pid = plugin.host().plugin()->pid();
  const long before_kb = PeakRssKb(pid);

  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  zvplugin5::ApplyResourceChange::Response resp;
  ASSERT_TRUE(plugin.ApplyDatabase(&ctx, &resp).ok());
  EXPECT_THAT(DiagnosticsText(resp),
              HasSubstr("CREATE DATABASE: the answer is larger than the limit of 64 MB"));
  const long peak_kb = PeakRssKb(pid);
  std::printf("[ measured ] endless answer: plugin peak RSS %ld MB (%ld MB before), %zu MB sent\n",
              peak_kb / 1024, before_kb / 1024, server.bytes_sent() >> 20);
  // A generous bound: without the limit the plugin grew by gigabytes in
  // seconds.
  EXPECT_LT(peak_kb, 1024 * 1024);
}

}  // namespace
}  // namespace zv::testing
