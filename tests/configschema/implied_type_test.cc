/*
 * Checks two views of one block against each other: the object type it implies and the value that
 * stands for it when nothing is given. The same builders make blocks with a fixed or a dynamic
 * inner attribute, since that choice decides whether list and map blocks keep a collection type.
 * In either case the empty value must fit the implied type, exactly for fixed types and by
 * conformance for dynamic ones.
 */
#include "configschema/implied_type.h"

#include <gtest/gtest.h>

#include "configschema/empty_value.h"

namespace zv::configschema {
namespace {

BlockPtr Inner(DynType x_type) {
  Block b;
  b.attributes["x"] = Attribute{.type = x_type, .optional = true};
  return MakeBlock(std::move(b));
}

// The mode is stored as given, so tests can pass a cast number that has no enumerator.
NestedBlock Nested(NestingMode mode, DynType x_type = DynType::Number()) {
  return NestedBlock{.block = Inner(x_type), .nesting = mode};
}

// One block type of every nesting mode beside one attribute.
Block EveryMode(DynType x_type) {
  Block b;
  b.attributes["a"] = Attribute{.type = DynType::String(), .optional = true};
  b.block_types["single"] = Nested(NestingMode::kSingle, x_type);
  b.block_types["group"] = Nested(NestingMode::kGroup, x_type);
  b.block_types["list"] = Nested(NestingMode::kList, x_type);
  b.block_types["set"] = Nested(NestingMode::kSet, x_type);
  b.block_types["map"] = Nested(NestingMode::kMap, x_type);
  return b;
}

TEST(ImpliedTypeTest, EveryNestingMode) {
  // Single and group blocks both imply this bare object type; they differ only in their empty
  // value, which is null for single and a filled object for group.
  const DynType inner = DynType::Object({{"x", DynType::Number()}});
  EXPECT_EQ(ImpliedType(EveryMode(DynType::Number())),
            DynType::Object({{"a", DynType::String()},
                             {"single", inner},
                             {"group", inner},
                             {"list", DynType::List(inner)},
                             {"set", DynType::Set(inner)},
                             {"map", DynType::Map(inner)}}))
      << ImpliedType(EveryMode(DynType::Number())).DebugString();
}

TEST(ImpliedTypeTest, DynamicTypesTurnListsAndMapsDynamic) {
  // A list or map of blocks whose elements may differ in type cannot be a
  // list or map type; a set keeps its element type.
  const DynType inner = DynType::Object({{"x", DynType::List(DynType::Dynamic())}});
  EXPECT_EQ(ImpliedType(EveryMode(DynType::List(DynType::Dynamic()))),
            DynType::Object({{"a", DynType::String()},
                             {"single", inner},
                             {"group", inner},
                             {"list", DynType::Dynamic()},
                             {"set", DynType::Set(inner)},
                             {"map", DynType::Dynamic()}}));
}

TEST(ImpliedTypeTest, AttributeWinsOverBlockTypeOfSameName) {
  Block b;
  b.attributes["n"] = Attribute{.type = DynType::Bool(), .optional = true};
  b.block_types["n"] = Nested(NestingMode::kList);
  // The list block of the same name would have implied a list of objects; only the attribute's
  // bool remains, in the type and in the empty value alike.
  EXPECT_EQ(ImpliedType(b), DynType::Object({{"n", DynType::Bool()}}));
  EXPECT_TRUE(EmptyValue(b).Equals(DynValue::Object({{"n", DynValue::Null(DynType::Bool())}})));
}

TEST(ImpliedTypeTest, EmptyAndAbsentBlocks) {
  EXPECT_EQ(ImpliedType(Block{}), DynType::EmptyObject());
  // A null block pointer is accepted and counts as a block with nothing in it.
  EXPECT_EQ(ImpliedType(BlockPtr()), DynType::EmptyObject());
  Block b;
  b.block_types["g"] = NestedBlock{.nesting = NestingMode::kGroup};  // no block
  EXPECT_EQ(ImpliedType(b), DynType::Object({{"g", DynType::EmptyObject()}}));
  EXPECT_TRUE(EmptyValue(b).Equals(DynValue::Object({{"g", DynValue::EmptyObject()}})));
}

TEST(ImpliedTypeTest, InvalidNestingModeIsLeftOut) {
  Block b;
  // The number 9 belongs to no nesting mode. The block type is dropped from both the type and the
  // value, so the two still agree.
  b.block_types["bad"] = Nested(static_cast<NestingMode>(9));
  EXPECT_EQ(ImpliedType(b), DynType::EmptyObject());
  EXPECT_TRUE(EmptyValue(b).Equals(DynValue::EmptyObject()));
}

TEST(EmptyValueTest, EveryNestingMode) {
  const DynType inner = DynType::Object({{"x", DynType::Number()}});
  const DynValue empty = EmptyValue(EveryMode(DynType::Number()));
  const DynValue want = DynValue::Object({
      {"a", DynValue::Null(DynType::String())},
      {"single", DynValue::Null(inner)},
      // A group reads as its block's empty value, never as null.
      {"group", DynValue::Object({{"x", DynValue::Null(DynType::Number())}})},
      {"list", DynValue::ListEmpty(inner)},
      {"set", DynValue::SetEmpty(inner)},
      {"map", DynValue::MapEmpty(inner)},
  });
  EXPECT_TRUE(empty.Equals(want)) << empty.DebugString();
  // With no dynamic types about, the empty value has exactly the implied type.
  EXPECT_EQ(empty.type(), ImpliedType(EveryMode(DynType::Number())));
}

TEST(EmptyValueTest, DynamicTypesGiveEmptyTupleAndObject) {
  const DynType dyn = DynType::Dynamic();
  // Without one element type there is no list or map type to be empty, so an empty tuple and an
  // empty object stand in. The set keeps its element type even though x is dynamic.
  EXPECT_TRUE(EmptyValue(Nested(NestingMode::kList, dyn)).Equals(DynValue::Tuple({})));
  EXPECT_TRUE(EmptyValue(Nested(NestingMode::kMap, dyn)).Equals(DynValue::EmptyObject()));
  EXPECT_TRUE(EmptyValue(Nested(NestingMode::kSet, dyn))
                  .Equals(DynValue::SetEmpty(DynType::Object({{"x", dyn}}))));
  // Whatever they hold, they conform to the implied type of their parent.
  const Block b = EveryMode(dyn);
  EXPECT_TRUE(EmptyValue(b).type().ConformsTo(ImpliedType(b)));
}

TEST(NestingModeTest, TextForm) {
  EXPECT_EQ(NestingModeName(NestingMode::kInvalid), "nestingModeInvalid");
  EXPECT_EQ(NestingModeName(NestingMode::kSingle), "NestingSingle");
  EXPECT_EQ(NestingModeName(NestingMode::kGroup), "NestingGroup");
  EXPECT_EQ(NestingModeName(NestingMode::kList), "NestingList");
  EXPECT_EQ(NestingModeName(NestingMode::kSet), "NestingSet");
  EXPECT_EQ(NestingModeName(NestingMode::kMap), "NestingMap");
  // A value with no enumerator is written with its number, sign included, instead of failing.
  EXPECT_EQ(NestingModeName(static_cast<NestingMode>(6)), "NestingMode(6)");
  EXPECT_EQ(NestingModeName(static_cast<NestingMode>(-1)), "NestingMode(-1)");
}

}  // namespace
}  // namespace zv::configschema
