/*
 * Checks how a value type yields its name and zero value, and how a schema builds its own zero and
 * default values on top of that. Sets get the closest look: the schema supplies the hash that
 * turns an element into a text code, so the tests add or encode one element and compare the code.
 * The death tests cover declarations that end the process instead of returning an error.
 */
#include "helper/schema/schema.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "helper/schema/resource.h"
#include "helper/schema/set.h"
#include "helper/schema/value_type.h"

namespace zv::schema {
namespace {

TEST(ValueTypeTest, NamesAndZeroValues) {
  struct Case {
    ValueType type;
    std::string name;
    FlatValue zero;
  };
  const Case cases[] = {
      {ValueType::kInvalid, "TypeInvalid", FlatValue()},
      {ValueType::kBool, "TypeBool", FlatValue::Bool(false)},
      {ValueType::kInt, "TypeInt", FlatValue::Int(0)},
      {ValueType::kFloat, "TypeFloat", FlatValue::Float(0)},
      {ValueType::kString, "TypeString", FlatValue::String("")},
      {ValueType::kList, "TypeList", FlatValue::MakeList({})},
      {ValueType::kMap, "TypeMap", FlatValue::MakeMap({})},
      {ValueType::kObject, "typeObject", FlatValue::MakeMap({})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToString(c.type), c.name);
    EXPECT_EQ(Zero(c.type), c.zero) << c.name;
  }
  // The set stays out of the table because it is checked for being empty and for having no hash
  // function. A schema's ZeroValue() is what provides one.
  FlatValue set = Zero(ValueType::kSet);
  ASSERT_TRUE(set.IsSet());
  EXPECT_EQ(SetOf(set)->Len(), 0);
  EXPECT_FALSE(SetOf(set)->F());
  // 9 and -1 match no enumerator, so the name falls back to the number in parentheses.
  EXPECT_EQ(ToString(static_cast<ValueType>(9)), "ValueType(9)");
  EXPECT_EQ(ToString(static_cast<ValueType>(-1)), "ValueType(-1)");
}

TEST(ValueTypeDeathTest, ZeroOfUnknownTypeIsFatal) {
  // The pattern is a regular expression, so the parentheses of the message are escaped.
  EXPECT_DEATH(Zero(static_cast<ValueType>(42)), "unknown type ValueType\\(42\\)");
}

TEST(SchemaTest, ZeroValueOfSetsHashesByElement) {
  // An explicit Set function wins over the element's default hash.
  Schema custom{.Type = ValueType::kSet,
                .Elem = MakeSchema({.Type = ValueType::kString}),
                .Set = [](const FlatValue&) { return -7; }};
  FlatValue v = custom.ZeroValue();
  // The custom hash gives -7 and the code drops the sign, hence "7".
  EXPECT_EQ(SetOf(v)->Add(FlatValue::String("x")), "7");

  // Default hashes: element schema, bare value type, resource.
  Schema strings{.Type = ValueType::kSet, .Elem = MakeSchema({.Type = ValueType::kString})};
  EXPECT_EQ(SetOf(strings.ZeroValue())->Add(FlatValue::String("abc")), "374767988");  // text "abc;"
  Schema bare{.Type = ValueType::kSet, .Elem = ValueType::kString};
  EXPECT_EQ(SetOf(bare.ZeroValue())->Add(FlatValue::String("abc")), "374767988");  // text "abc;"

  // Filled through a non-const pointer first, then handed to Elem as a pointer to const.
  auto res = std::make_shared<Resource>();
  res->Schema["name"] = MakeSchema({.Type = ValueType::kString, .Required = true});
  Schema objects{.Type = ValueType::kSet, .Elem = std::shared_ptr<const Resource>(res)};
  FlatValue elem = FlatValue::MakeMap({{"name", FlatValue::String("a")}});
  // Text "name:a;".
  EXPECT_EQ(SetOf(objects.ZeroValue())->Code(elem), "201741168");

  // Every zero value is a fresh set.
  FlatValue a = strings.ZeroValue(), b = strings.ZeroValue();
  // If both values referred to one set, this element would raise the length seen through b to 1.
  SetOf(a)->Add(FlatValue::String("x"));
  EXPECT_EQ(SetOf(b)->Len(), 0);

  EXPECT_EQ(Schema{.Type = ValueType::kInt}.ZeroValue(), FlatValue::Int(0));
}

TEST(SchemaDeathTest, SetWithoutElementHashIsFatal) {
  Schema s{.Type = ValueType::kSet};
  // With neither Set nor Elem there is nothing to derive a hash from.
  EXPECT_DEATH(s.ZeroValue(), "invalid set element type");
}

TEST(SchemaTest, DefaultValue) {
  // Both sources are given and the fixed value wins: "d", not the function's "f".
  Schema fixed{.Type = ValueType::kString, .Default = FlatValue::String("d"),
               .DefaultFunc = [] { return Result<FlatValue>(FlatValue::String("f")); }};
  EXPECT_EQ(fixed.DefaultValue().value(), FlatValue::String("d"));

  Schema func{.Type = ValueType::kString,
              .DefaultFunc = [] { return Result<FlatValue>(FlatValue::String("f")); }};
  EXPECT_EQ(func.DefaultValue().value(), FlatValue::String("f"));

  Schema failing{.Type = ValueType::kString,
                 .DefaultFunc = [] { return Result<FlatValue>(Status::Error("boom")); }};
  EXPECT_EQ(failing.DefaultValue().status().message(), "error loading default: boom");

  // A function that succeeds with an absent value is no error; the absence is passed on, just as
  // when no default is declared.
  Schema absent_func{.Type = ValueType::kString, .DefaultFunc = [] { return Result<FlatValue>(FlatValue()); }};
  EXPECT_TRUE(absent_func.DefaultValue().value().IsAbsent());
  EXPECT_TRUE(Schema{.Type = ValueType::kString}.DefaultValue().value().IsAbsent());
}

TEST(SchemaTest, EnvDefaultFuncReadsTheVariableOnEachCall) {
  const char* kVar = "ZV_SCHEMA_TEST_ENV_DEFAULT";
  // A value inherited from the environment would hide the fallback in the first check.
  unsetenv(kVar);
  // One function object serves the three calls below, so each result reflects the variable at call
  // time, not at creation.
  SchemaDefaultFunc f = EnvDefaultFunc(kVar, FlatValue::Bool(true));
  EXPECT_EQ(f().value(), FlatValue::Bool(true));  // fallback unchanged
  setenv(kVar, "0", 1);
  EXPECT_EQ(f().value(), FlatValue::String("0"));  // a string, typed on read
  setenv(kVar, "", 1);
  EXPECT_EQ(f().value(), FlatValue::Bool(true));  // empty counts as unset
  unsetenv(kVar);
  EXPECT_TRUE(EnvDefaultFunc(kVar, FlatValue())().value().IsAbsent());
}

}  // namespace
}  // namespace zv::schema
