#include "pellix/grpc_event_engine.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace zv::pellix {

using grpc_event_engine::experimental::EndpointConfig;
using grpc_event_engine::experimental::EventEngine;
using grpc_event_engine::experimental::MemoryAllocator;
using grpc_event_engine::experimental::MemoryAllocatorFactory;

namespace {

absl::Status Unsupported() {
  return absl::UnimplementedError("not offered by the plugin's event engine");
}

}  // namespace

struct LeanEventEngine::Core {
  using Clock = std::chrono::steady_clock;
  using Task = absl::AnyInvocable<void()>;
  struct Timer {
    Clock::time_point when;
    Task task;
  };

  // Queues `task` to run now; starts a thread when none is free for it.
  void Enqueue(Task task) {
    std::lock_guard<std::mutex> lock(mu);
    ready.push_back(std::move(task));
    Wake();
  }

  TaskHandle Schedule(Clock::time_point when, Task task) {
    std::lock_guard<std::mutex> lock(mu);
    const intptr_t id = next_id++;
    timers.emplace(id, Timer{when, std::move(task)});
    due.emplace(when, id);
    // A waiting thread looks at the new first deadline; with none waiting,
    // the busy ones look when their task is done.
    if (idle > 0) {
      cv.notify_one();
    } else if (threads.empty()) {
      StartThread();
    }
    return {{id, reinterpret_cast<intptr_t>(this)}};
  }

  bool Cancel(TaskHandle handle) {
    Task task;  // destroyed once mu is let go: it may call back in here
    std::lock_guard<std::mutex> lock(mu);
    if (handle.keys[1] != reinterpret_cast<intptr_t>(this)) return false;
    auto it = timers.find(handle.keys[0]);
    if (it == timers.end()) return false;
    due.erase({it->second.when, it->first});
    task = std::move(it->second.task);
    timers.erase(it);
    return true;
  }

  // Needs mu.
  void Wake() {
    if (idle > 0) {
      cv.notify_one();
    } else {
      StartThread();
    }
  }

  // Needs mu.
  void StartThread() {
    if (stop) return;
    threads.emplace_back([this, self = self] { Work(); });
  }

  // Moves the timers that have come due to the ready tasks. Needs mu.
  void TakeDue() {
    const Clock::time_point now = Clock::now();
    while (!due.empty() && due.begin()->first <= now) {
      auto timer = timers.find(due.begin()->second);
      ready.push_back(std::move(timer->second.task));
      timers.erase(timer);
      due.erase(due.begin());
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      TakeDue();
      if (!ready.empty()) {
        Task task = std::move(ready.front());
        ready.pop_front();
        // What remains needs a thread other than this one.
        if (!ready.empty()) Wake();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        continue;
      }
      if (stop) return;
      ++idle;
      if (due.empty()) {
        cv.wait(lock);
      } else {
        // A copy: the timer may be cancelled or taken by another thread
        // while this one waits.
        const Clock::time_point next = due.begin()->first;
        cv.wait_until(lock, next);
      }
      --idle;
    }
  }

  std::mutex mu;  // guards ready, timers, due, next_id, idle, stop, threads
  std::condition_variable cv;
  std::deque<Task> ready;
  // Timers not yet due by id (a handle's first key), and in the order they
  // come due.
  std::map<intptr_t, Timer> timers;
  std::set<std::pair<Clock::time_point, intptr_t>> due;
  intptr_t next_id = 1;
  int idle = 0;  // threads waiting for work
  bool stop = false;
  std::vector<std::thread> threads;  // run Work; joined by the engine's destructor
  // Held by every thread while it runs; set by the engine at its start.
  std::shared_ptr<Core> self;
};

