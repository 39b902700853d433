/*
 * Converts primitive field values to and from their string forms. FormatPrimitive writes strictly,
 * by the type of the schema, and StringToPrimitive reads such text back through ParseBool,
 * ParseInt and ParseFloat. The Weak functions also convert between kinds, using the same parsers
 * for strings. Strict and weak conversions share NumberToInt and NumberToFloat, so truncation and
 * the 32-bit range are the same in both.
 */
#include "helper/schema/primitive.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/fatal.h"
#include "dyn/text.h"

namespace zv::schema {
namespace {

Status SyntaxError(const char* func, std::string_view text) {
  return Status::Error(std::string(func) + ": parsing " + QuoteText(text) + ": invalid syntax");
}

Status RangeError(const char* func, std::string_view text) {
  return Status::Error(std::string(func) + ": parsing " + QuoteText(text) +
                       ": value out of range");
}

const char* KindName(const FlatValue& v) {
  switch (v.kind()) {
    case FlatValue::Kind::kAbsent: return "absent";
    case FlatValue::Kind::kBool: return "bool";
    case FlatValue::Kind::kInt: return "int";
    case FlatValue::Kind::kFloat: return "float";
    case FlatValue::Kind::kString: return "string";
    case FlatValue::Kind::kList: return "list";
    case FlatValue::Kind::kMap: return "map";
    case FlatValue::Kind::kSet: return "set";
  }
  return "unknown";
}

Status Unconvertible(const FlatValue& v, const char* wanted) {
  return Status::Error(std::string("expected type '") + wanted +
                       "', got unconvertible type '" + KindName(v) + "'");
}

// A float truncated toward zero, when it fits a 32-bit integer.
Result<int32_t> TruncateToInt(double d) {
  // Truncating before the range test turns 3.9 into 3 and -3.9 into -3, and lets 2147483647.9 pass
  // as 2147483647.
  double t = std::trunc(d);
  // Written as a negated range test because comparisons with NaN are false: NaN is refused here
  // and never reaches the cast, which would be undefined for it.
  if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max())) {
    return Status::Error("float " + FormatFloatPlain(d) + " overflows a 32-bit integer");
  }
  return static_cast<int32_t>(t);
}

// Numbers convert into each other in both the strict and the loose forms.
// An integer beyond the 32-bit range is refused as the float of its value
// is, with the same message.
Result<int32_t> NumberToInt(const FlatValue& v) {
  if (v.IsInt()) {
    const int64_t i = v.AsInt();
    if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(i);
    }
    // This call is certain to fail, since rounding to double cannot bring the number back into
    // range. It is made for the message.
    return TruncateToInt(static_cast<double>(i));
  }
  if (v.IsFloat()) return TruncateToInt(v.AsFloat());
  return Unconvertible(v, "int");
}

Result<double> NumberToFloat(const FlatValue& v) {
  if (v.IsInt()) return static_cast<double>(v.AsInt());
  if (v.IsFloat()) return v.AsFloat();
  return Unconvertible(v, "float");
}

// Bools become "true" or "false" here, while WeakToString writes "1" or "0". Only numbers cross
// kinds: the float 3.7 written as an integer gives "3", but the string "3" is refused.
Result<std::string> StrictFormat(const FlatValue& value, ValueType type) {
  switch (type) {
    case ValueType::kBool:
      if (!value.IsBool()) return Unconvertible(value, "bool");
      return std::string(value.AsBool() ? "true" : "false");
    case ValueType::kInt: {
      ZV_ASSIGN_OR_RETURN(int32_t i, NumberToInt(value));
      return std::to_string(i);
    }
    case ValueType::kFloat: {
      ZV_ASSIGN_OR_RETURN(double d, NumberToFloat(value));
      return FormatFloatGeneral(d, /*upper_case=*/true);
    }
    case ValueType::kString:
      if (!value.IsString()) return Unconvertible(value, "string");
      return value.AsString();
    default:
      return Status::Error("Unknown type: " + ToString(type));
  }
}

}  // namespace

Result<std::string> FormatPrimitive(const std::string& key, const FlatValue& value,
                                    ValueType type) {
  // Tested before the type, so an absent value gives an empty string for any type.
  // StringToPrimitive reads that back as the zero value of a bool or number.
  if (value.IsAbsent()) return std::string();
  Result<std::string> out = StrictFormat(value, type);
  if (!out.ok()) return Status::Error(key + ": " + out.status().message());
  return out;
}

// Accepts exactly these spellings. Mixed forms such as "tRUE", surrounding spaces and the empty
// string are syntax errors, so callers that allow empty text handle it first.
Result<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return SyntaxError("ParseBool", text);
}

