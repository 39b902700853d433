/*
 * Runs the metadata JSON codec in both directions and pins its exact text: keys come out sorted,
 * integers keep all their digits and invalid bytes are repaired on output. Malformed text, a
 * top-level value of the wrong kind and excessive nesting come back as a failed Result, not a
 * crash.
 */
#include "zorvane/meta_json.h"

#include <gtest/gtest.h>

namespace zv::zorvane {
namespace {

TEST(MetaJsonTest, MetaRoundTripKeepsNanosecondsAndSortsKeys) {
  MetaMap meta = {
      {"schema_version", FlatValue::String("2")},
      {"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0",
       FlatValue::MakeMap({{"delete", FlatValue::Int(600'000'000'000LL)},
                          {"create", FlatValue::Int(9'000'000'000'000'000'000LL)}})},
      {"_new_extra_shim", FlatValue::MakeMap({{"password", FlatValue::String("s\xC3\xA9")}})},
      {"misc", FlatValue::MakeList({FlatValue(), FlatValue::Bool(true), FlatValue::Float(0.5)})},
  };
  const std::string json = MetaToJson(meta);
  // The map above lists its keys in another order, so this text shows the sort at both levels:
  // "create" comes before "delete" although it was given second.
  EXPECT_EQ(json,
            "{\"_new_extra_shim\":{\"password\":\"s\xC3\xA9\"},"
            "\"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0\":{\"create\":9000000000000000000,\"delete\":600000000000},"
            "\"misc\":[null,true,0.5],\"schema_version\":\"2\"}");
  Result<MetaMap> back = MetaFromJson(json);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, meta);
}

TEST(MetaJsonTest, ReadsNumbersAsTheyCome) {
  // 18446744073709551615 is 2^64-1, beyond the signed 64-bit range, so it is read as a float
  // instead of failing or wrapping. 1e3 is a whole number, but its exponent makes it a float.
  Result<FlatValue> v = FlatValueFromJson("[1, -2, 1.5, 1e3, 18446744073709551615]");
  ASSERT_TRUE(v.ok());
  const FlatValue::List& l = v->AsList();
  EXPECT_EQ(l[0], FlatValue::Int(1));
  EXPECT_EQ(l[1], FlatValue::Int(-2));
  EXPECT_EQ(l[2], FlatValue::Float(1.5));
  EXPECT_EQ(l[3], FlatValue::Float(1000));
  EXPECT_TRUE(l[4].IsFloat());
}

TEST(MetaJsonTest, RejectsBadInput) {
  // As many closing brackets follow below, so the text is well-formed and only its depth can be
  // refused.
  const std::string deep(100000, '[');
  const char* cases[] = {"", "{", "{\"a\":}", "[1] x", "\"a\""};
  for (const char* text : cases) EXPECT_FALSE(MetaFromJson(text).ok()) << text;
  Result<FlatValue> nested = FlatValueFromJson(deep + std::string(100000, ']'));
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.status().message().find("levels deep"), std::string::npos);
  EXPECT_EQ(MetaFromJson("[]").status().message(), "a JSON object is required");
  // Bad UTF-8 in a value is replaced, never a failure.
  EXPECT_EQ(FlatValueToJson(FlatValue::String("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace zv::zorvane
