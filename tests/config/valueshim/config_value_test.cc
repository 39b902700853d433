/*
 * Checks the conversions between DynValue and the looser ConfigValue tree, in both directions.
 * Going out, numbers narrow by range, and objects convert either by their own shape or against a
 * block schema. Coming back there is no schema, so the result's types are taken from the tree
 * itself. Nulls are where the two sides differ: maps lose them on the way out, while an absent
 * value comes back as a null. The tests share only the marker string for unknowns and can run in
 * any order.
 */
#include "config/valueshim/config_value.h"

#include <cmath>

#include <gtest/gtest.h>

#include "config/valueshim/unknown.h"

namespace zv::valueshim {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::MakeBlock;
using configschema::NestedBlock;
using configschema::NestingMode;

// A ConfigValue carries an unknown as this ordinary string, so the tests expect it on the way out
// and feed it in on the way back.
const std::string kUnknown(UnknownSentinel);

TEST(ConfigValueTest, NumbersBecomeIntegersOnlyWithinThirtyTwoBits) {
  struct Case {
    DynValue in;
    ConfigValue::Kind kind;
    // A double holds every 32-bit integer exactly, so one field serves both kinds and the
    // comparison below loses nothing.
    double value;
  };
  const Case cases[] = {
      {DynValue::NumberInt(3), ConfigValue::Kind::kInt, 3},
      {DynValue::NumberInt(-2147483648LL), ConfigValue::Kind::kInt, -2147483648.0},
      {DynValue::NumberInt(2147483648LL), ConfigValue::Kind::kFloat, 2147483648.0},
      {DynValue::NumberFloat(2.5), ConfigValue::Kind::kFloat, 2.5},
  };
  for (const Case& c : cases) {
    ConfigValue got = ConfigValueFromDyn(c.in);
    ASSERT_EQ(got.kind(), c.kind) << c.in.DebugString();
    EXPECT_EQ(got.IsInt() ? got.AsInt() : got.AsFloat(), c.value);
  }
  // Integers from elsewhere (the legacy wire) narrow the same way.
  struct IntegerCase {
    int64_t in;
    ConfigValue want;
  };
  // The limits are tested on either side: 2147483647 stays an Int, while -2147483649 is one too
  // low and becomes a Float. The last case is 2 to the power 40, which a double also holds
  // exactly.
  for (const IntegerCase& c : {
           IntegerCase{7, ConfigValue::Int(7)},
           IntegerCase{2147483647, ConfigValue::Int(2147483647)},
           IntegerCase{-2147483649LL, ConfigValue::Float(-2147483649.0)},
           IntegerCase{1LL << 40, ConfigValue::Float(1099511627776.0)},
       }) {
    EXPECT_EQ(ConfigValueFromInteger(c.in), c.want) << c.in;
  }
}

// Dropping a null from a list would shift the elements after it, so three elements go in and three
// come out, with an absent one at index 1. A map entry is found by its key, so a null one can
// simply be left out.
TEST(ConfigValueTest, CollectionsKeepListNullsAndDropMapNulls) {
  DynValue in = DynValue::Object({
      {"list", DynValue::List({DynValue::String("a"), DynValue::Null(DynType::String()),
                               DynValue::Unknown(DynType::String())})},
      {"map", DynValue::Map({{"k", DynValue::Bool(true)}, {"gone", DynValue::Null(DynType::Bool())}})},
      {"nothing", DynValue::Null(DynType::String())},
  });
  ConfigValue got = ConfigValueFromDyn(in);
  ASSERT_TRUE(got.IsMap());
  const auto& map = got.AsMap();
  EXPECT_EQ(map.count("nothing"), 0u);
  const auto& list = map.at("list").AsList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].AsString(), "a");
  EXPECT_TRUE(list[1].IsAbsent());
  EXPECT_EQ(list[2].AsString(), kUnknown);
  const auto& inner = map.at("map").AsMap();
  EXPECT_EQ(inner.size(), 1u);
  EXPECT_TRUE(inner.at("k").AsBool());
}