namespace {

// Every lookup fails, through its callback and never before the call has
// returned, as the interface demands.
class NoDNSResolver final : public EventEngine::DNSResolver {
 public:
  explicit NoDNSResolver(EventEngine* engine) : engine_(engine) {}
  LookupTaskHandle LookupHostname(LookupHostnameCallback on_resolve, absl::string_view,
                                  absl::string_view, EventEngine::Duration) override {
    return Fail(std::move(on_resolve));
  }
  LookupTaskHandle LookupSRV(LookupSRVCallback on_resolve, absl::string_view,
                             EventEngine::Duration) override {
    return Fail(std::move(on_resolve));
  }
  LookupTaskHandle LookupTXT(LookupTXTCallback on_resolve, absl::string_view,
                             EventEngine::Duration) override {
    return Fail(std::move(on_resolve));
  }
  bool CancelLookup(LookupTaskHandle) override { return false; }

 private:
  template <class Callback>
  LookupTaskHandle Fail(Callback callback) {
    engine_->Run([callback = std::move(callback)]() mutable { callback(Unsupported()); });
    return {{0, 0}};
  }

  EventEngine* engine_;
};

}  // namespace

LeanEventEngine::LeanEventEngine() : core_(std::make_shared<Core>()) {
  core_->self = core_;
}

LeanEventEngine::~LeanEventEngine() {
  std::vector<std::thread> threads;
  std::map<intptr_t, Core::Timer> timers;  // dropped once mu is let go
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->stop = true;
    core_->cv.notify_all();
    threads.swap(core_->threads);
    timers.swap(core_->timers);
    core_->due.clear();
    // The threads hold the core from here on.
    core_->self = nullptr;
  }
  for (std::thread& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();  // ends once the task destroying the engine returns
    } else {
      t.join();
    }
  }
}

bool LeanEventEngine::IsWorkerThread() {
  std::lock_guard<std::mutex> lock(core_->mu);
  for (const std::thread& t : core_->threads)
    if (t.get_id() == std::this_thread::get_id()) return true;
  return false;
}

std::unique_ptr<EventEngine::DNSResolver> LeanEventEngine::GetDNSResolver(
    const DNSResolver::ResolverOptions&) {
  return std::make_unique<NoDNSResolver>(this);
}

absl::StatusOr<std::unique_ptr<EventEngine::Listener>> LeanEventEngine::CreateListener(
    Listener::AcceptCallback, absl::AnyInvocable<void(absl::Status)>, const EndpointConfig&,
    std::unique_ptr<MemoryAllocatorFactory>) {
  return Unsupported();
}

EventEngine::ConnectionHandle LeanEventEngine::Connect(OnConnectCallback on_connect,
                                                       const ResolvedAddress&,
                                                       const EndpointConfig&, MemoryAllocator,
                                                       Duration) {
  Run([on_connect = std::move(on_connect)]() mutable { on_connect(Unsupported()); });
  return {{0, 0}};
}

bool LeanEventEngine::CancelConnect(ConnectionHandle) { return false; }

void LeanEventEngine::Run(Closure* closure) {
  core_->Enqueue([closure] { closure->Run(); });
}

void LeanEventEngine::Run(absl::AnyInvocable<void()> closure) {
  core_->Enqueue(std::move(closure));
}

EventEngine::TaskHandle LeanEventEngine::RunAfter(Duration when, Closure* closure) {
  return Schedule(when, [closure] { closure->Run(); });
}

EventEngine::TaskHandle LeanEventEngine::RunAfter(Duration when,
                                                  absl::AnyInvocable<void()> closure) {
  return Schedule(when, std::move(closure));
}

EventEngine::TaskHandle LeanEventEngine::Schedule(Duration when,
                                                  absl::AnyInvocable<void()> task) {
  return core_->Schedule(Core::Clock::now() + std::chrono::ceil<Core::Clock::duration>(when),
                         std::move(task));
}

bool LeanEventEngine::Cancel(TaskHandle handle) { return core_->Cancel(handle); }

void UseLeanEventEngine() {
  grpc_event_engine::experimental::SetEventEngineFactory(
      [] { return std::make_unique<LeanEventEngine>(); });
}

}  // namespace zv::pellix
