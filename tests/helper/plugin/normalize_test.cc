// The value normalisations, case by case.
#include <gtest/gtest.h>

#include "configschema/block.h"
#include "helper/plugin/config_nulls.h"
#include "helper/plugin/normalize.h"
#include "helper/plugin/set_unknowns.h"

namespace zv::helper_plugin {
namespace {

// Checks value helpers as plain functions, with no server or provider involved. Inputs are built
// by hand, passed through one helper, and the result is compared as a whole or attribute by
// attribute. Between them the tests cover how nulls are reconciled with a source value, how
// timeouts are restored, how computed nulls turn unknown, how paths are translated and where null
// list elements are reported. The tests share no mutable state and can run in any order.
const DynType kStr = DynType::String();

// The same pair of values can give opposite results in plan and apply. A null map against an empty
// one stays null in a plan but becomes empty in an apply, so most pairs are listed once for each
// mode.
TEST(NormalizeNullValues, NullAndEmptyCollections) {
  const DynType map_t = DynType::Map(kStr);
  const DynType list_t = DynType::List(kStr);
  // The list itself is known and has two elements, only their values are unknown. That differs
  // from an unknown list: a plan takes it over a null, an apply keeps the null.
  const DynValue unknowns = DynValue::List({DynValue::Unknown(kStr), DynValue::Unknown(kStr)});
  struct Case {
    const char* what;
    // The first value is the one being corrected, the second the one it is measured against.
    DynValue dst, src;
    bool apply;
    DynValue want;
  } cases[] = {
      {"null map against empty, plan", DynValue::Null(map_t), DynValue::MapEmpty(kStr), false,
       DynValue::Null(map_t)},
      {"null map against empty, apply", DynValue::Null(map_t), DynValue::MapEmpty(kStr), true,
       DynValue::MapEmpty(kStr)},
      {"null list against unknowns, plan", DynValue::Null(list_t), unknowns, false, unknowns},
      {"null list against unknowns, apply", DynValue::Null(list_t), unknowns, true,
       DynValue::Null(list_t)},
      {"empty list against null, apply", DynValue::ListEmpty(kStr), DynValue::Null(list_t), true,
       DynValue::Null(list_t)},
      {"unknown source, null rebuilt, plan", DynValue::Null(kStr), DynValue::Unknown(kStr), false,
       DynValue::Unknown(kStr)},
      {"null primitive, apply takes source", DynValue::Null(kStr), DynValue::String("x"), true,
       DynValue::String("x")},
      {"null primitive, plan keeps null", DynValue::Null(kStr), DynValue::String("x"), false,
       DynValue::Null(kStr)},
  };
  for (const Case& c : cases) {
    DynValue got = NormalizeNullValues(c.dst, c.src, c.apply);
    EXPECT_TRUE(got.Equals(c.want)) << c.what << ": " << got.DebugString();
  }
}

// With apply set, the null map inside the object must turn into the empty map, the same result as
// for a bare map. Attribute s is equal on both sides and is there to give the object a second
// member.
TEST(NormalizeNullValues, ObjectsRecurseIntoAttributes) {
  DynValue dst = DynValue::Object({{"m", DynValue::Null(DynType::Map(kStr))},
                                   {"s", DynValue::String("a")}});
  DynValue src = DynValue::Object({{"m", DynValue::MapEmpty(kStr)}, {"s", DynValue::String("a")}});
  DynValue got = NormalizeNullValues(dst, src, true);
  EXPECT_TRUE(got.GetAttr("m").Equals(DynValue::MapEmpty(kStr))) << got.DebugString();
}

TEST(CopyTimeoutValues, HostTimeoutsComeBack) {
  // The null timeouts value still needs the full object type, so that both sides agree on the
  // shape.
  const DynType timeouts_t = DynType::Object({{"create", kStr}});
  DynValue refreshed =
      DynValue::Object({{"id", DynValue::String("x")}, {"timeouts", DynValue::Null(timeouts_t)}});
  DynValue prior = DynValue::Object(
      {{"id", DynValue::String("x")},
       {"timeouts", DynValue::Object({{"create", DynValue::String("10m")}})}});
  // The refreshed value has lost its timeouts, so "10m" can only have come from the prior one.
  DynValue got = CopyTimeoutValues(refreshed, prior);
  EXPECT_EQ(got.GetAttr("timeouts").GetAttr("create").AsString(), "10m");
  // A null target stays null. Copying timeouts into it would bring back an object that is gone.
  EXPECT_TRUE(CopyTimeoutValues(DynValue::Null(refreshed.type()), prior).IsNull());
}

TEST(SetUnknowns, ComputedNullsBecomeUnknownInNestedBlocks) {
  configschema::Block inner;
  // The nested block has one computed and one plain optional attribute, so the test can tell
  // whether only the computed one is touched.
  inner.attributes["c"] = {.type = kStr, .computed = true};
  inner.attributes["o"] = {.type = kStr, .optional = true};
  configschema::Block block;
  block.attributes["id"] = {.type = kStr, .computed = true};
  block.block_types["b"] = {.block = configschema::MakeBlock(inner),
                            .nesting = configschema::NestingMode::kList};
  DynType inner_t = DynType::Object({{"c", kStr}, {"o", kStr}});
  DynValue v = DynValue::Object(
      {{"id", DynValue::Null(kStr)},
       {"b", DynValue::List({DynValue::Object(
                 {{"c", DynValue::Null(kStr)}, {"o", DynValue::String("x")}})})}});
  // Two levels are at stake: the null id at the top and the null c inside the list element. The
  // optional o has a value and must pass through unchanged.
  DynValue got = SetUnknowns(v, block);
  EXPECT_FALSE(got.GetAttr("id").IsKnown());
  EXPECT_FALSE(got.GetAttr("b").Index(0).GetAttr("c").IsKnown());
  EXPECT_EQ(got.GetAttr("b").Index(0).GetAttr("o").AsString(), "x");
  // Rebuilding the list must not change its element type, even though one attribute in the element
  // is now unknown.
  EXPECT_TRUE(got.GetAttr("b").type().ElementType() == inner_t);
}

// A set element is addressed by its value, for which the wire path has no step. That step is
// dropped and the ones behind it move up, so five steps become four and x goes from position 2 to
// 1.
TEST(PathToAttributePath, SkipsSetElementSteps) {
  DynPath path = {PathStep::Attribute("s"),
                  PathStep::ValueIndex(std::make_shared<DynValue>(DynValue::String("e"))),
                  PathStep::Attribute("x"), PathStep::IntIndex(2), PathStep::StringIndex("k")};
  zvplugin5::AttributePath got = LenientAttributePath(path);
  ASSERT_EQ(got.steps_size(), 4);
  EXPECT_EQ(got.steps(0).attribute_name(), "s");
  EXPECT_EQ(got.steps(1).attribute_name(), "x");
  EXPECT_EQ(got.steps(2).element_key_int(), 2);
  EXPECT_EQ(got.steps(3).element_key_string(), "k");
}

TEST(ValidateConfigNulls, FindsNullElementsAtAnyDepth) {
  // The null lies inside a list, inside an object that will be a set element, so the search has to
  // go through all three levels.
  const DynValue element = DynValue::Object(
      {{"l", DynValue::List({DynValue::String("a"), DynValue::Null(kStr)})}});
  const DynValue value = DynValue::Object({
      {"m", DynValue::Map({{"k", DynValue::Null(kStr)}})},  // a null entry is allowed
      {"s", DynValue::Set({element, DynValue::Object({{"l", DynValue::List({DynValue::String("b")})}})})},
      {"t", DynValue::List({DynValue::Null(kStr)})},
  });
  convert::Diagnostics diags = ValidateConfigNulls(value);
  // Three nulls go in and two findings come out, since the map entry does not count.
  ASSERT_EQ(diags.size(), 2);
  // The set element cannot be named: the path stops at the set.
  ASSERT_EQ(diags[0].attribute().steps_size(), 1);
  EXPECT_EQ(diags[0].attribute().steps(0).attribute_name(), "s");
  ASSERT_EQ(diags[1].attribute().steps_size(), 2);
  EXPECT_EQ(diags[1].attribute().steps(0).attribute_name(), "t");
  EXPECT_EQ(diags[1].attribute().steps(1).element_key_int(), 0);
  for (const auto& d : diags) EXPECT_EQ(d.summary(), "Null value found in list");

  // The same shapes without a null in a list: the map entry is still null, and the list under u
  // holds an unknown, which must not be taken for a null.
  const DynValue clean = DynValue::Object({
      {"m", DynValue::Map({{"k", DynValue::Null(kStr)}})},
      {"s", DynValue::Set({DynValue::Object({{"l", DynValue::List({DynValue::String("b")})}})})},
      {"u", DynValue::List({DynValue::Unknown(kStr)})},
  });
  EXPECT_EQ(ValidateConfigNulls(clean).size(), 0);
}

}  // namespace
}  // namespace zv::helper_plugin
