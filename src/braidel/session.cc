#include "braidel/session.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "braidel/errors.h"
#include "logging/plain.h"

namespace zv::braidel {
namespace {

// Ids at or above this cannot be taken: the next one would wrap.
constexpr uint32_t kMaxStreamID = 4294967294u;

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

// "2006/01/02 15:04:05 " in local time.
std::string DateTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

// Errors that only say the connection went away are not worth a log line.
bool IsQuietReadError(const Status& s) {
  const std::string& m = s.message();
  return s.Is(Status::Kind::kEndOfStream) ||
         m.find("closed") != std::string::npos ||
         m.find("reset by peer") != std::string::npos;
}

}  // namespace

Result<std::shared_ptr<Session>> Session::Server(std::unique_ptr<ByteStream> conn,
                                                 const Config* config) {
  return Create(std::move(conn), config, false);
}

Result<std::shared_ptr<Session>> Session::Client(std::unique_ptr<ByteStream> conn,
                                                 const Config* config) {
  return Create(std::move(conn), config, true);
}

Result<std::shared_ptr<Session>> Session::Create(std::unique_ptr<ByteStream> conn,
                                                 const Config* config,
                                                 bool client) {
  Config cfg = config ? *config : DefaultConfig();
  ZV_RETURN_IF_ERROR(VerifyConfig(cfg));
  if (!conn) return Status::Error("no connection");
  std::shared_ptr<Session> session(new Session(std::move(conn), cfg, client));
  session->Start();
  return session;
}

Session::Session(std::unique_ptr<ByteStream> conn, const Config& config,
                 bool client)
    : config_(config),
      client_(client),
      conn_(std::move(conn)),
      reader_(*conn_),
      next_stream_id_(client ? 1 : 2) {}

// Each task holds a reference to the session until it returns, so the
// session outlives its tasks; the destructor therefore runs only after they
// have ended (or on the last of them, as its final act).
void Session::Start() {
  recv_thread_ = std::thread([self = shared_from_this()] { self->RecvLoop(); });
  send_thread_ = std::thread([self = shared_from_this()] { self->SendLoop(); });
  if (config_.enable_keep_alive) {
    keep_alive_thread_ =
        std::thread([self = shared_from_this()] { self->KeepAliveLoop(); });
  }
}

Session::~Session() {
  CloseWithError(ErrSessionShutdown());
  JoinTasks();
}

void Session::JoinTasks() {
  std::lock_guard<std::mutex> lock(join_mu_);
  for (std::thread* t : {&recv_thread_, &send_thread_, &keep_alive_thread_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();  // this task dropped the last reference and now returns
    } else {
      t->join();
    }
  }
}

void Session::Log(const std::string& text) {
  if (config_.log_output) {
    config_.log_output(DateTimePrefix() + text + "\n");
  } else {
    logging::PlainLog(text);
  }
}

void Session::Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Log(text);
}

// ---- Opening and accepting ----

bool Session::AcquireSynSlot() {
  std::unique_lock<std::mutex> lock(syn_mu_);
  syn_cv_.wait(lock, [&] {
    return shutdown_.load() || syn_taken_ < config_.accept_backlog;
  });
  if (shutdown_.load()) return false;
  ++syn_taken_;
  return true;
}

bool Session::ReleaseSynSlot() {
  std::lock_guard<std::mutex> lock(syn_mu_);
  if (syn_taken_ == 0) return false;
  --syn_taken_;
  syn_cv_.notify_one();
  return true;
}

// The counter never wraps: a wrapped id could collide with a live one.
Result<uint32_t> Session::TakeStreamID() {
  uint32_t id = next_stream_id_.load();
  do {
    if (id >= kMaxStreamID) return ErrStreamsExhausted();
  } while (!next_stream_id_.compare_exchange_weak(id, id + 2));
  return id;
}

