/*
 * Scans for bytes of 0x80 and above and sends only text that has some through utf8proc's composing
 * normaliser, so plain ASCII costs just a scan and a copy.
 */
#include "dyn/text.h"

#include <utf8proc.h>

#include <cstdlib>

namespace zv {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string NormalizeNFC(std::string_view s) {
  if (IsAscii(s)) return std::string(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                    static_cast<utf8proc_ssize_t>(s.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE |
                                                                   UTF8PROC_COMPOSE));
  if (n < 0) return std::string(s);
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  // utf8proc_map allocates its output with malloc, hence free rather than delete.
  std::free(out);
  return result;
}

}  // namespace zv
