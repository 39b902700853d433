// FrameReader: the session's buffered reader over its connection.
//
// Headers are 12 bytes and payloads often small; reading the connection in
// blocks of 4096 bytes saves a system call per frame. Only the receive task
// uses it.
#ifndef ZV_BRAIDEL_FRAME_READER_H_
#define ZV_BRAIDEL_FRAME_READER_H_

#include <cstddef>
#include <vector>

#include "base/byte_stream.h"
#include "base/status.h"

namespace zv::braidel {

class FrameReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit FrameReader(ByteStream& conn) : conn_(conn), buf_(kBufferSize) {}

  // Exactly `size` bytes, or a failure (kEndOfStream when the connection
  // ended before the first of them).
  Status ReadFull(char* out, size_t size);
  // Reads and drops `size` bytes, using no memory beyond the buffer.
  Status Skip(size_t size);

 private:
  // Refills the buffer when empty; fails when the connection does.
  Status Fill();

  ByteStream& conn_;
  std::vector<char> buf_;
  size_t begin_ = 0;  // first unread byte of buf_
  size_t end_ = 0;    // one past the last valid byte of buf_
};

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_FRAME_READER_H_
