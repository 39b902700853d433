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
    FieldValue zero;
  };
  const Case cases[] = {
      {ValueType::kInvalid, "TypeInvalid", FieldValue()},
      {ValueType::kBool, "TypeBool", FieldValue::Bool(false)},
      {ValueType::kInt, "TypeInt", FieldValue::Int(0)},
      {ValueType::kFloat, "TypeFloat", FieldValue::Float(0)},
      {ValueType::kString, "TypeString", FieldValue::String("")},
      {ValueType::kList, "TypeList", FieldValue::MakeList({})},
      {ValueType::kMap, "TypeMap", FieldValue::MakeMap({})},
      {ValueType::kObject, "typeObject", FieldValue::MakeMap({})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToString(c.type), c.name);
    EXPECT_EQ(Zero(c.type), c.zero) << c.name;
  }
  FieldValue set = Zero(ValueType::kSet);
  ASSERT_TRUE(set.IsSet());
  EXPECT_EQ(set.AsSet()->Len(), 0);
  EXPECT_FALSE(set.AsSet()->F());
  EXPECT_EQ(ToString(static_cast<ValueType>(9)), "ValueType(9)");
  EXPECT_EQ(ToString(static_cast<ValueType>(-1)), "ValueType(-1)");
}

TEST(ValueTypeDeathTest, ZeroOfUnknownTypeIsFatal) {
  EXPECT_DEATH(Zero(static_cast<ValueType>(42)), "unknown type ValueType\\(42\\)");
}

TEST(SchemaTest, ZeroValueOfSetsHashesByElement) {
  // An explicit Set function wins over the element's default hash.
  Schema custom{.Type = ValueType::kSet,
                .Elem = MakeSchema({.Type = ValueType::kString}),
                .Set = [](const FieldValue&) { return -7; }};
  FieldValue v = custom.ZeroValue();
  EXPECT_EQ(v.AsSet()->Add(FieldValue::String("x")), "7");

  // Default hashes: element schema, bare value type, resource.
  Schema strings{.Type = ValueType::kSet, .Elem = MakeSchema({.Type = ValueType::kString})};
  EXPECT_EQ(strings.ZeroValue().AsSet()->Add(FieldValue::String("abc")), "374767988");  // text "abc;"
  Schema bare{.Type = ValueType::kSet, .Elem = ValueType::kString};
  EXPECT_EQ(bare.ZeroValue().AsSet()->Add(FieldValue::String("abc")), "374767988");  // text "abc;"

  auto res = std::make_shared<Resource>();
  res->Schema["name"] = MakeSchema({.Type = ValueType::kString, .Required = true});
  Schema objects{.Type = ValueType::kSet, .Elem = std::shared_ptr<const Resource>(res)};
  FieldValue elem = FieldValue::MakeMap({{"name", FieldValue::String("a")}});
  // Text "name:a;".
  EXPECT_EQ(objects.ZeroValue().AsSet()->Code(elem), "201741168");

  // Every zero value is a fresh set.
  FieldValue a = strings.ZeroValue(), b = strings.ZeroValue();
  a.AsSet()->Add(FieldValue::String("x"));
  EXPECT_EQ(b.AsSet()->Len(), 0);

  EXPECT_EQ(Schema{.Type = ValueType::kInt}.ZeroValue(), FieldValue::Int(0));
}

TEST(SchemaDeathTest, SetWithoutElementHashIsFatal) {
  Schema s{.Type = ValueType::kSet};
  EXPECT_DEATH(s.ZeroValue(), "invalid set element type");
}

TEST(SchemaTest, DefaultValue) {
  Schema fixed{.Type = ValueType::kString, .Default = FieldValue::String("d"),
               .DefaultFunc = [] { return Result<FieldValue>(FieldValue::String("f")); }};
  EXPECT_EQ(fixed.DefaultValue().value(), FieldValue::String("d"));

  Schema func{.Type = ValueType::kString,
              .DefaultFunc = [] { return Result<FieldValue>(FieldValue::String("f")); }};
  EXPECT_EQ(func.DefaultValue().value(), FieldValue::String("f"));

  Schema failing{.Type = ValueType::kString,
                 .DefaultFunc = [] { return Result<FieldValue>(Status::Error("boom")); }};
  EXPECT_EQ(failing.DefaultValue().status().message(), "error loading default: boom");

  Schema absent_func{.Type = ValueType::kString,
                     .DefaultFunc = [] { return Result<FieldValue>(FieldValue()); }};
  EXPECT_TRUE(absent_func.DefaultValue().value().IsAbsent());
  EXPECT_TRUE(Schema{.Type = ValueType::kString}.DefaultValue().value().IsAbsent());
}

TEST(SchemaTest, EnvDefaultFuncReadsTheVariableOnEachCall) {
  const char* kVar = "ZV_SCHEMA_TEST_ENV_DEFAULT";
  unsetenv(kVar);
  SchemaDefaultFunc f = EnvDefaultFunc(kVar, FieldValue::Bool(true));
  EXPECT_EQ(f().value(), FieldValue::Bool(true));  // fallback unchanged
  setenv(kVar, "0", 1);
  EXPECT_EQ(f().value(), FieldValue::String("0"));  // a string, typed on read
  setenv(kVar, "", 1);
  EXPECT_EQ(f().value(), FieldValue::Bool(true));  // empty counts as unset
  unsetenv(kVar);
  EXPECT_TRUE(EnvDefaultFunc(kVar, FieldValue())().value().IsAbsent());
}

}  // namespace
}  // namespace zv::schema
