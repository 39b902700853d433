/*
 * Pins the exact JSON text and error wording of two codecs: TypeToJSON with TypeFromJSON for type
 * descriptions, and EncodeJSON with DecodeJSON for values handled against a wanted type. Most
 * tests are tables whose rows are compared with literals. Encoded text must match byte for byte,
 * while decoded values are compared with Equals, so -1.5e3 may match the integer -1500. The last
 * test joins both directions by decoding what it has just encoded.
 */
#include <gtest/gtest.h>

#include "dyn/json_type.h"
#include "dyn/json_value.h"

namespace zv {
namespace {

DynValue Num(int64_t n) { return DynValue::NumberInt(n); }
// Dereferences the parse result unchecked, so text must be a valid number. Parsing keeps decimals
// such as 0.1 exact, which a double could not.
DynValue Parsed(const char* text) { return DynValue::Number(*BigNumber::Parse(text)); }
DynValue Str(std::string s) { return DynValue::String(s); }

TEST(JsonTypeTest, WritesCompactForms) {
  const DynType num = DynType::Number();
  struct Case {
    DynType type;
    std::string json;
  } cases[] = {
      {DynType::String(), "\"string\""},
      {DynType::Dynamic(), "\"dynamic\""},
      {DynType::List(DynType::String()), "[\"list\",\"string\"]"},
      {DynType::Set(DynType::Bool()), "[\"set\",\"bool\"]"},
      {DynType::Map(DynType::Map(num)), "[\"map\",[\"map\",\"number\"]]"},
      {DynType::Object({{"a", DynType::List(num)}}), "[\"object\",{\"a\":[\"list\",\"number\"]}]"},
      {DynType::Object({{"z", num}, {"<b>", num}}), "[\"object\",{\"\\u003cb\\u003e\":\"number\",\"z\":\"number\"}]"},
      {DynType::EmptyObject(), "[\"object\",{}]"},
      {DynType::Tuple({num, DynType::String()}), "[\"tuple\",[\"number\",\"string\"]]"},
      {DynType::EmptyTuple(), "[\"tuple\",[]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeToJSON(c.type), c.json);
    // The text parsed is the expected literal, not the writer's output, so reading is tested
    // independently of writing.
    auto back = TypeFromJSON(c.json);
    ASSERT_TRUE(back.ok()) << c.json << ": " << back.status().message();
    EXPECT_EQ(*back, c.type) << c.json;
  }
  // Seventeen characters is the length of ["list","string"] alone, so a trailing newline or added
  // space would show here.
  EXPECT_EQ(TypeToJSON(DynType::List(DynType::String())).size(), 17u);
}

TEST(JsonTypeTest, ReadsWithWhitespaceAndRejectsMalformedForms) {
  auto spaced = TypeFromJSON(" [ \"object\" , { \"b\" : \"bool\" , \"a\" : [\"tuple\", [ ]] } ] ");
  ASSERT_TRUE(spaced.ok()) << spaced.status().message();
  EXPECT_EQ(*spaced, DynType::Object({{"a", DynType::EmptyTuple()}, {"b", DynType::Bool()}}));
  // Only the end of input, "]" or "}" may follow a form.
  EXPECT_TRUE(TypeFromJSON("\"string\"]").ok());
  EXPECT_TRUE(TypeFromJSON("[\"list\",\"string\"]}").ok());

  // What follows a form decides the message. A primitive followed by more text gives "extraneous
  // data after type description", while a list form gives "unexpected extra data in type
  // description", whether the extra item sits inside its brackets or after them.
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"\"text\"", "invalid primitive type name \"text\""},
      {"\"string\" \"x\"", "extraneous data after type description"},
      {"\"string\",", "extraneous data after type description"},
      {"[\"array\",\"string\"]", "invalid complex type kind name"},
      {"[1,\"string\"]", "invalid complex type kind name"},
      {"[\"list\",\"string\",\"x\"]", "unexpected extra data in type description"},
      {"[\"list\",\"string\"] 1", "unexpected extra data in type description"},
      {"[\"list\",\"strin\"]", "invalid primitive type name \"strin\""},
      {"[\"list\"]", "invalid type description"},
      {"{\"list\":\"string\"}", "invalid complex type description"},
      {"1", "invalid type description"},
      {"null", "invalid type description"},
      {"", "unexpected end of JSON input"},
      {"[\"list\",", "unexpected end of JSON input"},
      {"[\"object\",{\"a\" \"string\"}]", "invalid character '\"' after object key"},
      {"[\"tuple\",[\"string\" \"bool\"]]", "invalid character '\"' after array element"},
  };
  for (const auto& c : cases) {
    auto r = TypeFromJSON(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.status().message(), c.message) << c.json;
  }

