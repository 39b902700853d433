// GobDecoder: reads values from one direction of a gob stream.
//
// The decoder keeps the type definitions the peer has sent on the stream and
// maps each incoming value onto the GobType the caller expects, following
// gob's rules: struct fields match by name, fields the caller does not know
// are skipped, fields the peer did not send stay null, integers must keep
// their signedness and fit the expected width, and interface values must
// name a registered type (see LookupInterfaceType).
//
// The stream is outside input. A message longer than kMaxGobMessage, a
// string longer than what its message holds, an element count the data
// runs out before, a type definition that is malformed, duplicated or
// refers to nothing, or a value nested deeper than kMaxGobDepth fails the
// call. Memory grows only with bytes actually received. After a failure
// the decoder stays failed (the stream is out of step), and callers close
// the connection.
//
// Not thread-safe: one reader per stream.
#ifndef ZV_OBJRPC_GOB_DECODER_H_
#define ZV_OBJRPC_GOB_DECODER_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/status.h"
#include "objrpc/gob_type.h"
#include "objrpc/gob_value.h"

namespace zv::objrpc {

inline constexpr size_t kMaxGobMessage = 16u << 20;
inline constexpr int kMaxGobDepth = 100;
// At most this many type definitions per stream.
inline constexpr size_t kMaxGobTypes = 10000;

class GobDecoder {
 public:
  // `stream` must outlive the decoder.
  explicit GobDecoder(ByteStream* stream) : stream_(stream) {}
  GobDecoder(const GobDecoder&) = delete;
  GobDecoder& operator=(const GobDecoder&) = delete;

  // Reads the next value and maps it onto `type`. A stream that ends
  // cleanly before the value fails with kind kEndOfStream.
  Result<GobValue> Decode(const GobType* type);

  // Reads the next value, whatever its type, and drops it.
  Status Skip();

 private:
  // A type as the peer defined it.
  struct WireField {
    std::string name;
    int id;
  };
  struct WireType {
    GobKind kind;  // kSlice, kArray, kMap, kStruct or kGobEncoder
    std::string name;
    int elem = 0;
    int key = 0;
    int64_t length = 0;
    std::vector<WireField> fields;
  };
  class Reader;

  Result<GobValue> DecodeNext(const GobType* type);

  ByteStream* stream_;
  std::map<int, WireType> types_;  // defined by the peer, by id
  Status failed_;                  // sticky failure
  // Read-ahead from the stream.
  std::string pending_;
  size_t pending_pos_ = 0;

  friend class Reader;
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_GOB_DECODER_H_
