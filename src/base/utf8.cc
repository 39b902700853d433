/*
 * Wraps utf8proc to read or write one code point at a time.
 */
#include "base/utf8.h"

#include <utf8proc.h>

namespace zv {

int DecodeUtf8(std::string_view s, size_t* pos) {
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + *pos),
                       static_cast<utf8proc_ssize_t>(s.size() - *pos), &cp);
  if (n <= 0) {
    // Moving on even after a failure lets a caller's loop end. Callers keep *pos below s.size(),
    // or this would step past the end.
    ++*pos;
    return -1;
  }
  *pos += static_cast<size_t>(n);
  return cp;
}

void AppendUtf8(std::string* out, int code_point) {
  // Four bytes hold the longest UTF-8 sequence.
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(code_point, buf);
  out->append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace zv
