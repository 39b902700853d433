/*
 * Serves reads of varying size from one block buffer. ReadFull and Skip call Fill, then advance
 * begin_ past what they take, so they share one position in the stream.
 */
#include "braidel/frame_reader.h"

#include <algorithm>
#include <cstring>

namespace zv::braidel {

Status FrameReader::Fill() {
  if (begin_ < end_) return Status::Ok();
  Result<size_t> n = conn_.Read(buf_.data(), buf_.size());
  if (!n.ok()) return n.status();
  begin_ = 0;
  end_ = *n;
  return Status::Ok();
}

Status FrameReader::ReadFull(char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    // The buffer must be empty, or older bytes would be overtaken: with 100 buffered and 5000
    // wanted, the 100 are copied first and the remaining 4900 bypass the buffer.
    if (begin_ == end_ && size - got >= buf_.size()) {
      // Large payloads go straight to their destination.
      Result<size_t> n = conn_.Read(out + got, size - got);
      if (!n.ok()) {
        return got > 0 && n.status().Is(Status::Kind::kEndOfStream)
                   ? Status::Error("unexpected EOF")
                   : n.status();
      }
      got += *n;
      continue;
    }
    Status s = Fill();
    if (!s.ok()) {
      if (got > 0 && s.Is(Status::Kind::kEndOfStream)) {
        return Status::Error("unexpected EOF");
      }
      return s;
    }
    size_t n = std::min(size - got, end_ - begin_);
    std::memcpy(out + got, buf_.data() + begin_, n);
    begin_ += n;
    got += n;
  }
  return Status::Ok();
}

Status FrameReader::Skip(size_t size) {
  while (size > 0) {
    Status s = Fill();
    if (!s.ok()) {
      // Unlike ReadFull, an end before the first byte is an error too, as the skipped bytes were
      // already announced by a header.
      return s.Is(Status::Kind::kEndOfStream) ? Status::Error("unexpected EOF")
                                              : s;
    }
    size_t n = std::min(size, end_ - begin_);
    begin_ += n;
    size -= n;
  }
  return Status::Ok();
}

}  // namespace zv::braidel
