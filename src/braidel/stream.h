// Stream: one ordered, flow-controlled byte stream inside a Session.
//
// A stream behaves as a connection of its own: Read returns what the peer
// wrote, Write blocks while the peer's receive window is used up, Close
// half-closes (the peer's reads end once they have drained the buffer), and
// read and write deadlines bound the waits. Streams come from
// Session::Open and Session::Accept and may be used from several threads.
#ifndef ZV_BRAIDEL_STREAM_H_
#define ZV_BRAIDEL_STREAM_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/byte_stream.h"
#include "base/status.h"
#include "braidel/addr.h"
#include "braidel/config.h"
#include "braidel/frame.h"

namespace zv::braidel {

class Session;
class FrameReader;

enum class StreamState : int {
  kInit = 0,
  kSYNSent = 1,
  kSYNReceived = 2,
  kEstablished = 3,
  kLocalClose = 4,
  kRemoteClose = 5,
  kClosed = 6,
  kReset = 7,
};

// A one-slot wake-up: Notify leaves a mark that the next Wait consumes, so a
// notification sent before anyone waits is not lost.
class WakeSignal {
 public:
  void Notify();
  // Waits for a mark until `deadline` (none: forever). False on time-out.
  bool Wait(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mu_;  // guards pending_
  std::condition_variable cv_;
  bool pending_ = false;
};

class Stream : public ByteStream, public AddrSource {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  Stream(std::shared_ptr<Session> session, uint32_t id, StreamState state);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // At least one byte, or: end of stream once the peer (or this side) has
  // closed and the buffer is empty; "connection reset" after a reset;
  // "i/o deadline reached" when the read deadline passes first. A window
  // update that failed after an earlier read is sent again before waiting;
  // if it fails again, so does the read, with that failure.
  Result<size_t> Read(char* buf, size_t size) override;
  // All bytes, in data frames no larger than the peer's window. Fails with
  // "stream closed" after Close, "connection reset" after a reset, and
  // "i/o deadline reached" when the write deadline passes while the window
  // is used up; bytes sent before the failure stay sent.
  Status Write(const char* buf, size_t size) override;
  // Half-closes: sends FIN. Idempotent.
  Status Close() override;

  std::optional<Addr> LocalAddress() const override;
  std::optional<Addr> RemoteAddress() const override;
  Addr LocalAddr() const;
  Addr RemoteAddr() const;

  // Deadlines apply to waits that start after they are set; nullopt: none.
  void SetDeadline(Deadline deadline);
  void SetReadDeadline(Deadline deadline);
  void SetWriteDeadline(Deadline deadline);

  Session& session() const { return *session_; }
  uint32_t StreamID() const { return id_; }
  // Frees the receive buffer's memory when it holds nothing.
  void Shrink();

 private:
  friend class Session;

  StreamState state();
  // Sends a window update when at least half the window can be granted or
  // an open or acknowledgement is due (which this also carries). When the
  // send fails, the grant is taken back and marked lost (grant_lost_).
  Status SendWindowUpdate();
  // Sends FIN with the open or acknowledgement still due after `prior`.
  Status SendClose(StreamState prior);
  // The SYN or ACK still due; moves the state on as if it were sent.
  // Caller holds state_mu_.
  uint16_t DueFlagsLocked();
  enum class HalfCloseResult { kHalf, kBoth, kNotOpen };
  static HalfCloseResult HalfClose(StreamState& state, StreamState this_half,
                                   StreamState other_half);
  // Applies a received frame's ACK, FIN and RST bits.
  Status ProcessFlags(uint16_t flags);
  // Receive-task handlers for this stream's frames.
  Status IncrSendWindow(const Header& header);
  Status ReadData(const Header& header, FrameReader& reader);
  // Forces the closed state when the session ends.
  void ForceClose();
  void NotifyWaiters();
  size_t BufferedLocked() const { return recv_buf_.size() - recv_off_; }
  Result<size_t> WriteChunk(const char* buf, size_t size);

  const uint32_t id_;
  const std::shared_ptr<Session> session_;

  std::mutex state_mu_;  // guards state_
  StreamState state_;

  // Changed atomically; recv_window_ only together with recv_buf_ under
  // recv_mu_ so that buffered bytes plus window never exceed the maximum.
  std::atomic<uint32_t> recv_window_{kInitialStreamWindow};
  std::atomic<uint32_t> send_window_{kInitialStreamWindow};
  // Set when a window update failed and its grant was taken back; the next
  // read that finds nothing buffered grants it again.
  std::atomic<bool> grant_lost_{false};

  std::mutex recv_mu_;  // guards recv_buf_, recv_off_
  std::vector<char> recv_buf_;
  size_t recv_off_ = 0;  // bytes of recv_buf_ already read

  std::mutex control_hdr_mu_;  // serialises window updates and FIN frames
  std::mutex send_mu_;         // serialises Write calls

  WakeSignal recv_notify_;
  WakeSignal send_notify_;

  std::mutex deadline_mu_;  // guards read_deadline_, write_deadline_
  Deadline read_deadline_;
  Deadline write_deadline_;
};

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_STREAM_H_
