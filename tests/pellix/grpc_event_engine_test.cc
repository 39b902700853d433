// The plugin's event engine: tasks and timers on its own threads, timers in
// the order they come due and never early, cancellation before they run,
// and a blocked task holding up no other.
#include "pellix/grpc_event_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace zv::pellix {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using Engine = grpc_event_engine::experimental::EventEngine;

// Despite its name it keeps no count: a promise can be set only once, so a second Run would throw.
class CountingClosure final : public Engine::Closure {
 public:
  void Run() override { ran.set_value(); }
  std::promise<void> ran;
};

// Answers every key as not set, for calls that require a configuration.
class NoConfig final : public grpc_event_engine::experimental::EndpointConfig {
 public:
  absl::optional<int> GetInt(absl::string_view) const override { return absl::nullopt; }
  absl::optional<absl::string_view> GetString(absl::string_view) const override {
    return absl::nullopt;
  }
  void* GetVoidPointer(absl::string_view) const override { return nullptr; }
};

TEST(LeanEventEngineTest, RunsTasksOnItsOwnThreads) {
  LeanEventEngine engine;
  EXPECT_FALSE(engine.IsWorkerThread());
  std::promise<bool> on_worker;
  engine.Run([&] { on_worker.set_value(engine.IsWorkerThread()); });
  // Blocks until the task has run, which also keeps `on_worker` alive for as long as the task
  // refers to it.
  EXPECT_TRUE(on_worker.get_future().get());
  CountingClosure closure;
  // This overload takes a pointer to a closure on the test's stack, so the test waits for it to
  // run before leaving.
  engine.Run(&closure);
  EXPECT_EQ(closure.ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(LeanEventEngineTest, TimersRunInTheOrderTheyComeDueAndNeverEarly) {
  LeanEventEngine engine;
  // Out of order and with 20 twice, so running timers in the order they were added would fail the
  // comparison below.
  const std::vector<int> delays_ms{60, 0, 20, 40, 20};
  std::mutex mu;
  std::vector<int> order;
  std::vector<milliseconds> late(delays_ms.size());
  std::promise<void> all;
  // Taken before any timer is set, so a timer that is on time never measures as early. Elapsed
  // time is cut to whole milliseconds: 20.7 ms for a 20 ms timer gives 0, while 19.9 ms gives -1
  // and fails.
  const auto start = steady_clock::now();
  for (size_t i = 0; i < delays_ms.size(); ++i) {
    engine.RunAfter(milliseconds(delays_ms[i]), [&, i] {
      // Timers may run on different threads at once, so the lock guards `order` and makes sure
      // exactly one of them sees the full count.
      std::lock_guard<std::mutex> lock(mu);
      late[i] = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start) -
                milliseconds(delays_ms[i]);
      order.push_back(delays_ms[i]);
      if (order.size() == delays_ms.size()) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 20, 20, 40, 60}));
  for (size_t i = 0; i < late.size(); ++i) EXPECT_GE(late[i].count(), 0) << "timer " << i;
}

TEST(LeanEventEngineTest, CancelStopsOnlyATimerNotYetRun) {
  LeanEventEngine engine;
  // A pending timer: cancelled, never run, and its task let go at once.
  auto held = std::make_shared<int>(0);
  bool ran = false;
  // The closure holds a second reference to `held`. When the count is back to 1 after the cancel,
  // the closure itself has been destroyed and not merely skipped.
  Engine::TaskHandle pending =
      engine.RunAfter(std::chrono::hours(1), [&ran, held] { ran = true; });
  EXPECT_TRUE(engine.Cancel(pending));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(engine.Cancel(pending)) << "a second cancel";

  // One that has run, and a handle the engine never gave out.
  std::promise<void> done;
  Engine::TaskHandle fired = engine.RunAfter(milliseconds(0), [&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_FALSE(engine.Cancel(fired));
  // Differs from a real handle in its second key alone, so matching on the first key is not
  // enough.
  EXPECT_FALSE(engine.Cancel({{fired.keys[0], fired.keys[1] + 1}}));
  EXPECT_FALSE(ran);
}

TEST(LeanEventEngineTest, ABlockedTaskHoldsUpNoOtherTaskOrTimer) {
  LeanEventEngine engine;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Takes up one worker until the test lets it go. The task and the timer below can run in the
  // meantime only on other threads.
  engine.Run([released] { released.wait(); });
  std::promise<void> task_ran, timer_ran;
  engine.Run([&] { task_ran.set_value(); });
  engine.RunAfter(milliseconds(10), [&] { timer_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(timer_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Comes after both waits, so the first task was still blocked when the others ran. It also frees
  // that task before the engine is destroyed.
  release.set_value();
}

TEST(LeanEventEngineTest, DestroyingDropsTimersNotYetDue) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    // The inner scope destroys the engine while the timer is still an hour away. The test then
    // checks that the task did not run and that its reference to `held` is gone.
    LeanEventEngine engine;
    engine.RunAfter(std::chrono::hours(1), [&ran, held] { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(LeanEventEngineTest, ConnectionsAndLookupsFailThroughTheirCallbacks) {
  LeanEventEngine engine;
  std::promise<absl::Status> connected, resolved;
  // The outcome arrives through the callback, perhaps on another thread, so a promise carries it
  // back. The get() calls below have no time limit: a callback that is never called would hang the
  // test.
  engine.Connect(
      [&](absl::StatusOr<std::unique_ptr<Engine::Endpoint>> ep) {
        connected.set_value(ep.status());
      },
      Engine::ResolvedAddress(), NoConfig(), {},
      std::chrono::seconds(1));
  // Kept in a variable so that the resolver outlives the lookup, whose result is awaited below.
  std::unique_ptr<Engine::DNSResolver> dns = engine.GetDNSResolver({});
  dns->LookupHostname(
      [&](absl::StatusOr<std::vector<Engine::ResolvedAddress>> r) {
        resolved.set_value(r.status());
      },
      "localhost", "80", std::chrono::seconds(1));
  EXPECT_EQ(connected.get_future().get().code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(resolved.get_future().get().code(), absl::StatusCode::kUnimplemented);
}

}  // namespace
}  // namespace zv::pellix
