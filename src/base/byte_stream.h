// ByteStream: a connected, ordered, reliable byte stream.
//
// The common shape of a Unix socket, a TLS connection over one, and a
// multiplexed stream, so that protocol layers (the stream multiplexer, the
// object RPC) can run over any of them.
#ifndef ZV_BASE_BYTE_STREAM_H_
#define ZV_BASE_BYTE_STREAM_H_

#include <cstddef>
#include <memory>

#include "base/status.h"

namespace zv {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one and at most `size` bytes into `buf`, blocking until
  // some arrive. Returns the count; a failure of kind kEndOfStream when the
  // peer has closed its side and everything before was read.
  virtual Result<size_t> Read(char* buf, size_t size) = 0;

  // Writes all `size` bytes or fails.
  virtual Status Write(const char* buf, size_t size) = 0;

  // Closes the stream; blocked reads and writes return with failures.
  // Closing twice is harmless.
  virtual Status Close() = 0;
};

// Reads exactly `size` bytes (or fails; kEndOfStream when the stream ended
// before any byte, a plain error when it ended in the middle).
Status ReadFull(ByteStream& stream, char* buf, size_t size);

// A ByteStream over a connected socket or pipe file descriptor, which it
// owns and closes.
std::unique_ptr<ByteStream> NewFdByteStream(int fd);

}  // namespace zv

#endif  // ZV_BASE_BYTE_STREAM_H_
