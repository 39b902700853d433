// QuoteText: the "%q" rendering of a text inside error messages.
#ifndef ZV_CONFIG_VALUESHIM_QUOTE_H_
#define ZV_CONFIG_VALUESHIM_QUOTE_H_

#include <string>
#include <string_view>

namespace zv {

// `text` in double quotes with backslash escapes: \" and \\, the C escapes
// \a \b \f \n \r \t \v, other control bytes and bytes that are not valid
// UTF-8 as \xHH. Valid non-ASCII UTF-8 is kept as it is.
std::string QuoteText(std::string_view text);

}  // namespace zv

#endif  // ZV_CONFIG_VALUESHIM_QUOTE_H_
