// Quoting of names and texts inside messages.
#ifndef ZV_BASE_QUOTE_H_
#define ZV_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace zv {

// `s` in double quotes with backslash escapes, as messages quote names:
// \" \\ \n \r \t, other control characters and invalid UTF-8 bytes as
// \xNN, non-printing characters above ASCII as \uNNNN.
std::string QuoteText(std::string_view s);

}  // namespace zv

#endif  // ZV_BASE_QUOTE_H_