  // One hundred thousand opened lists that never close. A reader recursing without a limit could
  // exhaust the stack here, so returning at all is part of the test. The message is left open,
  // since the input is also truncated.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[\"list\",";
  EXPECT_FALSE(TypeFromJSON(deep).ok());
}

// Numbers are written in plain decimal, so 1e20 becomes a 1 and twenty zeros, and -2.50 loses its
// last zero. Strings escape <, >, & and the separators U+2028 and U+2029 but leave é as raw UTF-8.
// Sets and map keys come out sorted whatever order they were built in.
TEST(JsonValueTest, EncodesEveryKind) {
  const DynType num = DynType::Number();
  const DynType str = DynType::String();
  // The wanted type may differ from the value's own. Against the dynamic type a value is wrapped
  // with its own type beside it, except that the default DynValue() becomes a bare null. The last
  // row wants a string, so 7 is written with quotes.
  struct Case {
    DynValue value;
    DynType type;
    std::string json;
  } cases[] = {
      {DynValue::Null(str), str, "null"},
      {Str("a\"b\\c\n\t\x01<>&\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9"), str,
       "\"a\\\"b\\\\c\\n\\t\\u0001\\u003c\\u003e\\u0026\\u2028\\u2029\xc3\xa9\""},
      {Parsed("0.1"), num, "0.1"},
      {Parsed("1e20"), num, "100000000000000000000"},
      {Parsed("-2.50"), num, "-2.5"},
      {DynValue::NumberFloat(0.1), num, "0.1"},
      {DynValue::Bool(false), DynType::Bool(), "false"},
      {DynValue::List({Str("a"), Str("b")}), DynType::List(str), "[\"a\",\"b\"]"},
      {DynValue::Set({Num(3), Num(1)}), DynType::Set(num), "[1,3]"},
      {DynValue::Tuple({Num(1), Str("x")}), DynType::Tuple({num, str}), "[1,\"x\"]"},
      {DynValue::Map({{"b", Num(2)}, {"a", Num(1)}}), DynType::Map(num), "{\"a\":1,\"b\":2}"},
      {DynValue::Object({{"y", DynValue::Null(str)}, {"x", Num(1)}}),
       DynType::Object({{"x", num}, {"y", str}}), "{\"x\":1,\"y\":null}"},
      {Str("x"), DynType::Dynamic(), "{\"value\":\"x\",\"type\":\"string\"}"},
      {DynValue::List({Num(1)}), DynType::Dynamic(), "{\"value\":[1],\"type\":[\"list\",\"number\"]}"},
      {DynValue(), DynType::Dynamic(), "null"},
      {Num(7), str, "\"7\""},  // converted first
  };
  for (const auto& c : cases) {
    auto r = EncodeJSON(c.value, c.type);
    ASSERT_TRUE(r.ok()) << c.value.DebugString() << ": " << r.status().message();
    EXPECT_EQ(*r, c.json);
  }
}

TEST(JsonValueTest, EncodeErrors) {
  auto type = DynType::Object({{"a", DynType::List(DynType::Number())}});
  // The unknown sits behind a known element, so the path must name both steps: attribute a, then
  // zero-based index 1.
  auto unknown = EncodeJSON(
      DynValue::Object({{"a", DynValue::List({Num(1), DynValue::Unknown(DynType::Number())})}}), type);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.status().message(), "value is not known");
  EXPECT_EQ(PathDebugString(unknown.status().path()), ".a[1]");

  auto inf = EncodeJSON(DynValue::Number(BigNumber::NegativeInfinity()), DynType::Number());
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(inf.status().message(), "cannot serialize infinity as JSON");

  auto convert = EncodeJSON(Str("x"), DynType::Number());
  ASSERT_FALSE(convert.ok());
  EXPECT_EQ(convert.status().message(), "a number is required");
}

