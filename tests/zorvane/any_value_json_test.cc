/*
 * Checks the JSON form of AnyValue and MetaMap in both directions: the exact text written, the
 * kind each number gets when read, and the errors for text that cannot be taken. The reader
 * returns a Result, so each test looks at ok() before it uses the value.
 */
#include "zorvane/any_value_json.h"

#include <gtest/gtest.h>

namespace zv::zorvane {
namespace {

TEST(AnyValueJsonTest, MetaRoundTripKeepsNanosecondsAndSortsKeys) {
  // The keys are out of order here on purpose, as the expected text has them sorted.
  // 9000000000000000000 lies just below the signed 64-bit maximum, 9223372036854775807, and must
  // stay an integer.
  MetaMap meta = {
      {"schema_version", AnyValue::String("2")},
      {"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0",
       AnyValue::MakeMap({{"delete", AnyValue::Int(600'000'000'000LL)},
                          {"create", AnyValue::Int(9'000'000'000'000'000'000LL)}})},
      {"_new_extra_shim", AnyValue::MakeMap({{"password", AnyValue::String("s\xC3\xA9")}})},
      {"misc", AnyValue::MakeList({AnyValue(), AnyValue::Bool(true), AnyValue::Float(0.5)})},
  };
  const std::string json = MetaToJson(meta);
  EXPECT_EQ(json,
            "{\"_new_extra_shim\":{\"password\":\"s\xC3\xA9\"},"
            "\"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0\":{\"create\":9000000000000000000,\"delete\":600000000000},"
            "\"misc\":[null,true,0.5],\"schema_version\":\"2\"}");
  Result<MetaMap> back = MetaFromJson(json);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, meta);
}

TEST(AnyValueJsonTest, ReadsNumbersAsTheyCome) {
  Result<AnyValue> v = AnyValueFromJson("[1, -2, 1.5, 1e3, 18446744073709551615]");
  ASSERT_TRUE(v.ok());
  const AnyValue::List& l = v->AsList();
  EXPECT_EQ(l[0], AnyValue::Int(1));
  EXPECT_EQ(l[1], AnyValue::Int(-2));
  EXPECT_EQ(l[2], AnyValue::Float(1.5));
  EXPECT_EQ(l[3], AnyValue::Float(1000));
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so it is read as a
  // float.
  EXPECT_TRUE(l[4].IsFloat());
}

TEST(AnyValueJsonTest, RejectsBadInput) {
  const std::string deep(100000, '[');
  // The last text is valid JSON, but a string at the top level is no map.
  const char* cases[] = {"", "{", "{\"a\":}", "[1] x", "\"a\""};
  for (const char* text : cases) EXPECT_FALSE(MetaFromJson(text).ok()) << text;
  Result<AnyValue> nested = AnyValueFromJson(deep + std::string(100000, ']'));
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.status().message().find("levels deep"), std::string::npos);
  EXPECT_EQ(MetaFromJson("[]").status().message(), "a JSON object is required");
  // Bad UTF-8 in a value is replaced, never a failure.
  EXPECT_EQ(AnyValueToJson(AnyValue::String("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace zv::zorvane
