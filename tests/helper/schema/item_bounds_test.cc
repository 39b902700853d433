/*
 * Checks that CheckItemBounds counts the elements of nested blocks, reports a collection over its
 * limit together with the path to it, and lets through values that have no count. Bounded()
 * supplies the block definition for the tests, while Leaf() and Collection() build typed values of
 * a chosen size to hold against it. With a limit of 2, a size of 2 must pass and 3 must fail. The
 * last test repeats the check on flat stored values.
 */
#include "helper/schema/item_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::schema {
namespace {

using configschema::Block;
using configschema::NestedBlock;
using configschema::NestingMode;

// A block with one nested list, one nested set and one nested map of
// blocks {n: string} holding at most two elements each, and a list with no
// bound whose elements hold such a bounded list again.
configschema::BlockPtr Bounded() {
  Block inner;
  inner.attributes["n"] = {.type = DynType::String(), .optional = true};
  auto leaf = configschema::MakeBlock(inner);
  Block outer;
  for (auto [name, mode] : {std::pair{"l", NestingMode::kList}, std::pair{"s", NestingMode::kSet},
                            std::pair{"m", NestingMode::kMap}}) {
    outer.block_types[name] = NestedBlock{.block = leaf, .nesting = mode, .max_items = 2};
  }
  // The "deep" list has no limit of its own, so an error below it can come only from the inner
  // "l", which proves that the check descends into elements.
  Block middle;
  middle.block_types["l"] = NestedBlock{.block = leaf, .nesting = NestingMode::kList, .max_items = 2};
  outer.block_types["deep"] =
      NestedBlock{.block = configschema::MakeBlock(middle), .nesting = NestingMode::kList};
  return configschema::MakeBlock(outer);
}

// The number makes the elements differ, so a set built from three leaves has three distinct
// members to count.
DynValue Leaf(int i) { return DynValue::Object({{"n", DynValue::String(std::to_string(i))}}); }

std::vector<DynValue> Leaves(int count) {
  std::vector<DynValue> out;
  for (int i = 0; i < count; ++i) out.push_back(Leaf(i));
  return out;
}

// The name picks the kind that Bounded() declares for it: "s" a set, "m" a map with keys k0, k1
// and so on, and other names a list.
DynValue Collection(const std::string& name, int count) {
  if (name == "s") return DynValue::Set(Leaves(count));
  if (name == "m") {
    std::map<std::string, DynValue> entries;
    for (int i = 0; i < count; ++i) entries.emplace("k" + std::to_string(i), Leaf(i));
    return DynValue::Map(std::move(entries));
  }
  return DynValue::List(Leaves(count));
}

TEST(ItemBoundsTest, RefusesACollectionOverItsBoundWithItsPath) {
  const auto block = Bounded();
  for (const std::string name : {"l", "s", "m"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(CheckItemBounds(*block, DynValue::Object({{name, Collection(name, 2)}})).ok());
    Status over = CheckItemBounds(*block, DynValue::Object({{name, Collection(name, 3)}}));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.message(), "attribute supports 2 item maximum, config has 3 declared");
    ASSERT_EQ(over.path().size(), 1u);
    EXPECT_EQ(over.path()[0].name, name);
  }
}

TEST(ItemBoundsTest, LooksIntoTheElementsOfUnboundedCollections) {
  const auto block = Bounded();
  // Element 0 holds one leaf and is within bounds; element 1 holds five, so the path must carry
  // index 1.
  DynValue deep = DynValue::List(
      {DynValue::Object({{"l", Collection("l", 1)}}), DynValue::Object({{"l", Collection("l", 5)}})});
  Status over = CheckItemBounds(*block, DynValue::Object({{"deep", deep}}));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(PathDebugString(over.path()), ".deep[1].l");
}

TEST(ItemBoundsTest, PassesWhatItCannotCount) {
  const auto block = Bounded();
  const DynType list = DynType::List(Leaf(0).type());
  for (const DynValue& v :
       {DynValue::Null(DynType::Object({{"l", list}})), DynValue::Object({{"l", DynValue::Unknown(list)}}),
        DynValue::Object({{"l", DynValue::Null(list)}}), DynValue::String("not an object"),
        DynValue::EmptyObject()}) {
    EXPECT_TRUE(CheckItemBounds(*block, v).ok()) << v.DebugString();
  }
}

TEST(ItemBoundsTest, HoldsAStoredStateToTheSameBounds) {
  const auto block = Bounded();
  auto leaves = [](int count) {
    // The list form is used under "s" too, although that block nests as a set, and three equal
    // elements still count as 3.
    return FlatValue::MakeList(
        FlatValue::List(static_cast<size_t>(count), FlatValue::MakeMap({{"n", FlatValue::String("x")}})));
  };
  EXPECT_TRUE(CheckItemBounds(*block, FlatValue::Map{{"s", leaves(2)}}).ok());
  Status over = CheckItemBounds(*block, FlatValue::Map{{"s", leaves(3)}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "attribute supports 2 item maximum, config has 3 declared");
  // The string is passed over because it holds no attributes, yet it keeps its position, so the
  // map after it is reported at index 1.
  FlatValue deep = FlatValue::MakeList(
      {FlatValue::String("not a block"), FlatValue::MakeMap({{"l", leaves(4)}})});
  over = CheckItemBounds(*block, FlatValue::Map{{"deep", deep}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(PathDebugString(over.path()), ".deep[1].l");
}

}  // namespace
}  // namespace zv::schema
