#include "helper/schema/primitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::schema {
namespace {

TEST(FloatFormatTest, GeneralAndPlainStyles) {
  struct Case {
    double v;
    std::string upper, lower, plain;
  };
  const Case cases[] = {
      {1000000, "1E+06", "1e+06", "1000000"},
      {123456, "123456", "123456", "123456"},
      {1234567, "1.234567E+06", "1.234567e+06", "1234567"},
      {0.00001, "1E-05", "1e-05", "0.00001"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {2.5, "2.5", "2.5", "2.5"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {1e21, "1E+21", "1e+21", "1000000000000000000000"},
      {1e100, "1E+100", "1e+100", "1" + std::string(100, '0')},
      {1.5e-7, "1.5E-07", "1.5e-07", "0.00000015"},
      {0, "0", "0", "0"},
      {-0.0, "-0", "-0", "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf", "+Inf", "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf", "-Inf", "-Inf"},
      {std::nan(""), "NaN", "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloatGeneral(c.v, true), c.upper) << c.plain;
    EXPECT_EQ(FormatFloatGeneral(c.v, false), c.lower) << c.plain;
    EXPECT_EQ(FormatFloatPlain(c.v), c.plain) << c.plain;
  }
  // Large values keep the shortest digits, padded with zeros, never the
  // exact binary expansion (1e23 is 99999999999999991611392 in binary).
  EXPECT_EQ(FormatFloatPlain(1e23), "100000000000000000000000");
}

TEST(FormatPrimitiveTest, StrictForms) {
  struct Case {
    FieldValue v;
    ValueType type;
    std::string want;  // or the error when `ok` is false
    bool ok = true;
  };
  const Case cases[] = {
      {FieldValue::Bool(true), ValueType::kBool, "true"},
      {FieldValue::Bool(false), ValueType::kBool, "false"},
      {FieldValue::Int(-42), ValueType::kInt, "-42"},
      {FieldValue::Float(7.9), ValueType::kInt, "7"},  // numbers convert into each other
      {FieldValue::Float(1000000), ValueType::kFloat, "1E+06"},
      {FieldValue::Int(3), ValueType::kFloat, "3"},
      {FieldValue::String("x y"), ValueType::kString, "x y"},
      {FieldValue(), ValueType::kInt, ""},
      {FieldValue::String("true"), ValueType::kBool,
       "k: expected type 'bool', got unconvertible type 'string'", false},
      {FieldValue::Int(1), ValueType::kString,
       "k: expected type 'string', got unconvertible type 'int'", false},
      {FieldValue::String("1"), ValueType::kInt,
       "k: expected type 'int', got unconvertible type 'string'", false},
      {FieldValue::Float(1e10), ValueType::kInt, "k: float 10000000000 overflows a 32-bit integer",
       false},
  };
  for (const auto& c : cases) {
    Result<std::string> got = FormatPrimitive("k", c.v, c.type);
    ASSERT_EQ(got.ok(), c.ok) << c.want;
    EXPECT_EQ(c.ok ? *got : got.status().message(), c.want);
  }
}

TEST(StringToPrimitiveTest, ReadsStateForms) {
  struct Case {
    std::string text;
    bool computed;
    ValueType type;
    FieldValue want;
  };
  const Case cases[] = {
      {"", false, ValueType::kBool, FieldValue::Bool(false)},
      {"", true, ValueType::kBool, FieldValue::Bool(false)},  // empty wins over computed
      {"x", true, ValueType::kBool, FieldValue()},
      {"x", true, ValueType::kInt, FieldValue()},
      {"x", true, ValueType::kFloat, FieldValue()},
      {"x", true, ValueType::kString, FieldValue::String("x")},
      {"", false, ValueType::kInt, FieldValue::Int(0)},
      {"", false, ValueType::kFloat, FieldValue::Float(0)},
      {"", false, ValueType::kString, FieldValue::String("")},
      {"T", false, ValueType::kBool, FieldValue::Bool(true)},
      {"True", false, ValueType::kBool, FieldValue::Bool(true)},
      {"1", false, ValueType::kBool, FieldValue::Bool(true)},
      {"FALSE", false, ValueType::kBool, FieldValue::Bool(false)},
      {"f", false, ValueType::kBool, FieldValue::Bool(false)},
      {"010", false, ValueType::kInt, FieldValue::Int(8)},
      {"0x10", false, ValueType::kInt, FieldValue::Int(16)},
      {"0X1f", false, ValueType::kInt, FieldValue::Int(31)},
      {"-0x10", false, ValueType::kInt, FieldValue::Int(-16)},
      {"+12", false, ValueType::kInt, FieldValue::Int(12)},
      {"0", false, ValueType::kInt, FieldValue::Int(0)},
      {"2147483647", false, ValueType::kInt, FieldValue::Int(2147483647)},
      {"-2147483648", false, ValueType::kInt, FieldValue::Int(-2147483647 - 1)},
      {"2.5", false, ValueType::kFloat, FieldValue::Float(2.5)},
      {"1E+06", false, ValueType::kFloat, FieldValue::Float(1e6)},
      {"-.5", false, ValueType::kFloat, FieldValue::Float(-0.5)},
      {"+Inf", false, ValueType::kFloat,
       FieldValue::Float(std::numeric_limits<double>::infinity())},
      {"1e-400", false, ValueType::kFloat, FieldValue::Float(0)},  // underflow rounds to zero
  };
  for (const auto& c : cases) {
    Result<FieldValue> got = StringToPrimitive(c.text, c.computed, c.type);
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
    Result<FieldValue> got = StringToPrimitive(c.text, false, c.type);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().message(), c.error);
  }
}

TEST(StringToPrimitiveDeathTest, NonPrimitiveTypeIsFatal) {
  EXPECT_DEATH(StringToPrimitive("x", false, ValueType::kList), "Unknown type: TypeList");
}

TEST(WeakConversionTest, ToString) {
  EXPECT_EQ(*WeakToString(FieldValue::Bool(true)), "1");
  EXPECT_EQ(*WeakToString(FieldValue::Bool(false)), "0");
  EXPECT_EQ(*WeakToString(FieldValue::Int(-3)), "-3");
  EXPECT_EQ(*WeakToString(FieldValue::Float(1000000)), "1000000");
  EXPECT_EQ(*WeakToString(FieldValue::Float(0.25)), "0.25");
  EXPECT_EQ(*WeakToString(FieldValue::String("s")), "s");
  EXPECT_EQ(*WeakToString(FieldValue()), "");
  EXPECT_FALSE(WeakToString(FieldValue::MakeList({})).ok());
  EXPECT_FALSE(WeakToString(FieldValue::MakeMap({})).ok());
}

TEST(WeakConversionTest, ToBoolIntFloat) {
  EXPECT_EQ(*WeakToBool(FieldValue::Int(2)), true);
  EXPECT_EQ(*WeakToBool(FieldValue::Float(0)), false);
  EXPECT_EQ(*WeakToBool(FieldValue::String("")), false);
  EXPECT_EQ(*WeakToBool(FieldValue::String("t")), true);
  EXPECT_FALSE(WeakToBool(FieldValue::String("yes")).ok());
  EXPECT_FALSE(WeakToBool(FieldValue()).ok());

  EXPECT_EQ(*WeakToInt(FieldValue::Bool(true)), 1);
  EXPECT_EQ(*WeakToInt(FieldValue::Float(-2.9)), -2);  // toward zero
  EXPECT_EQ(*WeakToInt(FieldValue::String("0x10")), 16);
  EXPECT_FALSE(WeakToInt(FieldValue::String("")).ok());
  EXPECT_FALSE(WeakToInt(FieldValue::Float(std::nan(""))).ok());
  EXPECT_FALSE(WeakToInt(FieldValue::MakeList({})).ok());

  EXPECT_EQ(*WeakToFloat(FieldValue::Bool(true)), 1.0);
  EXPECT_EQ(*WeakToFloat(FieldValue::Int(3)), 3.0);
  EXPECT_EQ(*WeakToFloat(FieldValue::String("1.5")), 1.5);
  EXPECT_FALSE(WeakToFloat(FieldValue::String("")).ok());
  EXPECT_FALSE(WeakToFloat(FieldValue::MakeMap({})).ok());
}

}  // namespace
}  // namespace zv::schema
