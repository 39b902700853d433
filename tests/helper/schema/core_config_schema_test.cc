/*
 * Derives configuration blocks from small schema maps built inside each test and compares them
 * with hand-written expectations. CoreConfigSchema sorts the entries of a map into two groups,
 * attributes and nested block types, and the tests check both the group an entry lands in and the
 * type, flags or item bounds it carries there. The result also depends on the process environment
 * when a default function reads it, so one test sets and clears a variable in a fixed order. The
 * last test feeds in declarations that contradict themselves and expects the process to end with a
 * given message.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "helper/schema/resource.h"
#include "helper/schema/schema_map.h"

namespace zv::schema {
namespace {

using configschema::Attribute;
using configschema::NestingMode;

std::shared_ptr<const Resource> ResourceOf(SchemaMap m) {
  auto r = std::make_shared<Resource>();
  r->Schema = std::move(m);
  return r;
}

TEST(CoreConfigSchemaTest, EmptyMapGivesAnEmptyBlock) {
  auto block = CoreConfigSchema({});
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->attributes.empty());
  EXPECT_TRUE(block->block_types.empty());
}

// Three entries hold a resource and still become attributes: a map, a computed list that is not
// optional, and a set in attribute mode. None of the three may show up as a nested block.
TEST(CoreConfigSchemaTest, AttributeTypesAndFlags) {
  auto inner = ResourceOf({{"n", MakeSchema({.Type = ValueType::kInt, .Required = true})},
                           {"s", MakeSchema({.Type = ValueType::kString, .Computed = true})}});
  SchemaMap m = {
      {"b", MakeSchema({.Type = ValueType::kBool, .Optional = true, .Description = "a flag"})},
      {"i", MakeSchema({.Type = ValueType::kInt, .Required = true})},
      {"f", MakeSchema({.Type = ValueType::kFloat, .Computed = true})},
      {"s",
       MakeSchema(
           {.Type = ValueType::kString, .Optional = true, .Computed = true, .Sensitive = true})},
      {"l", MakeSchema({.Type = ValueType::kList,
                        .Optional = true,
                        .Elem = MakeSchema({.Type = ValueType::kInt})})},
      {"set", MakeSchema({.Type = ValueType::kSet, .Optional = true, .Elem = ValueType::kFloat})},
      {"m", MakeSchema({.Type = ValueType::kMap, .Optional = true})},
      {"nested",
       MakeSchema({.Type = ValueType::kList,
                   .Optional = true,
                   .Elem = MakeSchema({.Type = ValueType::kSet, .Elem = ValueType::kString})})},
      {"map_of_res", MakeSchema({.Type = ValueType::kMap, .Optional = true, .Elem = inner})},
      {"computed_res", MakeSchema({.Type = ValueType::kList, .Computed = true, .Elem = inner})},
      {"attr_res", MakeSchema({.Type = ValueType::kSet,
                               .ConfigMode = SchemaConfigMode::kAttr,
                               .Optional = true,
                               .Elem = inner})},
  };
  auto block = CoreConfigSchema(m);
  EXPECT_TRUE(block->block_types.empty());
  // ASSERT rather than EXPECT: the lookups with at() below would throw for a name that is not
  // there.
  ASSERT_EQ(block->attributes.size(), m.size());

  // The element resource as an attribute type: kInt turns into a number, and the Required and
  // Computed flags of its fields leave no trace.
  DynType object = DynType::Object({{"n", DynType::Number()}, {"s", DynType::String()}});
  struct Want {
    std::string name;
    DynType type;
    bool required, optional, computed, sensitive;
  };
  // The four flags stand in the order of the fields of Want. A map of resources is published as a
  // map of strings, while the list and the set of the same resource keep the object type.
  const Want wants[] = {
      {"b", DynType::Bool(), false, true, false, false},
      {"i", DynType::Number(), true, false, false, false},
      {"f", DynType::Number(), false, false, true, false},
      {"s", DynType::String(), false, true, true, true},
      {"l", DynType::List(DynType::Number()), false, true, false, false},
      {"set", DynType::Set(DynType::Number()), false, true, false, false},
      {"m", DynType::Map(DynType::String()), false, true, false, false},
      {"nested", DynType::List(DynType::Set(DynType::String())), false, true, false, false},
      {"map_of_res", DynType::Map(DynType::String()), false, true, false, false},
      {"computed_res", DynType::List(object), false, false, true, false},
      {"attr_res", DynType::Set(object), false, true, false, false},
  };
  for (const Want& w : wants) {
    const Attribute& a = block->attributes.at(w.name);
    EXPECT_EQ(a.type, w.type) << w.name << ": " << a.type.DebugString();
    EXPECT_EQ(a.required, w.required) << w.name;
    EXPECT_EQ(a.optional, w.optional) << w.name;
    EXPECT_EQ(a.computed, w.computed) << w.name;
    EXPECT_EQ(a.sensitive, w.sensitive) << w.name;
  }
  EXPECT_EQ(block->attributes.at("b").description, "a flag");
}

TEST(CoreConfigSchemaTest, NestedBlocksByNestingAndItemBounds) {
  auto inner = ResourceOf({{"x", MakeSchema({.Type = ValueType::kString, .Optional = true})},
                           {"deeper", MakeSchema({.Type = ValueType::kSet, .Optional = true,
                                                  .Elem = ResourceOf({})})}});
  SchemaMap m = {
      {"req_list",
       MakeSchema({.Type = ValueType::kList, .Required = true, .Elem = inner, .MaxItems = 1})},
      {"opt_set", MakeSchema({.Type = ValueType::kSet,
                              .Optional = true,
                              .Elem = inner,
                              .MaxItems = 5,
                              .MinItems = 3})},
      {"req_set",
       MakeSchema({.Type = ValueType::kSet, .Required = true, .Elem = inner, .MinItems = 2})},
      {"block_map", MakeSchema({.Type = ValueType::kMap,
                                .ConfigMode = SchemaConfigMode::kBlock,
                                .Optional = true,
                                .Elem = inner})},
      {"computed_block", MakeSchema({.Type = ValueType::kList,
                                     .ConfigMode = SchemaConfigMode::kBlock,
                                     .Optional = true,
                                     .Computed = true,
                                     .Elem = inner,
                                     .MaxItems = 2,
                                     .MinItems = 1})},
  };
  auto block = CoreConfigSchema(m);
  // A map of resources is always an attribute, even in block mode.
  EXPECT_EQ(block->attributes.size(), 1u);
  EXPECT_EQ(block->attributes.at("block_map").type, DynType::Map(DynType::String()));

  struct Want {
    std::string name;
    NestingMode nesting;
    int min, max;
  };
  // The minimum is not simply copied from MinItems: req_list declares none and gets 1, req_set
  // keeps its 2, and opt_set drops its 3 to 0. The maximum is MaxItems as declared, with 0 where
  // it is left out.
  const Want wants[] = {
      {"req_list", NestingMode::kList, 1, 1},  // required: at least one
      {"opt_set", NestingMode::kSet, 0, 5},    // optional: no lower bound
      {"req_set", NestingMode::kSet, 2, 0},
      {"computed_block", NestingMode::kList, 0, 2},  // optional wins over MinItems
  };
  ASSERT_EQ(block->block_types.size(), 4u);
  for (const Want& w : wants) {
    const auto& nb = block->block_types.at(w.name);
    EXPECT_EQ(nb.nesting, w.nesting) << w.name;
    EXPECT_EQ(nb.min_items, w.min) << w.name;
    EXPECT_EQ(nb.max_items, w.max) << w.name;
  }
  // The nested block holds only the element resource's own attributes.
  const auto& nested = *block->block_types.at("req_list").block;
  EXPECT_EQ(nested.attributes.size(), 1u);
  EXPECT_TRUE(nested.attributes.count("x"));
  // An element resource without fields still makes a nested block.
  EXPECT_EQ(nested.block_types.at("deeper").nesting, NestingMode::kSet);
}

TEST(CoreConfigSchemaTest, ComputedOnlyBlockModeDropsItemBounds) {
  // Rejected by internal validation, but the derivation must not crash.
  auto inner = ResourceOf({{"x", MakeSchema({.Type = ValueType::kString, .Optional = true})}});
  // Unlike computed_block in the test above, this entry is not Optional, and that loses the upper
  // bound as well: MinItems 1 and MaxItems 2 both come out as 0.
  auto block = CoreConfigSchema(
      {{"c", MakeSchema({.Type = ValueType::kList, .ConfigMode = SchemaConfigMode::kBlock,
                         .Computed = true, .Elem = inner, .MaxItems = 2, .MinItems = 1})}});
  const auto& nb = block->block_types.at("c");
  EXPECT_EQ(nb.min_items, 0);
  EXPECT_EQ(nb.max_items, 0);
}

TEST(CoreConfigSchemaTest, RequiredWithDefaultFuncFollowsTheEnvironment) {
  const char* kVar = "ZV_CORE_SCHEMA_TEST_URL";
  // Derives a new block on each call, because the outcome depends on what the default function
  // returns at that moment.
  auto published = [](SchemaDefaultFunc f) {
    auto block = CoreConfigSchema(
        {{"url", MakeSchema({.Type = ValueType::kString, .Required = true, .DefaultFunc = f})}});
    const Attribute& a = block->attributes.at("url");
    // Exactly one of the two flags must be set; the word returned looks at required alone and
    // would hide a block with both.
    EXPECT_NE(a.required, a.optional);
    return a.required ? "required" : "optional";
  };
  // A value inherited from the shell would turn the first expectation into optional.
  unsetenv(kVar);
  // With the variable unset the fallback decides: an empty FlatValue leaves the attribute
  // required, a real string makes it optional.
  EXPECT_STREQ(published(EnvDefaultFunc(kVar, FlatValue())), "required");
  EXPECT_STREQ(published(EnvDefaultFunc(kVar, FlatValue::String("http://localhost"))),
               "optional");
  setenv(kVar, "http://db:8086", 1);
  EXPECT_STREQ(published(EnvDefaultFunc(kVar, FlatValue())), "optional");
  // Cleared again so that later tests in the same process do not see it.
  unsetenv(kVar);
  // An error from the default function counts as optional, not as a missing value.
  EXPECT_STREQ(published([] { return Result<FlatValue>(Status::Error("no")); }), "optional");
}

// EXPECT_DEATH runs its statement in a child process and matches the text against standard error
// as a regular expression, hence the escaped asterisk in the second pattern.
TEST(CoreConfigSchemaDeathTest, InconsistentDeclarationsAreFatal) {
  EXPECT_DEATH(
      CoreConfigSchema({{"a", MakeSchema({.Type = ValueType::kInvalid, .Optional = true})}}),
      "invalid Schema.Type TypeInvalid");
  EXPECT_DEATH(CoreConfigSchema({{"a", MakeSchema({.Type = ValueType::kString,
                                                   .ConfigMode = SchemaConfigMode::kBlock,
                                                   .Optional = true,
                                                   .Elem = ValueType::kString})}}),
               "ConfigMode of block is allowed only when Elem is \\*schema.Resource");
  EXPECT_DEATH(
      CoreConfigSchema({{"a", MakeSchema({.Type = ValueType::kString, .Optional = true,
                                          .Elem = ResourceOf({})})}}),
      "invalid s.Type TypeString for s.Elem being resource");
}

}  // namespace
}  // namespace zv::schema
