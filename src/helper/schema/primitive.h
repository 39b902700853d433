// The flat string forms of primitive values, and the loose conversions.
//
// Flat attribute maps hold every primitive as a string. The writer formats
// a value strictly converted to the attribute's type (FormatPrimitive); the
// readers parse strings back (StringToPrimitive). The diff, the readers and
// validation also convert loosely between kinds (the Weak* functions).
#ifndef ZV_HELPER_SCHEMA_PRIMITIVE_H_
#define ZV_HELPER_SCHEMA_PRIMITIVE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/flat_value.h"
#include "base/float_text.h"
#include "base/status.h"
#include "helper/schema/value_type.h"

namespace zv::schema {

// The state form of `value` for an attribute of primitive type `type` at
// `key`: "true"/"false", decimal integers, floats in FormatFloatGeneral
// upper-case style, strings as they are; an absent value is "". The value is
// first converted strictly (an integer or float converts to either numeric
// type; nothing else changes kind); a failure is "<key>: <reason>".
Result<std::string> FormatPrimitive(const std::string& key, const FlatValue& value,
                                    ValueType type);

// Reads the state form `text` of a `type` value. The empty string gives the
// type's zero value; with `computed` a non-string type gives absent.
// Unparseable text is the parser's error. A non-primitive type is a fatal
// internal error.
Result<FlatValue> StringToPrimitive(std::string_view text, bool computed, ValueType type);

// Parsers of the state forms.
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts "0",
// "f", "F", "FALSE", "false", "False".
Result<bool> ParseBool(std::string_view text);
// A signed 32-bit integer with optional sign; "0x"/"0X" selects
// hexadecimal, a leading "0" octal, anything else decimal.
Result<int32_t> ParseInt(std::string_view text);
// A 64-bit float: decimal with optional sign, fraction and exponent, or
// "inf"/"infinity"/"nan" in any case. Beyond the double range fails.
Result<double> ParseFloat(std::string_view text);

// Loose conversions. To string: bool -> "1"/"0", integer -> decimal, float
// -> FormatFloatPlain, string as is, absent -> "". To bool, integer and
// float: from a bool, integer or float by value (non-zero is true, true is
// 1, floats truncate toward zero); from a string by the parsers above (the
// empty string is false for bool and an error otherwise). Other kinds fail.
Result<std::string> WeakToString(const FlatValue& value);
Result<bool> WeakToBool(const FlatValue& value);
Result<int32_t> WeakToInt(const FlatValue& value);
Result<double> WeakToFloat(const FlatValue& value);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_PRIMITIVE_H_
