/*
 * Pins down how scalar values turn into state text and back. FormatPrimitive is the strict
 * direction from value to text, StringToPrimitive reads text back by schema type, and the WeakTo
 * functions convert more freely between scalar kinds. The first three tests run tables of inputs
 * with the exact value or error expected. One rule recurs throughout: a schema integer must fit 32
 * bits although the value type stores 64.
 */
#include "helper/schema/primitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::schema {
namespace {

TEST(FormatPrimitiveTest, StrictForms) {
  struct Case {
    FlatValue v;
    ValueType type;
    std::string want;  // or the error when `ok` is false
    bool ok = true;
  };
  // Numbers cross between int and float, with 7.9 cut to 7, but other kinds are not mixed: Int(1)
  // is refused as a string and "1" as an int. Null becomes the empty text. A large float takes
  // exponent form, so 1000000 gives "1E+06", while Int(3) under a float schema gives "3".
  const Case cases[] = {
      {FlatValue::Bool(true), ValueType::kBool, "true"},
      {FlatValue::Bool(false), ValueType::kBool, "false"},
      {FlatValue::Int(-42), ValueType::kInt, "-42"},
      {FlatValue::Float(7.9), ValueType::kInt, "7"},  // numbers convert into each other
      {FlatValue::Float(1000000), ValueType::kFloat, "1E+06"},
      {FlatValue::Int(3), ValueType::kFloat, "3"},
      {FlatValue::String("x y"), ValueType::kString, "x y"},
      {FlatValue(), ValueType::kInt, ""},
      {FlatValue::String("true"), ValueType::kBool,
       "k: expected type 'bool', got unconvertible type 'string'", false},
      {FlatValue::Int(1), ValueType::kString,
       "k: expected type 'string', got unconvertible type 'int'", false},
      {FlatValue::String("1"), ValueType::kInt,
       "k: expected type 'int', got unconvertible type 'string'", false},
      {FlatValue::Float(1e10), ValueType::kInt, "k: float 10000000000 overflows a 32-bit integer", false},
      // The value holds 64 bits; the schema's integer is still 32 bits wide.
      {FlatValue::Int(2147483647), ValueType::kInt, "2147483647"},
      {FlatValue::Int(int64_t{1} << 40), ValueType::kFloat, "1.099511627776E+12"},
      {FlatValue::Int(10000000000), ValueType::kInt, "k: float 10000000000 overflows a 32-bit integer",
       false},
      {FlatValue::Int(-2147483649LL), ValueType::kInt, "k: float -2147483649 overflows a 32-bit integer",
       false},
  };
  for (const auto& c : cases) {
    Result<std::string> got = FormatPrimitive("k", c.v, c.type);
    // Stops the test on a mismatch, because the next line reads either the value or the status
    // depending on `c.ok` and would pick the wrong one.
    ASSERT_EQ(got.ok(), c.ok) << c.want;
    EXPECT_EQ(c.ok ? *got : got.status().message(), c.want);
  }
}

TEST(StringToPrimitiveTest, ReadsStateForms) {
  struct Case {
    std::string text;
    // When set, the non-empty text "x" reads as null for bool, int and float instead of failing to
    // parse, while a string type keeps the text.
    bool computed;
    ValueType type;
    FlatValue want;
  };
  // Integer text takes its base from the prefix: "010" is octal and gives 8, "0x10" is hexadecimal
  // and gives 16, and a sign may come first. Empty text gives the zero value of its type. The
  // lowest integer is written -2147483647 - 1 because 2147483648 does not fit an int before the
  // minus is applied.
  const Case cases[] = {
      {"", false, ValueType::kBool, FlatValue::Bool(false)},
      {"", true, ValueType::kBool, FlatValue::Bool(false)},  // empty wins over computed
      {"x", true, ValueType::kBool, FlatValue()},
      {"x", true, ValueType::kInt, FlatValue()},
      {"x", true, ValueType::kFloat, FlatValue()},
      {"x", true, ValueType::kString, FlatValue::String("x")},
      {"", false, ValueType::kInt, FlatValue::Int(0)},
      {"", false, ValueType::kFloat, FlatValue::Float(0)},
      {"", false, ValueType::kString, FlatValue::String("")},
      {"T", false, ValueType::kBool, FlatValue::Bool(true)},
      {"True", false, ValueType::kBool, FlatValue::Bool(true)},
      {"1", false, ValueType::kBool, FlatValue::Bool(true)},
      {"FALSE", false, ValueType::kBool, FlatValue::Bool(false)},
      {"f", false, ValueType::kBool, FlatValue::Bool(false)},
      {"010", false, ValueType::kInt, FlatValue::Int(8)},
      {"0x10", false, ValueType::kInt, FlatValue::Int(16)},
      {"0X1f", false, ValueType::kInt, FlatValue::Int(31)},
      {"-0x10", false, ValueType::kInt, FlatValue::Int(-16)},
      {"+12", false, ValueType::kInt, FlatValue::Int(12)},
      {"0", false, ValueType::kInt, FlatValue::Int(0)},
      {"2147483647", false, ValueType::kInt, FlatValue::Int(2147483647)},
      {"-2147483648", false, ValueType::kInt, FlatValue::Int(-2147483647 - 1)},
      {"2.5", false, ValueType::kFloat, FlatValue::Float(2.5)},
      {"1E+06", false, ValueType::kFloat, FlatValue::Float(1e6)},
      {"-.5", false, ValueType::kFloat, FlatValue::Float(-0.5)},
      {"+Inf", false, ValueType::kFloat, FlatValue::Float(std::numeric_limits<double>::infinity())},
      {"1e-400", false, ValueType::kFloat, FlatValue::Float(0)},  // underflow rounds to zero
  };
  for (const auto& c : cases) {
    Result<FlatValue> got = StringToPrimitive(c.text, c.computed, c.type);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.status().message();
    EXPECT_EQ(*got, c.want) << c.text << " as " << ToString(c.type);
  }
}

TEST(StringToPrimitiveTest, ParseErrorsNameTheParserAndInput) {
  struct Case {
    std::string text;
    ValueType type;
    std::string error;
  };
  // "08" fails because the leading 0 selects octal, where 8 is no digit. Syntax and range are
  // separate errors: "2147483648" is well formed but one above the 32-bit maximum. Floats are
  // asymmetric, since 1e400 is out of range while 1e-400 reads as 0 in the table above.
  const Case cases[] = {
      {"yes", ValueType::kBool, "ParseBool: parsing \"yes\": invalid syntax"},
      {"true ", ValueType::kBool, "ParseBool: parsing \"true \": invalid syntax"},
      {"08", ValueType::kInt, "ParseInt: parsing \"08\": invalid syntax"},
      {"0x", ValueType::kInt, "ParseInt: parsing \"0x\": invalid syntax"},
      {"1.5", ValueType::kInt, "ParseInt: parsing \"1.5\": invalid syntax"},
      {"-", ValueType::kInt, "ParseInt: parsing \"-\": invalid syntax"},
      {"2147483648", ValueType::kInt, "ParseInt: parsing \"2147483648\": value out of range"},
      {"-2147483649", ValueType::kInt, "ParseInt: parsing \"-2147483649\": value out of range"},
      {"99999999999999999999", ValueType::kInt,
       "ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"1e", ValueType::kFloat, "ParseFloat: parsing \"1e\": invalid syntax"},
      {"+-1", ValueType::kFloat, "ParseFloat: parsing \"+-1\": invalid syntax"},
      {"nan(1)", ValueType::kFloat, "ParseFloat: parsing \"nan(1)\": invalid syntax"},
      {"1e400", ValueType::kFloat, "ParseFloat: parsing \"1e400\": value out of range"},
  };
  for (const auto& c : cases) {
    Result<FlatValue> got = StringToPrimitive(c.text, false, c.type);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().message(), c.error);
  }
}

