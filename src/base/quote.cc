/*
 * Builds the quoted form one code point at a time. DecodeUtf8 advances the position while start
 * keeps where the sequence began, so its original bytes can be copied or shown in hex. Named
 * escapes are tried first, then control characters, then the Unicode category of anything above
 * ASCII.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include <cstdio>

#include "base/utf8.h"

namespace zv {

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  char hex[16];
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    int cp = DecodeUtf8(s, &pos);
    if (cp < 0) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[start]));
      out += hex;
      continue;
    }
    // Each continue here belongs to the while loop, so a character with a named escape skips the
    // tests below.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", cp);
      out += hex;
    } else if (cp >= 0x80) {
      utf8proc_category_t cat = utf8proc_category(cp);
      bool printable = cat != UTF8PROC_CATEGORY_CC && cat != UTF8PROC_CATEGORY_CF &&
                       cat != UTF8PROC_CATEGORY_CS && cat != UTF8PROC_CATEGORY_CO &&
                       cat != UTF8PROC_CATEGORY_CN && cat != UTF8PROC_CATEGORY_ZL &&
                       cat != UTF8PROC_CATEGORY_ZP &&
                       (cat != UTF8PROC_CATEGORY_ZS || cp == 0x20);
      if (printable) {
        out.append(s.substr(start, pos - start));
      } else {
        // Four digits cannot hold a code point above 0xffff, so those take eight: U+E0001 gives
        // \U000e0001.
        std::snprintf(hex, sizeof hex, cp > 0xffff ? "\\U%08x" : "\\u%04x", cp);
        out += hex;
      }
    } else {
      out += static_cast<char>(cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace zv