// Bools and numbers may be quoted, and a string may come from a bare number or bool, keeping its
// spelling: 1.50 stays 1.50 rather than 1.5. Repeated keys keep the last value, and attributes
// absent from the input become nulls of their own type. Text after a complete value is ignored, as
// in "7 trailing".
TEST(JsonValueTest, DecodesEveryKind) {
  const DynType num = DynType::Number();
  const DynType str = DynType::String();
  const auto obj = DynType::Object({{"a", num}, {"b", DynType::List(str)}});
  // String values are normalised but map keys are not: e followed by U+0301 becomes the single
  // character é as a value, and keeps both code points as a key. Dynamic values accept type and
  // value in either order.
  struct Case {
    std::string json;
    DynType type;
    DynValue expected;
  } cases[] = {
      {"null", obj, DynValue::Null(obj)},
      {" true ", DynType::Bool(), DynValue::Bool(true)},
      {"\"1\"", DynType::Bool(), DynValue::Bool(true)},
      {"\"false\"", DynType::Bool(), DynValue::Bool(false)},
      {"0.1", num, Parsed("0.1")},
      {"123456789012345678901234567890", num, Parsed("123456789012345678901234567890")},
      {"-1.5e3", num, Num(-1500)},
      {"\"12.5\"", num, Parsed("12.5")},
      {"\"e\\u0301\"", str, Str("\xc3\xa9")},  // normalised
      {"\"\\ud83d\\ude00 \\/\"", str, Str("\xf0\x9f\x98\x80 /")},
      {"1.50", str, Str("1.50")},  // the number's own text
      {"true", str, Str("true")},
      {"[]", DynType::List(str), DynValue::ListEmpty(str)},
      {"[\"a\", null]", DynType::List(str), DynValue::List({Str("a"), DynValue::Null(str)})},
      {"[1, 1.0, 2]", DynType::Set(num), DynValue::Set({Num(1), Num(2)})},
      {"[1, \"x\"]", DynType::Tuple({num, str}), DynValue::Tuple({Num(1), Str("x")})},
      {"{\"k\": 1, \"k\": 2, \"e\\u0301\": 3}", DynType::Map(num),
       DynValue::Map({{"k", Num(2)}, {"e\xcc\x81", Num(3)}})},
      {"{}", DynType::Map(num), DynValue::MapEmpty(num)},
      {"{\"b\": [\"x\"]}", obj,
       DynValue::Object({{"a", DynValue::Null(num)}, {"b", DynValue::List({Str("x")})}})},
      {"{\"a\": 1, \"a\": 5}", obj,
       DynValue::Object({{"a", Num(5)}, {"b", DynValue::Null(DynType::List(str))}})},
      {"{\"value\": \"x\", \"type\": \"string\"}", DynType::Dynamic(), Str("x")},
      {"{\"type\": [\"list\",\"number\"], \"value\": [1, 2]}", DynType::Dynamic(),
       DynValue::List({Num(1), Num(2)})},
      {"null", DynType::Dynamic(), DynValue()},
      {"[{\"type\":\"bool\",\"value\":true}]", DynType::List(DynType::Dynamic()),
       DynValue::List({DynValue::Bool(true)})},
      {"7 trailing", num, Num(7)},
  };
  for (const auto& c : cases) {
    auto r = DecodeJSON(c.json, c.type);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.status().message();
    EXPECT_TRUE(r->Equals(c.expected)) << c.json << ": " << r->DebugString() << " vs "
                                       << c.expected.DebugString();
  }
}

