// LeanEventEngine: the gRPC event engine of a serving plugin, on as few
// threads as its work needs.
//
// gRPC's built-in engine starts a pool of threads and a timer thread of its
// own as soon as the first server is built (three threads at rest even when
// gRPC sees two processors), although in this gRPC a server only hands it
// the occasional task or timer: sockets, calls and their deadlines are
// served by gRPC's own pollers and timer threads, not by the engine. This
// engine runs tasks and timers on one thread, and starts one more only
// when a task is waiting while every thread is busy, so that a task that
// runs long holds up no other.
//
// Connections, listeners and name lookups are not offered: gRPC asks the
// engine for them only under experiments that are off. They fail, each
// through its callback as the interface demands.
//
// Thread safety: every method may be called from any thread, also from the
// engine's own. The destructor joins the threads (one that destroys the
// engine from a task of its own is let go instead, as it cannot join
// itself); tasks queued by then still run, timers not yet due are dropped.
#ifndef ZV_PELLIX_GRPC_EVENT_ENGINE_H_
#define ZV_PELLIX_GRPC_EVENT_ENGINE_H_

#include <grpc/event_engine/event_engine.h>

#include <memory>

namespace zv::pellix {

class LeanEventEngine final : public grpc_event_engine::experimental::EventEngine {
 public:
  LeanEventEngine();
  ~LeanEventEngine() override;

  bool IsWorkerThread() override;
  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions&) override;
  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(
      Listener::AcceptCallback on_accept, absl::AnyInvocable<void(absl::Status)> on_shutdown,
      const grpc_event_engine::experimental::EndpointConfig& config,
      std::unique_ptr<grpc_event_engine::experimental::MemoryAllocatorFactory> factory) override;
  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress& addr,
                           const grpc_event_engine::experimental::EndpointConfig& args,
                           grpc_event_engine::experimental::MemoryAllocator memory_allocator,
                           Duration timeout) override;
  bool CancelConnect(ConnectionHandle handle) override;

  void Run(Closure* closure) override;
  void Run(absl::AnyInvocable<void()> closure) override;
  TaskHandle RunAfter(Duration when, Closure* closure) override;
  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override;
  bool Cancel(TaskHandle handle) override;

 private:
  struct Core;

  TaskHandle Schedule(Duration when, absl::AnyInvocable<void()> task);

  // Shared with the threads, so that one let go by the destructor can
  // still finish its task and leave.
  std::shared_ptr<Core> core_;
};

// Makes LeanEventEngine the engine gRPC creates whenever it needs one.
// Called once, at the start of serving, before the first gRPC server is
// built.
void UseLeanEventEngine();

}  // namespace zv::pellix

#endif  // ZV_PELLIX_GRPC_EVENT_ENGINE_H_
