/*
 * Copies the longest run of ASCII that needs no escape in one append, then handles the single
 * character that ended the run, and repeats. Bytes from 0x80 up go through DecodeUtf8, which moves
 * the position itself; escaped ASCII is stepped over by hand.
 */
#include "base/json_string.h"

#include "base/utf8.h"

namespace zv {

void AppendJsonString(std::string* out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t pos = 0;
  while (pos < s.size()) {
    size_t run = pos;
    while (run < s.size()) {
      unsigned char u = static_cast<unsigned char>(s[run]);
      if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\' || u == '<' || u == '>' || u == '&') {
        break;
      }
      ++run;
    }
    out->append(s.substr(pos, run - pos));
    pos = run;
    if (pos >= s.size()) break;
    const unsigned char u = static_cast<unsigned char>(s[pos]);
    if (u >= 0x80) {
      size_t from = pos;
      int cp = DecodeUtf8(s, &pos);
      // A failed decode still moves pos by one byte, so each invalid byte yields its own
      // replacement escape and the loop goes on.
      if (cp < 0) {
        out->append("\\ufffd");
      } else if (cp == 0x2028 || cp == 0x2029) {
        out->append(cp == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out->append(s.substr(from, pos - from));
      }
      continue;
    }
    ++pos;
    switch (u) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xf]};
        out->append(esc, sizeof esc);
      }
    }
  }
  out->push_back('"');
}

}  // namespace zv
