// Feeds arbitrary bytes to a session as if a peer had sent them, accepting
// and draining every stream it opens, until the input runs out. Any crash,
// hang or unbounded allocation in the frame reader shows up here.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/byte_stream.h"
#include "braidel/config.h"
#include "braidel/session.h"

namespace {

// A connection whose peer sent exactly `data` and then hung up. What the
// session writes is dropped.
class ScriptedConn : public zv::ByteStream {
 public:
  ScriptedConn(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  zv::Result<size_t> Read(char* buf, size_t size) override {
    if (closed_.load() || pos_ >= size_) {
      return zv::Status::OfKind(zv::Status::Kind::kEndOfStream, "EOF");
    }
    // Short reads, so frames straddle read boundaries.
    size_t n = std::min({size, size_ - pos_, size_t{1} + pos_ % 61});
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  zv::Status Write(const char*, size_t) override {
    if (closed_.load()) return zv::Status::Error("write on closed connection");
    return zv::Status::Ok();
  }
  zv::Status Close() override {
    closed_.store(true);
    return zv::Status::Ok();
  }

 private:
  const uint8_t* data_;
  const size_t size_;
  size_t pos_ = 0;  // only the receive task reads
  std::atomic<bool> closed_{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zv::braidel::Config config = zv::braidel::DefaultConfig();
  config.enable_keep_alive = false;
  config.accept_backlog = 4;
  config.connection_write_timeout = std::chrono::milliseconds(200);
  config.log_output = [](std::string_view) {};
  auto session = zv::braidel::Session::Server(
      std::make_unique<ScriptedConn>(data, size), &config);
  if (!session.ok()) return 0;
  while (true) {
    auto stream = (*session)->Accept();
    if (!stream.ok()) break;
    char buf[4096];
    while ((*stream)->Read(buf, sizeof buf).ok()) {
    }
    (void)(*stream)->Close();
  }
  (void)(*session)->Close();
  return 0;
}