// The base follows from the prefix after the sign: "0x1F" is 31, "010" is 8 and "-12" is decimal.
// "08" fails because 8 is no octal digit.
Result<int32_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // Tested before the octal case, since "0x" starts with a zero too. A single "0" is too short for
  // either and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // Catches an empty text, a lone sign and a bare "0x", none of which has a digit left.
  if (s.empty()) return SyntaxError("ParseInt", text);
  // Magnitudes up to 2^31 fit the negative range; stop accumulating beyond.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return SyntaxError("ParseInt", text);
    }
    if (digit >= base) return SyntaxError("ParseInt", text);
    // After an overflow the loop goes on only to check the digits, so "99999999999z" is a syntax
    // error and not a range error. Stopping the sum just past 2^31 also keeps the 64-bit magnitude
    // from wrapping.
    if (!overflow) {
      magnitude = magnitude * base + digit;
      if (magnitude > kLimit) overflow = true;
    }
  }
  // 2147483648 is refused, while -2147483648 is accepted as the lowest 32-bit integer.
  if (overflow || (!negative && magnitude == kLimit)) return RangeError("ParseInt", text);
  // Negated in 64 bits because a magnitude of 2^31 does not fit a positive int32_t.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                  : static_cast<int32_t>(magnitude);
}

Result<double> ParseFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so that "+-1" and "--1" fail.
  if (s.empty() || s[0] == '+' || s[0] == '-') return SyntaxError("ParseFloat", text);
  double v = 0;
  // The general format takes fixed and exponent notation but no hexadecimal: "0x10" stops at the x
  // and fails the next test.
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Comes before the range test so that trailing characters make a syntax error even after a
  // number that is out of range.
  if (res.ptr != s.data() + s.size()) return SyntaxError("ParseFloat", text);
  if (res.ec == std::errc::result_out_of_range) {
    // Both overflow and underflow land here; underflow rounds toward zero
    // and is a valid reading, overflow is not.
    std::string copy(s);
    // from_chars leaves `v` unchanged when out of range, so strtod is asked instead; it needs the
    // terminated copy. "1e400" comes back infinite and is refused, "1e-400" comes back as zero and
    // is kept.
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return RangeError("ParseFloat", text);
  } else if (res.ec != std::errc()) {
    return SyntaxError("ParseFloat", text);
  }
  // "nan(chars)" is a C extension, not a float form of this layer.
  if (std::isnan(v) && s.size() != 3) return SyntaxError("ParseFloat", text);
  return negative ? -v : v;
}

// Empty text is looked at before `computed`, so an empty bool or number is zero even when
// computed. Other computed text for these types is not parsed and gives an absent value. Strings
// are returned as they are in either case.
Result<FlatValue> StringToPrimitive(std::string_view text, bool computed, ValueType type) {
  switch (type) {
    case ValueType::kBool:
    case ValueType::kInt:
    case ValueType::kFloat:
      if (text.empty()) return Zero(type);
      if (computed) return FlatValue();
      break;
    case ValueType::kString:
      return FlatValue::String(std::string(text));
    default:
      // The code after the switch takes whatever is neither bool nor integer for a float, so a
      // collection type must not get past this point.
      Fatal("Unknown type: " + ToString(type));
  }
  if (type == ValueType::kBool) {
    ZV_ASSIGN_OR_RETURN(bool b, ParseBool(text));
    return FlatValue::Bool(b);
  }
  if (type == ValueType::kInt) {
    ZV_ASSIGN_OR_RETURN(int32_t i, ParseInt(text));
    return FlatValue::Int(i);
  }
  ZV_ASSIGN_OR_RETURN(double d, ParseFloat(text));
  return FlatValue::Float(d);
}

Result<std::string> WeakToString(const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kAbsent: return std::string();
    case FlatValue::Kind::kBool: return std::string(value.AsBool() ? "1" : "0");
    case FlatValue::Kind::kInt: return std::to_string(value.AsInt());
    case FlatValue::Kind::kFloat: return FormatFloatPlain(value.AsFloat());
    case FlatValue::Kind::kString: return value.AsString();
    default: return Unconvertible(value, "string");
  }
}

Result<bool> WeakToBool(const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kBool: return value.AsBool();
    case FlatValue::Kind::kInt: return value.AsInt() != 0;
    case FlatValue::Kind::kFloat: return value.AsFloat() != 0;
    case FlatValue::Kind::kString:
      // ParseBool refuses empty text, so the weak reading of it as false is decided here.
      if (value.AsString().empty()) return false;
      return ParseBool(value.AsString());
    default: return Unconvertible(value, "bool");
  }
}

// Strings go through ParseInt, prefixes included, so "0x10" gives 16. Unlike in WeakToBool, an
// empty string is a syntax error.
Result<int32_t> WeakToInt(const FlatValue& value) {
  if (value.IsBool()) return value.AsBool() ? 1 : 0;
  if (value.IsString()) return ParseInt(value.AsString());
  return NumberToInt(value);
}

// An empty string fails here as well, in ParseFloat. Absent values and collections are refused by
// NumberToFloat.
Result<double> WeakToFloat(const FlatValue& value) {
  if (value.IsBool()) return value.AsBool() ? 1.0 : 0.0;
  if (value.IsString()) return ParseFloat(value.AsString());
  return NumberToFloat(value);
}

}  // namespace zv::schema
