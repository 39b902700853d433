// The JSON form of flat values and of Meta maps, as the private data of a
// resource instance carries them to the host and back.
#ifndef ZV_ZORVANE_META_JSON_H_
#define ZV_ZORVANE_META_JSON_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "base/flat_value.h"
#include "zorvane/meta.h"

namespace zv::zorvane {

// Compact JSON, object keys in ascending order. Absent is null; a float
// that is not finite is null; a set reference (never part of Meta) is null;
// text that is not valid UTF-8 has its bad
// bytes replaced.
std::string FlatValueToJson(const FlatValue& value);
std::string MetaToJson(const MetaMap& meta);

// Reads JSON text from outside. Integers that fit 64 bits come back as
// integers, every other number as a float; null comes back absent. Nesting
// deeper than kMaxJsonDepth is refused rather than followed.
inline constexpr int kMaxJsonDepth = 256;
Result<FlatValue> FlatValueFromJson(std::string_view text);
// As above; the text must be a JSON object.
Result<MetaMap> MetaFromJson(std::string_view text);

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_META_JSON_H_