Result<std::shared_ptr<Stream>> Session::Open() {
  if (IsClosed()) return ErrSessionShutdown();
  if (remote_go_away_.load()) return ErrRemoteGoAway();
  if (!AcquireSynSlot()) return ErrSessionShutdown();

  std::shared_ptr<Stream> stream;
  while (!stream) {
    Result<uint32_t> id = TakeStreamID();
    if (!id.ok()) {
      ReleaseSynSlot();
      return id.status();
    }
    auto candidate = std::make_shared<Stream>(shared_from_this(), *id,
                                              StreamState::kInit);
    // Checked under the lock that shutdown takes to empty the map, so no
    // stream is registered after that (it would keep the session alive).
    std::lock_guard<std::mutex> lock(stream_mu_);
    if (shutdown_.load()) {
      ReleaseSynSlot();
      return ErrSessionShutdown();
    }
    // A peer that opened a stream with one of our ids keeps it; replacing
    // it would leave that stream unregistered and never closed.
    if (streams_.count(*id) > 0) continue;
    streams_[*id] = candidate;
    inflight_.insert(*id);
    stream = std::move(candidate);
  }
  Status s = stream->SendWindowUpdate();
  if (!s.ok()) {
    RemoveStream(*stream,
                 "[ERR] braidel: aborted stream open without inflight syn semaphore");
    return s;
  }
  return stream;
}

Result<std::shared_ptr<Stream>> Session::Accept() {
  std::shared_ptr<Stream> stream;
  {
    std::unique_lock<std::mutex> lock(accept_mu_);
    accept_cv_.wait(lock, [&] {
      return shutdown_.load() || !accept_queue_.empty();
    });
    if (!shutdown_.load()) {
      stream = std::move(accept_queue_.front());
      accept_queue_.pop_front();
    }
  }
  if (!stream) {
    std::lock_guard<std::mutex> lock(shutdown_mu_);
    return shutdown_err_;
  }
  ZV_RETURN_IF_ERROR(stream->SendWindowUpdate());
  return stream;
}

int Session::NumStreams() {
  std::lock_guard<std::mutex> lock(stream_mu_);
  return static_cast<int>(streams_.size());
}

void Session::CloseStream(const Stream& stream) {
  RemoveStream(stream, "[ERR] braidel: SYN tracking out of sync");
}

// Removes the entry only while it is this very stream: a peer may reuse the
// id of a stream it reset, and the newer stream must stay registered (or it
// would never be closed when the session ends).
void Session::RemoveStream(const Stream& stream, const char* no_slot_log) {
  const uint32_t id = stream.StreamID();
  bool was_inflight = false;
  {
    std::lock_guard<std::mutex> lock(stream_mu_);
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.get() != &stream) return;
    streams_.erase(it);
    was_inflight = inflight_.erase(id) > 0;
  }
  if (was_inflight && !ReleaseSynSlot()) Log(no_slot_log);
}

// Only an id that is still awaiting its ACK gives back a slot, so a peer
// that acknowledges streams it did not receive cannot free other slots.
void Session::EstablishStream(uint32_t id) {
  bool was_inflight;
  {
    std::lock_guard<std::mutex> lock(stream_mu_);
    was_inflight = inflight_.erase(id) > 0;
  }
  if (!was_inflight) {
    Log("[ERR] braidel: established stream without inflight SYN (no tracking entry)");
    return;
  }
  if (!ReleaseSynSlot()) {
    Log("[ERR] braidel: established stream without inflight SYN (didn't have semaphore)");
  }
}

// ---- Shutdown ----

Status Session::Close() {
  CloseWithError(ErrSessionShutdown());
  JoinTasks();
  return Status::Ok();
}

void Session::CloseWithError(const Status& err) {
  {
    std::lock_guard<std::mutex> lock(shutdown_mu_);
    if (shutdown_.load()) return;
    shutdown_err_ = err.ok() ? ErrSessionShutdown() : err;
    shutdown_.store(true);
    shutdown_cv_.notify_all();
  }
  // Wake every wait that watches the shutdown flag; taking each mutex
  // orders the flag before the waiter's next check.
  for (auto [mu, cv] : {std::pair{&syn_mu_, &syn_cv_},
                        std::pair{&accept_mu_, &accept_cv_},
                        std::pair{&ping_mu_, &ping_cv_}}) {
    std::lock_guard<std::mutex> lock(*mu);
    cv->notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(send_mu_);
    send_ready_cv_.notify_all();
    send_room_cv_.notify_all();
    send_done_cv_.notify_all();
  }
  // The session ends whatever the transport says; the reason the caller
  // needs is shutdown_err_, set above.
  (void)conn_->Close();
  {
    std::unique_lock<std::mutex> lock(shutdown_mu_);
    shutdown_cv_.wait(lock, [&] { return recv_done_; });
  }
  // The receive task has ended, so no stream changes state behind us. The
  // map is emptied too, as streams refer back to the session. Streams are
  // closed outside the stream lock: the receive task takes a stream's state
  // lock before the stream lock, and the order is kept everywhere.
  std::map<uint32_t, std::shared_ptr<Stream>> streams;
  std::deque<std::shared_ptr<Stream>> unaccepted;
  {
    std::lock_guard<std::mutex> lock(stream_mu_);
    streams.swap(streams_);
    inflight_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(accept_mu_);
    unaccepted.swap(accept_queue_);
  }
  for (auto& [id, stream] : streams) stream->ForceClose();
  for (auto& stream : unaccepted) stream->ForceClose();
}