// An error inside a list or tuple points at the item being read, so in ["a" "b"] the missing comma
// is reported at [1]. Errors about the container itself, such as a missing closer, a wrong tuple
// length or an unsupported attribute, carry the container's path, which is empty at the root.
TEST(JsonValueTest, DecodeErrorsCarryPaths) {
  const DynType num = DynType::Number();
  const DynType str = DynType::String();
  const auto obj = DynType::Object({{"a", num}, {"b", DynType::List(str)}});
  // Similar messages tell two failures apart: "number is required" is for a token of the wrong
  // kind, such as true, and "a number is required" for a string that does not convert, such as
  // "1x". In [01] the 0 is a complete number, so the 1 counts as a stray character after an
  // element.
  struct Case {
    std::string json;
    DynType type;
    std::string message;
    std::string path;
  } cases[] = {
      {"", str, "unexpected end of JSON input", ""},
      {"\"yes\"", DynType::Bool(), "a bool is required", ""},
      {"1", DynType::Bool(), "bool is required", ""},
      {"\"1x\"", num, "a number is required", ""},
      {"true", num, "number is required", ""},
      {"[]", str, "string is required", ""},
      {"{}", DynType::List(str), "missing expected [", ""},
      {"[\"a\" \"b\"]", DynType::List(str),
       "failed to read list value: invalid character '\"' after array element", "[1]"},
      {"[\"a\",]", DynType::Set(str),
       "failed to read set value: invalid character ']' looking for beginning of value", "[1]"},
      {"[\"a\"", DynType::List(str), "missing expected ]", ""},
      {"[\"a\"}", DynType::List(str), "missing expected ]", ""},
      {"[[1, x]]", DynType::List(DynType::List(num)),
       "failed to read list value: invalid character 'x' looking for beginning of value", "[0][1]"},
      {"[1, true]", DynType::List(num), "number is required", "[1]"},
      {"[1, 2, 3]", DynType::Tuple({num, num}), "too many tuple elements (need 2)", ""},
      {"[1]", DynType::Tuple({num, num}), "not enough tuple elements (need 2)", ""},
      {"[1, @]", DynType::Tuple({num, num}),
       "failed to read tuple value: invalid character '@' looking for beginning of value", "[1]"},
      {"[]", DynType::Map(num), "missing expected {", ""},
      {"{1: 2}", DynType::Map(num),
       "failed to read map key: invalid character '1' looking for beginning of object key string", ""},
      {"{\"k\": }", DynType::Map(num),
       "failed to read map value: invalid character '}' looking for beginning of value", "[\"k\"]"},
      {"{\"k\": \"v\"}", DynType::Map(num), "a number is required", "[\"k\"]"},
      {"{\"a\": 1", DynType::Map(num), "missing expected }", ""},
      {"{\"c\": 1}", obj, "unsupported attribute \"c\"", ""},
      {"{\"a\" 1}", obj, "failed to read object value: invalid character '1' after object key", ".a"},
      {"{,}", obj,
       "failed to read object key: invalid character ',' looking for beginning of object key string", ""},
      {"{\"b\": [\"x\", 1, {}]}", obj, "string is required", ".b[2]"},
      {"{\"type\": \"string\"}", DynType::Dynamic(), "missing value in dynamically-typed value", ""},
      {"{\"value\": 1}", DynType::Dynamic(), "missing type in dynamically-typed value", ""},
      {"{\"value\": 1, \"kind\": \"number\"}", DynType::Dynamic(),
       "invalid key \"kind\" in dynamically-typed value", ""},
      {"{\"value\": 1, \"type\": \"int\"}", DynType::Dynamic(),
       "failed to decode type for dynamic value: invalid primitive type name \"int\"", ""},
      {"{\"value\": [1,}, \"type\": \"number\"}", DynType::Dynamic(),
       "failed to read dynamic type descriptor value: invalid character '}' looking for beginning of value", ""},
      {"{\"value\": \"x\", \"type\": \"number\"}", DynType::Dynamic(), "a number is required", ""},
      {"{\"a\": {\"value\": \"x\", \"type\": [\"list\",\"string\"]}}",
       DynType::Object({{"a", DynType::Dynamic()}}), "missing expected [", ".a"},
      {"\"a\x01\"", str, "invalid character '\\x01' in string literal", ""},
      {"\"\\q\"", str, "invalid character 'q' in string escape code", ""},
      {"-", num, "unexpected end of JSON input", ""},
      {"[01]", DynType::List(num),
       "failed to read list value: invalid character '1' after array element", "[1]"},
  };
  for (const auto& c : cases) {
    auto r = DecodeJSON(c.json, c.type);
    ASSERT_FALSE(r.ok()) << c.json << " gave " << r->DebugString();
    EXPECT_EQ(r.status().message(), c.message) << c.json;
    // An error at the root still has a path, one with no steps, so this must hold on rows whose
    // path is empty too.
    EXPECT_TRUE(r.status().has_path()) << c.json;
    EXPECT_EQ(PathDebugString(r.status().path()), c.path) << c.json;
  }
}

TEST(JsonValueTest, DeepNestingFails) {
  DynType type = DynType::Number();
  // The type is nested as deep as the text, so a type mismatch cannot end the read early. The
  // brackets never close either, so finding the depth message proves the limit is met before the
  // input runs out.
  for (int i = 0; i < 1000; ++i) type = DynType::List(type);
  std::string json(1000, '[');
  auto r = DecodeJSON(json, type);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().message().find("exceeded max depth"), std::string::npos)
      << r.status().message();

  // Dynamic values holding dynamic values, each re-read from its own text.
  std::string dynamic;
  // Each level announces the dynamic type again, so the wanted type puts no bound on the nesting.
  // The text ends without a value, and no particular message is expected.
  for (int i = 0; i < 5000; ++i) dynamic += "{\"type\":\"dynamic\",\"value\":";
  r = DecodeJSON(dynamic, DynType::Dynamic());
  ASSERT_FALSE(r.ok());
}

// Sends one nested value out and back. The number has 35 decimals, far more than a double keeps,
// so passing through one would change it.
TEST(JsonValueTest, RoundTripsThroughBothForms) {
  auto type = DynType::Object({
      {"n", DynType::Number()},
      {"s", DynType::Set(DynType::String())},
      {"m", DynType::Map(DynType::Tuple({DynType::Bool(), DynType::Dynamic()}))},
  });
  auto value = DynValue::Object({
      {"n", Parsed("3.14159265358979323846264338327950288")},
      {"s", DynValue::Set({Str("b"), Str("a")})},
      {"m", DynValue::Map({{"k", DynValue::Tuple({DynValue::Bool(true), Num(1)})}})},
  });
  auto json = EncodeJSON(value, type);
  ASSERT_TRUE(json.ok()) << json.status().message();
  EXPECT_EQ(*json,
            "{\"m\":{\"k\":[true,{\"value\":1,\"type\":\"number\"}]},"
            "\"n\":3.14159265358979323846264338327950288,\"s\":[\"a\",\"b\"]}");
  auto back = DecodeJSON(*json, type);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(back->Equals(value)) << back->DebugString();
}

}  // namespace
}  // namespace zv
