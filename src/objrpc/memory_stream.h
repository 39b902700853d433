// A ByteStream that reads from a fixed byte string and collects what is
// written to it: for feeding recorded gob streams to a decoder (tests,
// fuzzing) without a socket.
#ifndef ZV_OBJRPC_MEMORY_STREAM_H_
#define ZV_OBJRPC_MEMORY_STREAM_H_

#include <memory>
#include <mutex>
#include <string>

#include "base/byte_stream.h"

namespace zv::objrpc {

class MemoryByteStream : public ByteStream {
 public:
  explicit MemoryByteStream(std::string input) : input_(std::move(input)) {}

  // Hands out at most `chunk` bytes per Read (default: all), so that
  // readers are exercised across short reads.
  void set_chunk(size_t chunk) { chunk_ = chunk; }

  Result<size_t> Read(char* buf, size_t size) override;
  Status Write(const char* buf, size_t size) override;
  Status Close() override;

  std::string written() const;

 private:
  mutable std::mutex mu_;  // guards all fields below
  std::string input_;
  size_t pos_ = 0;
  size_t chunk_ = static_cast<size_t>(-1);
  std::string written_;
  bool closed_ = false;
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_MEMORY_STREAM_H_
