// JSON string literals as every JSON writer of the plugin spells them.
#ifndef ZV_BASE_JSON_STRING_H_
#define ZV_BASE_JSON_STRING_H_

#include <string>
#include <string_view>

namespace zv {

// Appends `s` as a JSON string: standard escapes, other control characters
// as \u00XX, the characters <, > and & and the separators U+2028 and U+2029
// as \u escapes (safe inside HTML), invalid UTF-8 bytes as U+FFFD.
void AppendJsonString(std::string* out, std::string_view s);

}  // namespace zv

#endif  // ZV_BASE_JSON_STRING_H_
