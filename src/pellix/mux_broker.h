// MuxBroker: extra connections between host and plugin inside one
// multiplexer session of the legacy transport.
//
// Either side announces a connection by opening a stream and writing a
// 4-byte little-endian id on it; the other side's Run loop reads the id and
// parks the stream until someone Accepts that id, which acknowledges it by
// writing the id back. A parked stream nobody accepts within the time-out
// (kBrokerTimeout, 5 seconds, unless given) is closed; an Accept nobody announces within it fails with
// "timeout waiting for accept". The same broker serves the host side.
//
// Every task the broker starts (the per-stream time-outs and whatever is
// given to Spawn) is joined by Close or the destructor.
#ifndef ZV_PELLIX_MUX_BROKER_H_
#define ZV_PELLIX_MUX_BROKER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "braidel/session.h"
#include "braidel/stream.h"
#include "pellix/server_protocol.h"
#include "pellix/task_group.h"

namespace zv::pellix {

class RPCService;

class MuxBroker {
 public:
  explicit MuxBroker(std::shared_ptr<braidel::Session> session,
                     std::chrono::milliseconds timeout = kBrokerTimeout);
  ~MuxBroker();
  MuxBroker(const MuxBroker&) = delete;
  MuxBroker& operator=(const MuxBroker&) = delete;

  // 1, 2, ...
  uint32_t NextId();

  // Waits for the stream announced with `id`, acknowledges it and returns
  // it. Fails with "session shutdown" once the broker is closed.
  Result<std::shared_ptr<braidel::Stream>> Accept(uint32_t id);

  // Accept, then serves `object` under "Plugin" on the stream until it
  // ends. Failures are logged.
  void AcceptAndServe(uint32_t id, std::shared_ptr<RPCService> object);

  // Opens a stream announcing `id` and waits for the peer's
  // acknowledgement.
  Result<std::shared_ptr<braidel::Stream>> Dial(uint32_t id);

  // The announcement loop: runs until the session ends.
  void Run();

  // Runs `fn` in a task of this broker (joined by Close).
  void Spawn(std::function<void()> fn) { tasks_.Spawn(std::move(fn)); }

  // Closes the session, wakes every waiter and joins the broker's tasks.
  // Must not be called from one of those tasks.
  Status Close();

 private:
  // An announced or awaited id: a one-slot queue of streams and whether an
  // Accept took from it.
  struct Pending {
    std::shared_ptr<braidel::Stream> stream;
    bool taken = false;
  };

  std::shared_ptr<Pending> GetOrCreateLocked(uint32_t id);
  void RemoveLocked(uint32_t id, const std::shared_ptr<Pending>& entry);
  // Parks `stream` under `id` and starts its time-out.
  void Park(uint32_t id, std::shared_ptr<braidel::Stream> stream);

  const std::shared_ptr<braidel::Session> session_;
  const std::chrono::milliseconds timeout_;
  std::atomic<uint32_t> next_id_{0};

  std::mutex mu_;  // guards streams_, closed_ and every Pending
  std::condition_variable cv_;
  std::map<uint32_t, std::shared_ptr<Pending>> streams_;
  bool closed_ = false;

  TaskGroup tasks_;
};

// The id's 4 bytes, little-endian, and back.
void PutId(uint32_t id, char out[4]);
uint32_t GetId(const char in[4]);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_MUX_BROKER_H_