void Session::WaitClosed() {
  std::unique_lock<std::mutex> lock(shutdown_mu_);
  shutdown_cv_.wait(lock, [&] { return shutdown_.load(); });
}

bool Session::WaitClosedFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(shutdown_mu_);
  return shutdown_cv_.wait_for(lock, timeout, [&] { return shutdown_.load(); });
}

// ---- Sending ----

Status Session::WaitForRoomLocked(std::unique_lock<std::mutex>& lock,
                                  Clock::time_point deadline) {
  bool ready = send_room_cv_.wait_until(lock, deadline, [&] {
    return shutdown_.load() || send_queue_.size() < kSendQueueSize;
  });
  if (shutdown_.load()) return ErrSessionShutdown();
  if (!ready) return ErrConnectionWriteTimeout();
  return Status::Ok();
}

Status Session::SendAndWait(const Header& header, const char* body,
                            size_t size) {
  SendRequest req;
  req.body = body;
  req.body_size = size;
  const Clock::time_point deadline =
      Clock::now() + config_.connection_write_timeout;

  std::unique_lock<std::mutex> lock(send_mu_);
  ZV_RETURN_IF_ERROR(EnqueueLocked(lock, deadline, header, &req));

  send_done_cv_.wait_until(lock, deadline, [&] {
    return shutdown_.load() || req.phase == SendRequest::Phase::kDone;
  });
  if (req.phase == SendRequest::Phase::kQueued) {
    // Not picked up yet: withdraw it, so the send task never touches this
    // request (or the caller's bytes) after we return.
    for (auto it = send_queue_.begin(); it != send_queue_.end(); ++it) {
      if (it->waiter == &req) {
        send_queue_.erase(it);
        break;
      }
    }
    send_room_cv_.notify_one();
    return shutdown_.load() ? ErrSessionShutdown()
                            : ErrConnectionWriteTimeout();
  }
  // Being written: the send task reads the caller's bytes right now, so
  // wait for it to finish whatever happens; closing the connection on
  // shutdown makes a stuck write return.
  send_done_cv_.wait(lock, [&] {
    return req.phase == SendRequest::Phase::kDone;
  });
  return req.result;
}

Status Session::SendNoWait(const Header& header) {
  const Clock::time_point deadline =
      Clock::now() + config_.connection_write_timeout;
  std::unique_lock<std::mutex> lock(send_mu_);
  return EnqueueLocked(lock, deadline, header, nullptr);
}

Status Session::EnqueueLocked(std::unique_lock<std::mutex>& lock,
                              Clock::time_point deadline, const Header& header,
                              SendRequest* waiter) {
  ZV_RETURN_IF_ERROR(WaitForRoomLocked(lock, deadline));
  SendItem item;
  header.Encode(item.header);
  item.waiter = waiter;
  send_queue_.push_back(item);
  send_ready_cv_.notify_one();
  return Status::Ok();
}

void Session::SendLoop() {
  while (true) {
    SendItem item;
    const char* body = nullptr;
    size_t body_size = 0;
    {
      std::unique_lock<std::mutex> lock(send_mu_);
      send_ready_cv_.wait(lock, [&] {
        return shutdown_.load() || !send_queue_.empty();
      });
      if (shutdown_.load()) return;
      item = send_queue_.front();
      send_queue_.pop_front();
      send_room_cv_.notify_one();
      if (item.waiter) {
        item.waiter->phase = SendRequest::Phase::kWriting;
        body = item.waiter->body;
        body_size = item.waiter->body_size;
      }
    }
    Status s = conn_->Write(item.header, kHeaderSize);
    if (!s.ok()) {
      Logf("[ERR] braidel: Failed to write header: %s", s.message().c_str());
    } else if (body_size > 0) {
      s = conn_->Write(body, body_size);
      if (!s.ok()) {
        Logf("[ERR] braidel: Failed to write body: %s", s.message().c_str());
      }
    }
    if (item.waiter) {
      std::lock_guard<std::mutex> lock(send_mu_);
      item.waiter->result = s;
      item.waiter->phase = SendRequest::Phase::kDone;
      send_done_cv_.notify_all();
    }
    if (!s.ok()) {
      CloseWithError(s);
      return;
    }
  }
}