TEST(ConfigValueTest, BlockNestingModes) {
  Block rp;
  rp.attributes["name"] = Attribute{DynType::String(), "", true};
  // Puts the same inner block under each nesting mode, so that differences in the output come from
  // the mode or the value alone.
  auto nested = [&](NestingMode mode) {
    NestedBlock n;
    n.block = MakeBlock(rp);
    n.nesting = mode;
    return n;
  };
  Block block;
  block.attributes["id"] = Attribute{DynType::String(), "", false, false, true};
  block.attributes["size"] = Attribute{DynType::Number(), "", false, true};
  block.block_types["single"] = nested(NestingMode::kSingle);
  block.block_types["list"] = nested(NestingMode::kList);
  block.block_types["empty_list"] = nested(NestingMode::kList);
  block.block_types["set"] = nested(NestingMode::kSet);
  block.block_types["map"] = nested(NestingMode::kMap);
  block.block_types["unknown"] = nested(NestingMode::kList);
  block.block_types["absent"] = nested(NestingMode::kSingle);

  // Must stay in step with the objects rp_value builds, because the "list" entry mixes such an
  // object with an unknown of this type.
  DynType rp_type = DynType::Object({{"name", DynType::String()}});
  auto rp_value = [](const char* name) { return DynValue::Object({{"name", DynValue::String(name)}}); };
  DynValue value = DynValue::Object({
      {"id", DynValue::Null(DynType::String())},
      {"size", DynValue::NumberInt(2)},
      {"single", rp_value("one")},
      {"list", DynValue::List({rp_value("a"), DynValue::Unknown(rp_type)})},
      {"empty_list", DynValue::ListEmpty(rp_type)},
      {"set", DynValue::Set({rp_value("s")})},
      {"map", DynValue::Map({{"k", rp_value("m")}})},
      {"unknown", DynValue::Unknown(DynType::List(rp_type))},
      {"absent", DynValue::Null(rp_type)},
  });
  // A null attribute, a null single block and an empty list all leave no key, so the result does
  // not tell "empty_list" from "absent".
  std::optional<ConfigValue::Map> got = ConfigValueFromDynBlock(value, block);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->count("id"), 0u);
  EXPECT_EQ(got->count("empty_list"), 0u);
  EXPECT_EQ(got->count("absent"), 0u);
  EXPECT_EQ(got->at("size").AsInt(), 2);
  EXPECT_EQ(got->at("single").AsMap().at("name").AsString(), "one");
  const auto& list = got->at("list").AsList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].AsMap().at("name").AsString(), "a");
  // Unknowns are replaced at the level where they occur: one unknown element becomes a string
  // among maps, and a wholly unknown list becomes a string in place of the list.
  EXPECT_EQ(list[1].AsString(), kUnknown);
  EXPECT_EQ(got->at("set").AsList().at(0).AsMap().at("name").AsString(), "s");
  EXPECT_EQ(got->at("map").AsMap().at("k").AsMap().at("name").AsString(), "m");
  EXPECT_EQ(got->at("unknown").AsString(), kUnknown);

  // A null object gives no map at all, which callers can tell from a map without entries.
  EXPECT_FALSE(ConfigValueFromDynBlock(DynValue::Null(value.type()), block).has_value());
}

// A ConfigValue list may mix kinds, as the one here does, so it becomes a tuple with a type for
// each position rather than a list with one element type.
TEST(ConfigValueTest, ConfigTreesBecomeTuplesAndObjects) {
  ConfigValue in = ConfigValue::MakeMap({
      {"list", ConfigValue::MakeList({ConfigValue::Int(1), ConfigValue::String("e\xCC\x81"),
                                      ConfigValue()})},
      {"unknown", ConfigValue::String(kUnknown)},
      {"flag", ConfigValue::Bool(false)},
      {"ratio", ConfigValue::Float(0.25)},
      {"nan", ConfigValue::Float(std::nan(""))},
  });
  DynValue got = DynValueFromConfigValue(in);
  ASSERT_TRUE(got.type().IsObject());
  DynValue list = got.GetAttr("list");
  ASSERT_TRUE(list.type().IsTuple());
  EXPECT_TRUE(list.Index(0).Equals(DynValue::NumberInt(1)));
  // The input was "e" followed by a combining acute accent; strings are normalised to NFC on the
  // way in, which joins the two into one character.
  EXPECT_EQ(list.Index(1).AsString(), "\xC3\xA9");
  EXPECT_TRUE(list.Index(2).IsNull());
  EXPECT_TRUE(list.Index(2).type().IsDynamic());
  EXPECT_FALSE(got.GetAttr("unknown").IsKnown());
  EXPECT_TRUE(got.GetAttr("unknown").type().IsDynamic());
  EXPECT_TRUE(got.GetAttr("flag").Equals(DynValue::Bool(false)));
  EXPECT_TRUE(got.GetAttr("ratio").Equals(DynValue::NumberFloat(0.25)));
  EXPECT_TRUE(got.GetAttr("nan").IsNull());
  EXPECT_TRUE(DynValueFromConfigValue(ConfigValue()).IsNull());
}

}  // namespace
}  // namespace zv::valueshim
