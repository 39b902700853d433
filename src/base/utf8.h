// UTF-8 decoding and encoding of single code points.
#ifndef ZV_BASE_UTF8_H_
#define ZV_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Decodes one UTF-8 sequence at `s[*pos]`, advancing `*pos` past it.
// Returns the code point, or -1 for an invalid byte (advancing by one).
int DecodeUtf8(std::string_view s, size_t* pos);

// Appends the UTF-8 encoding of `code_point` to `out`.
void AppendUtf8(std::string* out, int code_point);

}  // namespace zv

#endif  // ZV_BASE_UTF8_H_
