/*
 * Serves reads from a fixed input and gathers writes in a separate buffer, so written bytes are
 * never read back. One mutex guards both sides.
 */
#include "objrpc/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace zv::objrpc {

Result<size_t> MemoryByteStream::Read(char* buf, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // Closing ends reading even with input left, while a later Write gets a plain error.
  if (closed_ || pos_ == input_.size()) {
    return Status::OfKind(Status::Kind::kEndOfStream, "EOF");
  }
  size_t n = std::min({size, chunk_, input_.size() - pos_});
  std::memcpy(buf, input_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status MemoryByteStream::Write(const char* buf, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return Status::Error("write on closed stream");
  written_.append(buf, size);
  return Status::Ok();
}

Status MemoryByteStream::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  return Status::Ok();
}

std::string MemoryByteStream::written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

}  // namespace zv::objrpc
