// Session: many ordered, flow-controlled byte streams over one connection.
//
// Either side may open streams; the opening side of the connection
// ("client") numbers its streams 1, 3, 5, ..., the accepting side
// ("server") 2, 4, 6, .... Each session runs a receive task, a send task
// (every frame goes through one queue, so frames never interleave on the
// wire) and, when enabled, a keep-alive task that pings the peer.
//
// A session ends when Close is called, when its connection fails or ends,
// when the peer breaks the protocol or sends a go-away with an error
// reason, or when a keep-alive ping goes unanswered. Then every stream is
// closed and waiting calls return. Accept reports why the session ended
// (end of stream when the peer simply hung up); other calls fail with
// "session shutdown".
//
// Sessions are shared: streams keep their session alive, and so do the
// session's own tasks until it ends. Call Close when done with a session.
#ifndef ZV_BRAIDEL_SESSION_H_
#define ZV_BRAIDEL_SESSION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "base/byte_stream.h"
#include "base/status.h"
#include "braidel/addr.h"
#include "braidel/config.h"
#include "braidel/frame.h"
#include "braidel/frame_reader.h"
#include "braidel/stream.h"

namespace zv::braidel {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The accepting and the opening side over `conn`, which the session owns
  // and closes. A null `config` means DefaultConfig(); the config is checked
  // with VerifyConfig.
  static Result<std::shared_ptr<Session>> Server(std::unique_ptr<ByteStream> conn,
                                                 const Config* config = nullptr);
  static Result<std::shared_ptr<Session>> Client(std::unique_ptr<ByteStream> conn,
                                                 const Config* config = nullptr);

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens a stream; the peer learns of it with the first frame. Fails with
  // "session shutdown", "remote end is not accepting connections" after the
  // peer's go-away, or "streams exhausted". Waits while accept_backlog of
  // this side's opens are unacknowledged.
  Result<std::shared_ptr<Stream>> Open();

  // Waits for the next stream the peer opened and acknowledges it. Fails
  // with the reason the session ended.
  Result<std::shared_ptr<Stream>> Accept();

  // Ends the session (idempotent): closes the connection, waits for the
  // receive task, closes every stream and joins the session's tasks. Sends
  // no go-away.
  Status Close();
  bool IsClosed() const { return shutdown_.load(); }
  // Waits for the session to end; the second form gives up after `timeout`
  // and says whether it ended.
  void WaitClosed();
  bool WaitClosedFor(std::chrono::milliseconds timeout);

  // Streams registered (opened or accepted and not yet closed both ways).
  int NumStreams();

  // Tells the peer to open no more streams; later SYNs are reset.
  Status GoAway();

  // Round-trip time of one ping; "i/o deadline reached" when no answer
  // comes within the write time-out.
  Result<std::chrono::nanoseconds> Ping();

  // The connection's addresses (see AddrSource); Addr is LocalAddr.
  braidel::Addr Addr() const { return LocalAddr(); }
  braidel::Addr LocalAddr() const;
  braidel::Addr RemoteAddr() const;

 private:
  friend class Stream;
  using Clock = std::chrono::steady_clock;

  // A frame waiting in the send queue. Lives on the stack of the caller
  // that waits for its result, so the payload is written straight from the
  // caller's bytes.
  struct SendRequest {
    enum class Phase { kQueued, kWriting, kDone };
    const char* body = nullptr;
    size_t body_size = 0;
    Phase phase = Phase::kQueued;
    Status result;
  };
  // One entry of the queue: either a waiter's request or a bare header
  // queued without waiting.
  struct SendItem {
    char header[kHeaderSize];
    SendRequest* waiter = nullptr;
  };
  static constexpr size_t kSendQueueSize = 64;

  Session(std::unique_ptr<ByteStream> conn, const Config& config, bool client);
  static Result<std::shared_ptr<Session>> Create(std::unique_ptr<ByteStream> conn,
                                                 const Config* config,
                                                 bool client);
  void Start();

