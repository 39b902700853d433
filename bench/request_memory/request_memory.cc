// Sends every request shape of tests/support/request_shapes.h to one plugin
// child (validate, plan, apply; each request within the transport's 4 MB)
// and prints, per call, the outcome, the time, the child's processor time
// (user and system, the steadier figure on a busy machine) and peak resident
// memory, and per shape the resident memory once the calls are done. The
// plugin's server refuses every statement, so an apply fails at its first
// one: what is measured is the plugin's handling of the request.
//
//   build/bench/request_memory/request_memory [shape-name ...]
//
// Exits non-zero when a call took longer than 2 s or peaked above 512 MB,
// or when the resident memory after a shape stays more than 64 MB above
// where it was before.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "support/plugin_binary.h"
#include "support/request_shapes.h"

namespace {

constexpr int64_t kPeakLimitKb = 512 * 1024;
constexpr int64_t kSettleMarginKb = 64 * 1024;
constexpr std::chrono::milliseconds kTimeLimit{2000};

std::string Outcome(const zv::testing::CallOutcome& call) {
  if (!call.status.ok()) return "transport: " + call.status.error_message();
  if (call.errors.empty()) return "ok";
  std::string first = call.errors.front();
  if (first.size() > 90) first = first.substr(0, 90) + "...";
  return "refused: " + first;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zv::testing;
  std::set<std::string> only(argv + 1, argv + argc);
  auto driver = RequestDriver::Start(PluginBinary());
  if (!driver.ok()) {
    std::fprintf(stderr, "%s\n", driver.status().message().c_str());
    return 2;
  }
  bool within = true;
  std::printf("%-22s %-9s %9s %8s %8s %9s  %s\n", "shape", "call", "bytes", "ms", "cpu ms",
              "peak MB", "outcome");
  for (const RequestShape& shape : RequestShapes()) {
    if (!only.empty() && only.count(shape.name) == 0) continue;
    auto before = ReadProcessMemory((*driver)->pid());
    for (const CallOutcome& call : (*driver)->Run(shape)) {
      std::printf("%-22s %-9s %9zu %8lld %8lld %9.1f  %s\n", shape.name.c_str(),
                  call.call.c_str(), call.request_bytes,
                  static_cast<long long>(call.elapsed.count()),
                  static_cast<long long>(call.cpu.count()), call.peak_kb / 1024.0,
                  Outcome(call).c_str());
      if (call.elapsed > kTimeLimit || call.peak_kb > kPeakLimitKb) within = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto after = ReadProcessMemory((*driver)->pid());
    if (!before.ok() || !after.ok()) {
      std::fprintf(stderr, "the plugin is gone\n");
      return 2;
    }
    std::printf("%-22s %-9s %9s %8s %8s %9s  resident %.1f MB before, %.1f MB after\n",
                shape.name.c_str(), "settled", "", "", "", "", before->rss_kb / 1024.0,
                after->rss_kb / 1024.0);
    if (after->rss_kb > before->rss_kb + kSettleMarginKb) within = false;
    std::fflush(stdout);
  }
  std::printf("%s\n", within ? "every call within 2 s and 512 MB, memory settled"
                             : "OUTSIDE THE BOUNDS");
  return within ? 0 : 1;
}
