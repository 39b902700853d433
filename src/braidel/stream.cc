#include "braidel/stream.h"

#include <algorithm>
#include <cstring>

#include "braidel/errors.h"
#include "braidel/session.h"

namespace zv::braidel {

void WakeSignal::Notify() {
  std::lock_guard<std::mutex> lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

bool WakeSignal::Wait(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, [&] { return pending_; })) {
      return false;
    }
  } else {
    cv_.wait(lock, [&] { return pending_; });
  }
  pending_ = false;
  return true;
}

Stream::Stream(std::shared_ptr<Session> session, uint32_t id,
               StreamState state)
    : id_(id), session_(std::move(session)), state_(state) {}

StreamState Stream::state() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return state_;
}

void Stream::NotifyWaiters() {
  recv_notify_.Notify();
  send_notify_.Notify();
}

// ---- Reading ----

Result<size_t> Stream::Read(char* buf, size_t size) {
  // Whoever leaves passes the wake-up on, so another blocked reader
  // re-checks the buffer and the state.
  struct PassOn {
    WakeSignal& signal;
    ~PassOn() { signal.Notify(); }
  } pass_on{recv_notify_};

  if (size == 0) return size_t{0};
  while (true) {
    switch (state()) {
      case StreamState::kLocalClose:
      case StreamState::kRemoteClose:
      case StreamState::kClosed: {
        std::lock_guard<std::mutex> lock(recv_mu_);
        if (BufferedLocked() == 0) return ErrEndOfStream();
        break;
      }
      case StreamState::kReset:
        return ErrConnectionReset();
      default:
        break;
    }

    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(recv_mu_);
      n = std::min(size, BufferedLocked());
      if (n > 0) {
        std::memcpy(buf, recv_buf_.data() + recv_off_, n);
        recv_off_ += n;
        if (recv_off_ == recv_buf_.size()) {
          recv_buf_.clear();
          recv_off_ = 0;
        }
      }
    }
    if (n > 0) {
      // The bytes are the caller's now. A window update that failed is
      // taken back and sent again by the next read (see SendWindowUpdate).
      (void)SendWindowUpdate();
      return n;
    }
    // Nothing buffered: a grant the peer never received must reach it
    // before waiting, or the peer may have no window left to send with.
    if (grant_lost_.exchange(false)) ZV_RETURN_IF_ERROR(SendWindowUpdate());

    Deadline deadline;
    {
      std::lock_guard<std::mutex> lock(deadline_mu_);
      deadline = read_deadline_;
    }
    if (!recv_notify_.Wait(deadline)) return ErrTimeout();
  }
}

// The payload is buffered before the flags are applied: a reader that saw
// the FIN first would report end of stream and lose the frame's bytes.
Status Stream::ReadData(const Header& header, FrameReader& reader) {
  const uint32_t length = header.length;
  if (length == 0) return ProcessFlags(header.flags);
  {
    std::lock_guard<std::mutex> lock(recv_mu_);
    const uint32_t window = recv_window_.load();
    if (length > window) {
      session_->Logf(
          "[ERR] braidel: receive window exceeded (stream: %u, remain: %u, "
          "recv: %u)",
          static_cast<unsigned>(id_), static_cast<unsigned>(window),
          static_cast<unsigned>(length));
      return ErrRecvWindowExceeded();
    }
    // Drop what was already read before growing the buffer.
    if (recv_off_ > 0) {
      recv_buf_.erase(recv_buf_.begin(),
                      recv_buf_.begin() + static_cast<ptrdiff_t>(recv_off_));
      recv_off_ = 0;
    }
    const size_t old_size = recv_buf_.size();
    recv_buf_.resize(old_size + length);
    Status s = reader.ReadFull(recv_buf_.data() + old_size, length);
    if (!s.ok()) {
      recv_buf_.resize(old_size);
      session_->Logf("[ERR] braidel: Failed to read stream data: %s",
                     s.message().c_str());
      return s;
    }
    recv_window_.fetch_sub(length);
  }
  Status flags = ProcessFlags(header.flags);
  recv_notify_.Notify();
  return flags;
}

Status Stream::SendWindowUpdate() {
  std::lock_guard<std::mutex> control_lock(control_hdr_mu_);
  const uint32_t max = session_->config_.max_stream_window_size;
  uint16_t flags;
  uint32_t delta;
  {
    // Buffered bytes and window are read together, so the grant never lets
    // the peer send more than the buffer may hold.
    std::lock_guard<std::mutex> recv_lock(recv_mu_);
    {
      std::lock_guard<std::mutex> state_lock(state_mu_);
      flags = DueFlagsLocked();
    }
    const uint64_t used = BufferedLocked() + uint64_t{recv_window_.load()};
    delta = used >= max ? 0 : static_cast<uint32_t>(max - used);
    if (delta < max / 2 && flags == 0) return Status::Ok();
    recv_window_.fetch_add(delta);
  }
  Status sent = session_->SendAndWait(
      Header::Make(FrameType::kWindowUpdate, flags, id_, delta), nullptr, 0);
  if (!sent.ok() && delta > 0) {
    // The peer never learned of the grant (a write time-out withdraws the
    // frame), so it cannot have used it: take it back, to be granted again.
    // A peer that used it anyway gets no window below zero.
    std::lock_guard<std::mutex> recv_lock(recv_mu_);
    const uint32_t window = recv_window_.load();
    recv_window_.store(window > delta ? window - delta : 0);
    grant_lost_.store(true);
  }
  return sent;
}

// ---- Writing ----

Status Stream::Write(const char* buf, size_t size) {
  std::lock_guard<std::mutex> lock(send_mu_);
  size_t total = 0;
  while (total < size) {
    Result<size_t> n = WriteChunk(buf + total, size - total);
    if (!n.ok()) return n.status();
    total += *n;
  }
  return Status::Ok();
}

