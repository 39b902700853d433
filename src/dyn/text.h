// Text helpers shared by the value model and its wire forms.
#ifndef ZV_DYN_TEXT_H_
#define ZV_DYN_TEXT_H_

#include <string>
#include <string_view>

#include "base/quote.h"  // QuoteText
#include "base/utf8.h"   // DecodeUtf8, AppendUtf8

namespace zv {

// Whether every byte of `s` is ASCII (such text is always in NFC).
bool IsAscii(std::string_view s);

// `s` in Unicode Normalization Form C. Text that is not valid UTF-8 cannot
// be normalised and comes back unchanged.
std::string NormalizeNFC(std::string_view s);

}  // namespace zv

#endif  // ZV_DYN_TEXT_H_