Header Session::GoAwayHeader(uint32_t reason) {
  local_go_away_.store(true);
  return Header::Make(FrameType::kGoAway, 0, 0, reason);
}

Status Session::GoAway() {
  return SendAndWait(GoAwayHeader(kGoAwayNormal), nullptr, 0);
}

// ---- Pings and keep-alive ----

Result<std::chrono::nanoseconds> Session::Ping() {
  PingWaiter waiter;
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(ping_mu_);
    id = ping_id_++;
    pings_[id] = &waiter;
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(ping_mu_);
    auto it = pings_.find(id);
    if (it != pings_.end() && it->second == &waiter) pings_.erase(it);
  };
  const Clock::time_point start = Clock::now();
  Status s = SendAndWait(Header::Make(FrameType::kPing, kFlagSYN, 0, id),
                         nullptr, 0);
  if (!s.ok()) {
    forget();
    return s;
  }
  std::unique_lock<std::mutex> lock(ping_mu_);
  bool done = ping_cv_.wait_for(lock, config_.connection_write_timeout, [&] {
    return waiter.answered || shutdown_.load();
  });
  if (waiter.answered) return Clock::now() - start;
  auto it = pings_.find(id);
  if (it != pings_.end() && it->second == &waiter) pings_.erase(it);
  if (!done) return ErrTimeout();
  return ErrSessionShutdown();
}

void Session::KeepAliveLoop() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(shutdown_mu_);
      if (shutdown_cv_.wait_for(lock, config_.keep_alive_interval,
                                [&] { return shutdown_.load(); })) {
        return;
      }
    }
    Result<std::chrono::nanoseconds> rtt = Ping();
    if (!rtt.ok() && !rtt.status().Is(Status::Kind::kSessionShutdown)) {
      Logf("[ERR] braidel: keepalive failed: %s",
           rtt.status().message().c_str());
      CloseWithError(ErrKeepAliveTimeout());
      return;
    }
  }
}

// ---- Receiving ----

void Session::RecvLoop() {
  Status err;
  char raw[kHeaderSize];
  while (err.ok()) {
    Status s = reader_.ReadFull(raw, kHeaderSize);
    if (!s.ok()) {
      if (!IsQuietReadError(s)) {
        Logf("[ERR] braidel: Failed to read header: %s", s.message().c_str());
      }
      err = s;
      break;
    }
    err = HandleFrame(Header::Decode(raw));
  }
  {
    std::lock_guard<std::mutex> lock(shutdown_mu_);
    recv_done_ = true;
    shutdown_cv_.notify_all();
  }
  CloseWithError(err);
}

Status Session::HandleFrame(const Header& header) {
  if (header.version != kProtocolVersion) {
    Logf("[ERR] braidel: Invalid protocol version: %u", unsigned{header.version});
    return ErrInvalidVersion();
  }
  if (header.type > kMaxFrameType) return ErrInvalidMsgType();
  switch (static_cast<FrameType>(header.type)) {
    case FrameType::kData:
    case FrameType::kWindowUpdate:
      return HandleStreamFrame(header);
    case FrameType::kPing:
      return HandlePing(header);
    case FrameType::kGoAway:
      return HandleGoAway(header);
  }
  return ErrInvalidMsgType();
}

Status Session::HandleStreamFrame(const Header& header) {
  const uint32_t id = header.stream_id;
  if (header.flags & kFlagSYN) ZV_RETURN_IF_ERROR(IncomingStream(id));

  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(stream_mu_);
    auto it = streams_.find(id);
    if (it != streams_.end()) stream = it->second;
  }
  const bool is_data = header.type == static_cast<uint8_t>(FrameType::kData);
  if (!stream) {
    if (is_data && header.length > 0) {
      Logf("[WARN] braidel: Discarding data for stream: %u",
           static_cast<unsigned>(id));
      Status s = reader_.Skip(header.length);
      if (!s.ok()) {
        Logf("[ERR] braidel: Failed to discard data: %s", s.message().c_str());
      }
    } else {
      Logf("[WARN] braidel: frame for missing stream: %s",
           header.DebugString().c_str());
    }
    return Status::Ok();
  }

  Status s = is_data ? stream->ReadData(header, reader_)
                     : stream->IncrSendWindow(header);
  if (!s.ok()) {
    Status sent = SendAndWait(GoAwayHeader(kGoAwayProtoErr), nullptr, 0);
    if (!sent.ok()) {
      Logf("[WARN] braidel: failed to send go away: %s",
           sent.message().c_str());
    }
  }
  return s;
}

