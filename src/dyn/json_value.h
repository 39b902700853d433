// The JSON value form: a DynValue as JSON text, against a known type.
//
// A value of the dynamic type's position is written as
// {"value":<value>,"type":<JSON type form>}. Unknown values and infinities
// cannot be written. Decoding reads numbers from their exact text at 512
// bits, normalises strings to NFC and keeps keys as written.
#ifndef ZV_DYN_JSON_VALUE_H_
#define ZV_DYN_JSON_VALUE_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "dyn/type.h"
#include "dyn/value.h"

namespace zv {

// Converts `value` to `type` first when its type does not conform; errors
// carry the path of the offending value.
Result<std::string> EncodeJSON(const DynValue& value, const DynType& type);

// Reads one JSON value against `type`; what follows it is ignored. Errors
// carry the path of the value being decoded.
Result<DynValue> DecodeJSON(std::string_view json, const DynType& type);

}  // namespace zv

#endif  // ZV_DYN_JSON_VALUE_H_
