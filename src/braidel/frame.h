// The 12-byte frame header of the multiplexer's wire format.
//
// Every frame starts with: version (1 byte, always 0), type (1 byte),
// flags (2 bytes), stream id (4 bytes) and length (4 bytes), multi-byte
// fields big-endian. Only data frames carry a payload (of `length` bytes);
// for the other types the length field is a value of its own: the window
// increment, the ping number or the go-away reason.
#ifndef ZV_BRAIDEL_FRAME_H_
#define ZV_BRAIDEL_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::braidel {

inline constexpr uint8_t kProtocolVersion = 0;
inline constexpr size_t kHeaderSize = 12;

enum class FrameType : uint8_t {
  kData = 0,
  kWindowUpdate = 1,
  kPing = 2,
  kGoAway = 3,
};
inline constexpr uint8_t kMaxFrameType = 3;

// Flag bits of the header.
inline constexpr uint16_t kFlagSYN = 1;  // opens a stream
inline constexpr uint16_t kFlagACK = 2;  // acknowledges an open
inline constexpr uint16_t kFlagFIN = 4;  // half-closes a stream
inline constexpr uint16_t kFlagRST = 8;  // resets a stream

// Reasons carried by a go-away frame.
inline constexpr uint32_t kGoAwayNormal = 0;
inline constexpr uint32_t kGoAwayProtoErr = 1;
inline constexpr uint32_t kGoAwayInternalErr = 2;

// A decoded header. The type is kept as received so that an out-of-range
// type can be reported; check it against kMaxFrameType before use.
struct Header {
  uint8_t version = kProtocolVersion;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;

  static Header Make(FrameType type, uint16_t flags, uint32_t stream_id,
                     uint32_t length) {
    return Header{kProtocolVersion, static_cast<uint8_t>(type), flags,
                  stream_id, length};
  }

  // Writes the 12 wire bytes to `out`.
  void Encode(char* out) const;
  // Reads 12 wire bytes; never fails (validation is the caller's).
  static Header Decode(const char* in);

  // "Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d", for logs.
  std::string DebugString() const;
};

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_FRAME_H_