  // Queues a frame and waits until it is written, within one write
  // time-out for both.
  Status SendAndWait(const Header& header, const char* body, size_t size);
  // Queues a bare header; waits only for room in the queue.
  Status SendNoWait(const Header& header);
  // Waits for room in the queue until `deadline`. Holds send_mu_.
  Status WaitForRoomLocked(std::unique_lock<std::mutex>& lock,
                           Clock::time_point deadline);
  // Waits for room, then queues `header` (with `waiter`, which may be null)
  // and wakes the send task. Holds send_mu_.
  Status EnqueueLocked(std::unique_lock<std::mutex>& lock,
                       Clock::time_point deadline, const Header& header,
                       SendRequest* waiter);
  Header GoAwayHeader(uint32_t reason);

  void SendLoop();
  void RecvLoop();
  Status HandleFrame(const Header& header);
  Status HandleStreamFrame(const Header& header);
  Status HandlePing(const Header& header);
  Status HandleGoAway(const Header& header);
  Status IncomingStream(uint32_t id);
  void KeepAliveLoop();

  // Ends the session; the first error given is kept as the reason.
  void CloseWithError(const Status& err);
  // Unregisters a stream closed both ways or reset.
  void CloseStream(const Stream& stream);
  // Unregisters a stream; one still awaiting its ACK gives its open slot
  // back, and `no_slot_log` is logged when there was none to give.
  void RemoveStream(const Stream& stream, const char* no_slot_log);
  // An ACK arrived for a stream this side opened.
  void EstablishStream(uint32_t id);
  // The next id of this side; fails with "streams exhausted" at the end.
  Result<uint32_t> TakeStreamID();
  // Takes and gives back one of the accept_backlog slots for opens.
  bool AcquireSynSlot();
  bool ReleaseSynSlot();

  // Both addresses of the connection, when it knows them.
  std::optional<std::pair<braidel::Addr, braidel::Addr>> ConnAddrs() const;

  void Log(const std::string& text);
  void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const Config config_;
  const bool client_;
  const std::unique_ptr<ByteStream> conn_;
  FrameReader reader_;  // used by the receive task only
  std::atomic<uint32_t> next_stream_id_;
  std::atomic<bool> local_go_away_{false};
  std::atomic<bool> remote_go_away_{false};

  std::mutex stream_mu_;  // guards streams_, inflight_
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  std::set<uint32_t> inflight_;

  std::mutex syn_mu_;  // guards syn_taken_
  std::condition_variable syn_cv_;
  int syn_taken_ = 0;

  std::mutex accept_mu_;  // guards accept_queue_
  std::condition_variable accept_cv_;
  std::deque<std::shared_ptr<Stream>> accept_queue_;

  std::mutex send_mu_;  // guards send_queue_ and every queued SendRequest
  std::condition_variable send_ready_cv_;  // an item was queued
  std::condition_variable send_room_cv_;   // an item left the queue
  std::condition_variable send_done_cv_;   // a request was written
  std::deque<SendItem> send_queue_;

  struct PingWaiter {
    bool answered = false;
  };
  std::mutex ping_mu_;  // guards pings_, ping_id_ and every PingWaiter
  std::condition_variable ping_cv_;
  std::map<uint32_t, PingWaiter*> pings_;
  uint32_t ping_id_ = 0;

  std::mutex shutdown_mu_;  // guards shutdown_err_, recv_done_
  std::condition_variable shutdown_cv_;  // shutdown_ set or recv_done_ set
  std::atomic<bool> shutdown_{false};  // written under shutdown_mu_
  Status shutdown_err_;
  bool recv_done_ = false;

  // Joins the tasks that have not been joined yet; a task that runs this
  // (by releasing the last reference) detaches itself, as it then returns.
  void JoinTasks();

  // Joined by Close or the destructor, whichever comes first.
  std::mutex join_mu_;  // guards the three thread objects
  std::thread recv_thread_;
  std::thread send_thread_;
  std::thread keep_alive_thread_;
};

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_SESSION_H_
