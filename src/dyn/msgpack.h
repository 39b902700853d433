// The MessagePack value form: how a DynValue travels in DynamicValue.msgpack.
//
// Both directions work against a type the caller supplies. Unknown values
// are the extension d4 00 00 (any extension reads as unknown); a value at a
// dynamically typed position travels as a 2-array of its JSON type form (as
// bin) and the value. Numbers use the shortest integer form, float 64, or a
// decimal string when they are no double.
#ifndef ZV_DYN_MSGPACK_H_
#define ZV_DYN_MSGPACK_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "dyn/type.h"
#include "dyn/value.h"

namespace zv {

// The deepest nesting DecodeMsgpack accepts.
inline constexpr int kMaxMsgpackDepth = 512;

// Converts `value` to `type` first when its type does not conform; errors
// carry the path of the offending value.
Result<std::string> EncodeMsgpack(const DynValue& value, const DynType& type);

// Reads exactly one value from the start of `bytes`; what follows it is
// ignored. Errors carry the path of the value being decoded.
Result<DynValue> DecodeMsgpack(std::string_view bytes, const DynType& type);

}  // namespace zv

#endif  // ZV_DYN_MSGPACK_H_
