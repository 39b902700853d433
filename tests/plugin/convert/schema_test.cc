/*
 * Checks the conversion of configuration schema blocks to the protocol's schema messages and back.
 * Sample builds one block tree that the ordering and round-trip tests share, and ExpectSameBlock
 * compares two such trees level by level. The other tests cover null blocks, the nesting mode
 * mapping, and input a peer might send: an unknown enum number, limits beyond the range of int and
 * a malformed type.
 */
#include "plugin/convert/schema.h"

#include <gtest/gtest.h>

#include <climits>

namespace zv::convert {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::BlockPtr;
using configschema::MakeBlock;
using configschema::NestedBlock;
using configschema::NestingMode;
using Proto = zvplugin5::Schema;

BlockPtr Leaf(const char* attr, DynType type) {
  Block b;
  b.attributes[attr] = Attribute{.type = type, .optional = true};
  return MakeBlock(std::move(b));
}

// Names given out of order, every flag, every nesting mode and a nested
// block inside a nested block.
BlockPtr Sample() {
  Block b;
  b.attributes["b"] = Attribute{.type = DynType::List(DynType::String()),
                                .description = "the b",
                                .required = true};
  b.attributes["a"] = Attribute{
      .type = DynType::Object({{"n", DynType::Number()}, {"m", DynType::Map(DynType::Bool())}}),
      .optional = true,
      .computed = true,
      .sensitive = true};
  // The limits differ between the two levels (2 and 5 on "z", 1 and 3 on "inner"), so a value
  // taken from the wrong level or the wrong field shows.
  Block deep;
  deep.attributes["d"] = Attribute{.type = DynType::Dynamic(), .computed = true};
  deep.block_types["inner"] = NestedBlock{.block = Leaf("x", DynType::Number()),
                                          .nesting = NestingMode::kSet,
                                          .min_items = 1,
                                          .max_items = 3};
  b.block_types["z"] = NestedBlock{.block = MakeBlock(deep), .nesting = NestingMode::kList,
                                   .min_items = 2, .max_items = 5};
  b.block_types["c"] = NestedBlock{.block = Leaf("y", DynType::String()),
                                   .nesting = NestingMode::kSingle};
  b.block_types["g"] = NestedBlock{.block = Leaf("y", DynType::String()),
                                   .nesting = NestingMode::kGroup};
  b.block_types["m"] = NestedBlock{.block = Leaf("y", DynType::String()),
                                   .nesting = NestingMode::kMap};
  return MakeBlock(std::move(b));
}

// Equal sizes together with every wanted name being found leave no room for extra names in `got`.
// A failed ASSERT returns from this call only: it ends the comparison of one nested block, and the
// caller goes on with its next block type.
void ExpectSameBlock(const Block& want, const Block& got) {
  ASSERT_EQ(want.attributes.size(), got.attributes.size());
  for (const auto& [name, attr] : want.attributes) {
    // Traces stack up over the recursive calls, so a failure deep in the tree is reported with the
    // block names that lead to it.
    SCOPED_TRACE("attribute " + name);
    // This has to stop the comparison, because at() on the next line throws for a missing name.
    ASSERT_EQ(got.attributes.count(name), 1u);
    const Attribute& g = got.attributes.at(name);
    EXPECT_EQ(g.type, attr.type);
    EXPECT_EQ(g.description, attr.description);
    EXPECT_EQ(g.required, attr.required);
    EXPECT_EQ(g.optional, attr.optional);
    EXPECT_EQ(g.computed, attr.computed);
    EXPECT_EQ(g.sensitive, attr.sensitive);
  }
  ASSERT_EQ(want.block_types.size(), got.block_types.size());
  for (const auto& [name, nested] : want.block_types) {
    SCOPED_TRACE("block type " + name);
    ASSERT_EQ(got.block_types.count(name), 1u);
    const NestedBlock& g = got.block_types.at(name);
    EXPECT_EQ(g.nesting, nested.nesting);
    EXPECT_EQ(g.min_items, nested.min_items);
    EXPECT_EQ(g.max_items, nested.max_items);
    ASSERT_NE(g.block, nullptr);
    // A nested entry without a block counts as one with an empty block, since that is what the
    // conversion sends for it. The converted side must therefore have a block in either case.
    ExpectSameBlock(nested.block ? *nested.block : Block{}, *g.block);
  }
}

TEST(ConfigSchemaToProtoTest, SortedNamesAndCopiedFields) {
  const Proto::Block out = ConfigSchemaToProto(Sample());
  EXPECT_EQ(out.version(), 0);
  ASSERT_EQ(out.attributes_size(), 2);
  const Proto::Attribute& a = out.attributes(0);
  const Proto::Attribute& b = out.attributes(1);
  EXPECT_EQ(a.name(), "a");
  // The type is compact JSON with the object's members in name order: "m" comes before "n"
  // although Sample gives "n" first.
  EXPECT_EQ(a.type(), R"(["object",{"m":["map","bool"],"n":"number"}])");
  EXPECT_FALSE(a.required());
  EXPECT_TRUE(a.optional() && a.computed() && a.sensitive());
  EXPECT_EQ(b.name(), "b");
  EXPECT_EQ(b.type(), R"(["list","string"])");
  EXPECT_EQ(b.description(), "the b");
  EXPECT_TRUE(b.required());
  EXPECT_FALSE(b.optional() || b.computed() || b.sensitive());

  std::vector<std::string> names;
  for (const Proto::NestedBlock& n : out.block_types()) names.push_back(n.type_name());
  EXPECT_EQ(names, (std::vector<std::string>{"c", "g", "m", "z"}));
  // In name order "z" is the last of the four, at index 3; "c", "g" and "m" are read at 0, 1 and 2
  // below.
  const Proto::NestedBlock& z = out.block_types(3);
  EXPECT_EQ(z.nesting(), Proto::NestedBlock::LIST);
  EXPECT_EQ(z.min_items(), 2);
  EXPECT_EQ(z.max_items(), 5);
  ASSERT_EQ(z.block().block_types_size(), 1);
  // A type without parameters is a plain JSON string, so the quotation marks belong to the
  // expected text.
  EXPECT_EQ(z.block().attributes(0).type(), R"("dynamic")");
  EXPECT_EQ(z.block().block_types(0).nesting(), Proto::NestedBlock::SET);
  EXPECT_EQ(out.block_types(0).nesting(), Proto::NestedBlock::SINGLE);
  EXPECT_EQ(out.block_types(1).nesting(), Proto::NestedBlock::GROUP);
  EXPECT_EQ(out.block_types(2).nesting(), Proto::NestedBlock::MAP);
}

TEST(ConfigSchemaToProtoTest, RoundTrip) {
  const BlockPtr sample = Sample();
  const Proto::Block proto = ConfigSchemaToProto(sample);
  // Through the wire encoding too: the host reads what was sent.
  Proto::Block received;
  ASSERT_TRUE(received.ParseFromString(proto.SerializeAsString()));
  Result<BlockPtr> back = ProtoToConfigSchema(received);
  ASSERT_TRUE(back.ok()) << back.status().message();
  ExpectSameBlock(*sample, **back);
  // And again to the protocol: byte-identical output.
  EXPECT_EQ(ConfigSchemaToProto(*back).SerializeAsString(), proto.SerializeAsString());
}

TEST(ConfigSchemaToProtoTest, NullAndEmptyBlocks) {
  // A null pointer becomes a message with no field set, which encodes to zero bytes.
  EXPECT_EQ(ConfigSchemaToProto(BlockPtr()).ByteSizeLong(), 0u);
  Block b;
  b.block_types["n"] = NestedBlock{.nesting = NestingMode::kList};  // no block
  const Proto::Block out = ConfigSchemaToProto(b);
  ASSERT_EQ(out.block_types_size(), 1);
  // The block field is present although there was nothing to convert, so a reader finds an empty
  // block and not a missing one.
  EXPECT_TRUE(out.block_types(0).has_block());
}

TEST(NestingModeMappingTest, BothWays) {
  struct Row {
    NestingMode memory;
    Proto::NestedBlock::NestingMode wire;
  };
  // The rows pair the enumerators by name, so the check holds whether or not the two enums use the
  // same numbers.
  for (const Row& r : {Row{NestingMode::kSingle, Proto::NestedBlock::SINGLE},
                       Row{NestingMode::kGroup, Proto::NestedBlock::GROUP},
                       Row{NestingMode::kList, Proto::NestedBlock::LIST},
                       Row{NestingMode::kSet, Proto::NestedBlock::SET},
                       Row{NestingMode::kMap, Proto::NestedBlock::MAP}}) {
    EXPECT_EQ(NestingModeToProto(r.memory), r.wire) << NestingModeName(r.memory);
    EXPECT_EQ(NestingModeFromProto(r.wire), r.memory) << NestingModeName(r.memory);
  }
  EXPECT_EQ(NestingModeToProto(NestingMode::kInvalid), Proto::NestedBlock::INVALID);
  // A number outside the modes listed above has to become INVALID and must not be passed on to the
  // wire as it is.
  EXPECT_EQ(NestingModeToProto(static_cast<NestingMode>(8)), Proto::NestedBlock::INVALID);
  EXPECT_EQ(NestingModeFromProto(Proto::NestedBlock::INVALID), NestingMode::kInvalid);
  // The function takes a plain number, as an enum field on the wire can hold one that no
  // enumerator names.
  EXPECT_EQ(NestingModeFromProto(17), NestingMode::kInvalid);
}

TEST(ProtoToConfigSchemaTest, HostInput) {
  Proto::Block in;
  Proto::NestedBlock* n = in.add_block_types();
  n->set_type_name("n");
  n->set_nesting(static_cast<Proto::NestedBlock::NestingMode>(42));  // from a newer peer
  n->set_min_items(int64_t{1} << 40);
  n->set_max_items(-(int64_t{1} << 40));
  Result<BlockPtr> out = ProtoToConfigSchema(in);
  ASSERT_TRUE(out.ok()) << out.status().message();
  const NestedBlock& got = (*out)->block_types.at("n");
  EXPECT_EQ(got.nesting, NestingMode::kInvalid);
  // Saturated rather than wrapped: 2^40 must not read as 0 (no limit).
  EXPECT_EQ(got.min_items, INT_MAX);
  // The lower limit saturates as well: the low 32 bits of -2^40 are also zero, so cutting it to 32
  // bits would give 0.
  EXPECT_EQ(got.max_items, INT_MIN);

  // The same message now gets a faulty attribute too. A list type needs an element type, so the
  // conversion as a whole fails, whereas the unknown nesting mode above was accepted and mapped to
  // kInvalid.
  Proto::Attribute* bad = in.add_attributes();
  bad->set_name("broken");
  bad->set_type(R"(["list"])");
  Result<BlockPtr> failed = ProtoToConfigSchema(in);
  ASSERT_FALSE(failed.ok());
  // The error has to name the attribute at fault; the wording around the name is left open.
  EXPECT_NE(failed.status().message().find("broken"), std::string::npos)
      << failed.status().message();
}

}  // namespace
}  // namespace zv::convert