// The reply is queued by the receive task itself rather than by a task per
// ping: it waits only when the send queue is full, and then at most one
// write time-out, so a ping flood cannot make this side spawn threads.
Status Session::HandlePing(const Header& header) {
  if (header.flags & kFlagSYN) {
    Status s = SendNoWait(
        Header::Make(FrameType::kPing, kFlagACK, 0, header.length));
    if (!s.ok()) {
      Logf("[WARN] braidel: failed to send ping reply: %s",
           s.message().c_str());
    }
    return Status::Ok();
  }
  std::lock_guard<std::mutex> lock(ping_mu_);
  auto it = pings_.find(header.length);
  if (it != pings_.end()) {
    it->second->answered = true;
    pings_.erase(it);
    ping_cv_.notify_all();
  }
  return Status::Ok();
}

Status Session::HandleGoAway(const Header& header) {
  switch (header.length) {
    case kGoAwayNormal:
      remote_go_away_.store(true);
      return Status::Ok();
    case kGoAwayProtoErr:
      Log("[ERR] braidel: received protocol error go away");
      return ErrGoAwayProtoErr();
    case kGoAwayInternalErr:
      Log("[ERR] braidel: received internal error go away");
      return ErrGoAwayInternalErr();
    default:
      Log("[ERR] braidel: received unexpected go away");
      return ErrGoAwayUnexpected();
  }
}

Status Session::IncomingStream(uint32_t id) {
  const Header reset = Header::Make(FrameType::kWindowUpdate, kFlagRST, id, 0);
  if (local_go_away_.load()) return SendNoWait(reset);

  auto stream = std::make_shared<Stream>(shared_from_this(), id,
                                         StreamState::kSYNReceived);
  enum class Admission { kQueued, kDuplicate, kBacklogFull };
  Admission outcome = Admission::kQueued;
  {
    std::lock_guard<std::mutex> lock(stream_mu_);
    if (streams_.count(id) > 0) {
      outcome = Admission::kDuplicate;
    } else {
      std::lock_guard<std::mutex> accept_lock(accept_mu_);
      if (accept_queue_.size() < static_cast<size_t>(config_.accept_backlog)) {
        streams_[id] = stream;
        accept_queue_.push_back(stream);
        accept_cv_.notify_one();
      } else {
        outcome = Admission::kBacklogFull;
      }
    }
  }
  // Frames are queued after the stream lock is released: queuing may wait.
  switch (outcome) {
    case Admission::kQueued:
      return Status::Ok();
    case Admission::kDuplicate: {
      Log("[ERR] braidel: duplicate stream declared");
      // Waits for the write: the session ends right after, and the send
      // task drops whatever is still queued then.
      Status s = SendAndWait(GoAwayHeader(kGoAwayProtoErr), nullptr, 0);
      if (!s.ok()) {
        Logf("[WARN] braidel: failed to send go away: %s", s.message().c_str());
      }
      return ErrDuplicateStream();
    }
    case Admission::kBacklogFull:
      Log("[WARN] braidel: backlog exceeded, forcing connection reset");
      return SendNoWait(reset);
  }
  return Status::Ok();
}

std::optional<std::pair<braidel::Addr, braidel::Addr>> Session::ConnAddrs()
    const {
  const auto* src = dynamic_cast<const AddrSource*>(conn_.get());
  if (src == nullptr) return std::nullopt;
  std::optional<braidel::Addr> local = src->LocalAddress();
  std::optional<braidel::Addr> remote = src->RemoteAddress();
  if (!local || !remote) return std::nullopt;
  return std::pair{*local, *remote};
}

braidel::Addr Session::LocalAddr() const {
  if (auto addrs = ConnAddrs()) return addrs->first;
  return braidel::Addr{"braidel", "braidel:local"};
}

braidel::Addr Session::RemoteAddr() const {
  if (auto addrs = ConnAddrs()) return addrs->second;
  return braidel::Addr{"braidel", "braidel:remote"};
}

}  // namespace zv::braidel