Result<size_t> Stream::WriteChunk(const char* buf, size_t size) {
  while (true) {
    uint16_t flags = 0;
    uint32_t window = 0;
    {
      std::lock_guard<std::mutex> lock(state_mu_);
      switch (state_) {
        case StreamState::kLocalClose:
        case StreamState::kClosed:
          return ErrStreamClosed();
        case StreamState::kReset:
          return ErrConnectionReset();
        default:
          break;
      }
      window = send_window_.load();
      if (window > 0) flags = DueFlagsLocked();
    }
    if (window == 0) {
      Deadline deadline;
      {
        std::lock_guard<std::mutex> lock(deadline_mu_);
        deadline = write_deadline_;
      }
      if (!send_notify_.Wait(deadline)) return ErrTimeout();
      continue;
    }
    // Only this writer (under send_mu_) lowers the window, so the chunk
    // still fits when it goes out.
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(window, size));
    ZV_RETURN_IF_ERROR(session_->SendAndWait(
        Header::Make(FrameType::kData, flags, id_, chunk), buf, chunk));
    send_window_.fetch_sub(chunk);
    return size_t{chunk};
  }
}

Status Stream::IncrSendWindow(const Header& header) {
  ZV_RETURN_IF_ERROR(ProcessFlags(header.flags));
  send_window_.fetch_add(header.length);
  send_notify_.Notify();
  return Status::Ok();
}

// ---- Flags and state ----

uint16_t Stream::DueFlagsLocked() {
  switch (state_) {
    case StreamState::kInit:
      state_ = StreamState::kSYNSent;
      return kFlagSYN;
    case StreamState::kSYNReceived:
      state_ = StreamState::kEstablished;
      return kFlagACK;
    default:
      return 0;
  }
}

// One half of the stream closes (a FIN sent or received): an open stream
// moves to `this_half`, one whose other half is already closed to closed.
Stream::HalfCloseResult Stream::HalfClose(StreamState& state,
                                          StreamState this_half,
                                          StreamState other_half) {
  switch (state) {
    case StreamState::kSYNSent:
    case StreamState::kSYNReceived:
    case StreamState::kEstablished:
      state = this_half;
      return HalfCloseResult::kHalf;
    default:
      if (state != other_half) return HalfCloseResult::kNotOpen;
      state = StreamState::kClosed;
      return HalfCloseResult::kBoth;
  }
}

Status Stream::ProcessFlags(uint16_t flags) {
  bool remove = false;
  Status result;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (flags & kFlagACK) {
      if (state_ == StreamState::kSYNSent) state_ = StreamState::kEstablished;
      session_->EstablishStream(id_);
    }
    if (flags & kFlagFIN) {
      const StreamState before = state_;
      switch (HalfClose(state_, StreamState::kRemoteClose,
                        StreamState::kLocalClose)) {
        case HalfCloseResult::kHalf:
          break;
        case HalfCloseResult::kBoth:
          remove = true;
          break;
        case HalfCloseResult::kNotOpen:
          session_->Logf("[ERR] braidel: unexpected FIN flag in state %d",
                         static_cast<int>(before));
          result = ErrUnexpectedFlag();
          break;
      }
    }
    if (result.ok() && (flags & kFlagRST)) {
      state_ = StreamState::kReset;
      remove = true;
    }
  }
  if (flags & (kFlagFIN | kFlagRST)) NotifyWaiters();
  if (remove) session_->CloseStream(*this);
  return result;
}

void Stream::ForceClose() {
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    state_ = StreamState::kClosed;
  }
  NotifyWaiters();
}

// ---- Closing ----

Status Stream::Close() {
  StreamState prior;
  bool remove = false;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    prior = state_;
    switch (HalfClose(state_, StreamState::kLocalClose,
                      StreamState::kRemoteClose)) {
      case HalfCloseResult::kHalf:
        break;
      case HalfCloseResult::kBoth:
        remove = true;
        break;
      case HalfCloseResult::kNotOpen:  // closed this way already, or reset
        return Status::Ok();
    }
  }
  Status s = SendClose(prior);
  NotifyWaiters();
  if (remove) session_->CloseStream(*this);
  return s;
}

Status Stream::SendClose(StreamState prior) {
  std::lock_guard<std::mutex> control_lock(control_hdr_mu_);
  uint16_t flags = kFlagFIN;
  if (prior == StreamState::kInit) flags |= kFlagSYN;
  if (prior == StreamState::kSYNReceived) flags |= kFlagACK;
  return session_->SendAndWait(
      Header::Make(FrameType::kWindowUpdate, flags, id_, 0), nullptr, 0);
}

// ---- Deadlines, addresses, memory ----

void Stream::SetDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(deadline_mu_);
  read_deadline_ = deadline;
  write_deadline_ = deadline;
}

void Stream::SetReadDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(deadline_mu_);
  read_deadline_ = deadline;
}

void Stream::SetWriteDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(deadline_mu_);
  write_deadline_ = deadline;
}

std::optional<Addr> Stream::LocalAddress() const { return LocalAddr(); }
std::optional<Addr> Stream::RemoteAddress() const { return RemoteAddr(); }
Addr Stream::LocalAddr() const { return session_->LocalAddr(); }
Addr Stream::RemoteAddr() const { return session_->RemoteAddr(); }

void Stream::Shrink() {
  std::lock_guard<std::mutex> lock(recv_mu_);
  if (BufferedLocked() == 0) {
    recv_buf_.clear();
    recv_buf_.shrink_to_fit();
    recv_off_ = 0;
  }
}

}  // namespace zv::braidel