TEST(StringToPrimitiveDeathTest, NonPrimitiveTypeIsFatal) {
  // Passing a list type ends the process instead of returning a status. EXPECT_DEATH runs the call
  // in a child process, so the test program itself goes on.
  EXPECT_DEATH(StringToPrimitive("x", false, ValueType::kList), "Unknown type: TypeList");
}

TEST(WeakConversionTest, ToString) {
  // Bools become "1" and "0" here, not the "true" and "false" of FormatPrimitive, and a large
  // float is written out in full, "1000000" instead of "1E+06".
  EXPECT_EQ(*WeakToString(FlatValue::Bool(true)), "1");
  EXPECT_EQ(*WeakToString(FlatValue::Bool(false)), "0");
  EXPECT_EQ(*WeakToString(FlatValue::Int(-3)), "-3");
  EXPECT_EQ(*WeakToString(FlatValue::Float(1000000)), "1000000");
  EXPECT_EQ(*WeakToString(FlatValue::Float(0.25)), "0.25");
  EXPECT_EQ(*WeakToString(FlatValue::String("s")), "s");
  EXPECT_EQ(*WeakToString(FlatValue()), "");
  // Lists and maps have no scalar text, and being empty does not make them pass.
  EXPECT_FALSE(WeakToString(FlatValue::MakeList({})).ok());
  EXPECT_FALSE(WeakToString(FlatValue::MakeMap({})).ok());
}

TEST(WeakConversionTest, ToBoolIntFloat) {
  EXPECT_EQ(*WeakToBool(FlatValue::Int(2)), true);
  EXPECT_EQ(*WeakToBool(FlatValue::Float(0)), false);
  // Empty text counts as false, but the integer and float conversions below refuse it.
  EXPECT_EQ(*WeakToBool(FlatValue::String("")), false);
  EXPECT_EQ(*WeakToBool(FlatValue::String("t")), true);
  EXPECT_FALSE(WeakToBool(FlatValue::String("yes")).ok());
  // Null is refused here, while WeakToString turns it into empty text.
  EXPECT_FALSE(WeakToBool(FlatValue()).ok());

  EXPECT_EQ(*WeakToInt(FlatValue::Bool(true)), 1);
  EXPECT_EQ(*WeakToInt(FlatValue::Float(-2.9)), -2);  // toward zero
  EXPECT_EQ(*WeakToInt(FlatValue::String("0x10")), 16);
  EXPECT_FALSE(WeakToInt(FlatValue::String("")).ok());
  // Not-a-number has no integer to truncate to, so it is an error.
  EXPECT_FALSE(WeakToInt(FlatValue::Float(std::nan(""))).ok());
  EXPECT_FALSE(WeakToInt(FlatValue::MakeList({})).ok());
  EXPECT_EQ(*WeakToInt(FlatValue::Int(-2147483648LL)), INT32_MIN);
  // The wording matches the overflow error of FormatPrimitive but has no key prefix, since this
  // function is not given a key.
  EXPECT_EQ(WeakToInt(FlatValue::Int(2147483648LL)).status().message(),
            "float 2147483648 overflows a 32-bit integer");

  EXPECT_EQ(*WeakToFloat(FlatValue::Bool(true)), 1.0);
  EXPECT_EQ(*WeakToFloat(FlatValue::Int(3)), 3.0);
  EXPECT_EQ(*WeakToFloat(FlatValue::String("1.5")), 1.5);
  EXPECT_FALSE(WeakToFloat(FlatValue::String("")).ok());
  EXPECT_FALSE(WeakToFloat(FlatValue::MakeMap({})).ok());
}

}  // namespace
}  // namespace zv::schema
