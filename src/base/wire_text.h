// Texts quoted into messages that cross the wire (diagnostics, error
// records): always valid UTF-8 and of bounded size.
//
// A diagnostic may quote anything: a server's answer, a name from a state
// file that anyone may edit, private data the host hands back. Protocol
// buffers refuse strings that are not UTF-8, so one stray byte would make
// the whole reply undecodable for the host; a huge quoted text would make
// it unreadable. Every summary and detail goes through WireText first.
#ifndef ZV_BASE_WIRE_TEXT_H_
#define ZV_BASE_WIRE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// The most bytes WireText returns, the cut marker included.
inline constexpr size_t kWireTextLimit = 4096;

// What ends a text that WireText cut short.
inline constexpr std::string_view kWireTextCutMarker = " \xE2\x80\xA6 (cut)";

// `text` with every byte that is not part of valid UTF-8 (surrogates and
// overlong forms included) replaced by U+FFFD, then, when longer than
// `limit` bytes, cut at a character boundary so that the kept part and
// kWireTextCutMarker fit into `limit`. A valid text within the limit comes
// back unchanged. `limit` must be larger than the marker. Pure; safe to
// call from any thread.
std::string WireText(std::string_view text, size_t limit = kWireTextLimit);

}  // namespace zv

#endif  // ZV_BASE_WIRE_TEXT_H_
