// Costs of the InfluxDB exchange: decoding answers (which keeps every
// number's text) and one statement's round trip to a real influxd, with the
// client's pooled connections and with a fresh client (a new connection) per
// statement.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "influxdb/influx_client.h"
#include "influxdb/query_response.h"
#include "influxdb/statements.h"
#ifdef ZV_BENCH_WITH_INFLUXD
#include "support/influxd_fixture.h"
#endif

namespace zv::influxdb {
namespace {

// An answer shaped like SHOW RETENTION POLICIES with `rows` rows.
std::string PolicyAnswer(int rows) {
  std::string body =
      R"({"results":[{"statement_id":0,"series":[{"columns":["name","duration",)"
      R"("shardGroupDuration","replicaN","default"],"values":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ",";
    body += "[\"policy_" + std::to_string(i) + "\",\"168h0m0s\",\"24h0m0s\"," +
            std::to_string(i % 3 + 1) + "," + (i == 0 ? "true" : "false") + "]";
  }
  return body + "]}]}]}\n";
}

void BM_DecodeAnswer(benchmark::State& state) {
  const std::string body = PolicyAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<QueryResponse> r = DecodeQueryResponse(body);
    benchmark::DoNotOptimize(r);
    if (!r.ok()) state.SkipWithError(r.status().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeAnswer)->Arg(1)->Arg(100)->Arg(10000);

// An answer shaped like SHOW USERS with `rows` users.
std::string UserAnswer(int rows) {
  std::string body = R"({"results":[{"statement_id":0,"series":[{"columns":["user","admin"],)"
                     R"("values":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) body += ",";
    body += "[\"user_" + std::to_string(i) + "\"," + (i % 2 ? "true" : "false") + "]";
  }
  return body + "]}]}]}\n";
}

// The read of one user in a listing of 2,000: the whole answer decoded
// (range 0), or only what the read needs (range 1: the user's row in full,
// the first cell of the rows before it, nothing after it). The user sits
// in the middle of the listing.
void BM_DecodeUserListing(benchmark::State& state) {
  const std::string body = UserAnswer(2000);
  const RowSelection selection{.first_cell = "user_1000", .stop_at_match = true};
  const RowSelection* rows = state.range(0) == 1 ? &selection : nullptr;
  for (auto _ : state) {
    Result<QueryResponse> r = DecodeQueryResponse(body, rows);
    benchmark::DoNotOptimize(r);
    if (!r.ok()) state.SkipWithError(r.status().message().c_str());
  }
}
BENCHMARK(BM_DecodeUserListing)->Arg(0)->Arg(1);

#ifdef ZV_BENCH_WITH_INFLUXD
// One server for every benchmark, started on first use (on the main
// thread) and stopped when the program exits.
zv::testing::InfluxdFixture* Server() {
  static std::unique_ptr<zv::testing::InfluxdFixture> server = [] {
    auto started = zv::testing::InfluxdFixture::Start();
    return started.ok() ? std::move(started).value() : nullptr;
  }();
  return server.get();
}

std::unique_ptr<InfluxClient> ClientFor(const zv::testing::InfluxdFixture& server) {
  InfluxClientOptions options;
  options.base_url = *ParseUrl(server.base_url());
  return std::make_unique<InfluxClient>(std::move(options));
}

void BM_ShowDatabasesPooled(benchmark::State& state) {
  if (Server() == nullptr) return state.SkipWithError("influxd did not start");
  std::unique_ptr<InfluxClient> client = ClientFor(*Server());
  for (auto _ : state) {
    Result<QueryResponse> r = RunQuery(*client, "SHOW DATABASES");
    if (!r.ok()) state.SkipWithError(r.status().message().c_str());
  }
}
BENCHMARK(BM_ShowDatabasesPooled)->UseRealTime();

void BM_ShowDatabasesFreshConnection(benchmark::State& state) {
  if (Server() == nullptr) return state.SkipWithError("influxd did not start");
  for (auto _ : state) {
    std::unique_ptr<InfluxClient> client = ClientFor(*Server());
    Result<QueryResponse> r = RunQuery(*client, "SHOW DATABASES");
    if (!r.ok()) state.SkipWithError(r.status().message().c_str());
  }
}
BENCHMARK(BM_ShowDatabasesFreshConnection)->UseRealTime();

void BM_ShowDatabasesConcurrent(benchmark::State& state) {
  // Made before the threads start: the server exists already (the
  // benchmarks above started it on the main thread).
  static std::unique_ptr<InfluxClient> shared =
      Server() != nullptr ? ClientFor(*Server()) : nullptr;
  if (shared == nullptr) return state.SkipWithError("influxd did not start");
  for (auto _ : state) {
    Result<QueryResponse> r = RunQuery(*shared, "SHOW DATABASES");
    if (!r.ok()) state.SkipWithError(r.status().message().c_str());
  }
}
BENCHMARK(BM_ShowDatabasesConcurrent)->Threads(8)->UseRealTime();
#endif

}  // namespace
}  // namespace zv::influxdb
