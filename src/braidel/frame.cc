/*
 * Converts a Header to its wire bytes and back by shifting single bytes, so the result does not
 * depend on the host's byte order or struct padding.
 */
#include "braidel/frame.h"

#include <cstdio>

namespace zv::braidel {
namespace {

void PutU16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v >> 8);
  out[1] = static_cast<char>(v);
}

void PutU32(char* out, uint32_t v) {
  out[0] = static_cast<char>(v >> 24);
  out[1] = static_cast<char>(v >> 16);
  out[2] = static_cast<char>(v >> 8);
  out[3] = static_cast<char>(v);
}

uint16_t GetU16(const char* in) {
  // Where char is signed, a byte of 0xFF would widen to -1 and its sign bits would swamp the OR.
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t GetU32(const char* in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  // Each byte is widened first: promoted to int, 0x80 << 24 would not fit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

void Header::Encode(char* out) const {
  out[0] = static_cast<char>(version);
  out[1] = static_cast<char>(type);
  PutU16(out + 2, flags);
  PutU32(out + 4, stream_id);
  PutU32(out + 8, length);
}

Header Header::Decode(const char* in) {
  Header h;
  h.version = static_cast<uint8_t>(in[0]);
  h.type = static_cast<uint8_t>(in[1]);
  h.flags = GetU16(in + 2);
  h.stream_id = GetU32(in + 4);
  h.length = GetU32(in + 8);
  return h;
}

std::string Header::DebugString() const {
  // With every field at its maximum the text takes 66 characters plus the terminator, so it is not
  // cut.
  char buf[96];
  std::snprintf(buf, sizeof buf, "Vsn:%u Type:%u Flags:%u StreamID:%u Length:%u",
                unsigned{version}, unsigned{type}, unsigned{flags},
                static_cast<unsigned>(stream_id), static_cast<unsigned>(length));
  return buf;
}

}  // namespace zv::braidel
