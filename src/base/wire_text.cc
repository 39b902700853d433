#include "base/wire_text.h"

#include "base/utf8.h"

namespace zv {

std::string WireText(std::string_view text, size_t limit) {
  constexpr int kReplacement = 0xFFFD;
  const size_t keep = limit - kWireTextCutMarker.size();
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  // `kept` is how long `out` is at the last character boundary within
  // `keep` bytes: where the text is cut if it turns out too long.
  size_t kept = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    if (DecodeUtf8(text, &pos) < 0) {
      AppendUtf8(&out, kReplacement);
    } else {
      out.append(text.substr(start, pos - start));
    }
    if (out.size() <= keep) kept = out.size();
    if (out.size() > limit) break;
  }
  if (out.size() <= limit) return out;
  out.resize(kept);
  out.append(kWireTextCutMarker);
  return out;
}

}  // namespace zv
