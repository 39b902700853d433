// The forms the flat records' free-form values and schema records take on
// the legacy wire, beyond what the Go vectors of tests/objrpc pin.
#include "plugin/legacy/legacy_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "objrpc/gob_record.h"

namespace zv::plugin {
namespace {

using objrpc::FromGob;
using objrpc::GobCodec;
using objrpc::GobValue;
using objrpc::ToGob;
using objrpc::WireAny;
using FV = FlatValue;

// Checks how free-form values and schema records cross the gob boundary in both directions. The
// As... helpers encode a WireAny with GobCodec and decode it with the codec under test, once as a
// map entry, once bare and once inside a configuration tree. The table tests run their cases
// through these helpers or compare encoder output with a GobCodec encoding of the expected
// WireAny. The schema tests use ToGob and FromGob instead, the last one altering the encoded tree
// in between.
WireAny Bytes(std::string s) {
  WireAny a;
  a.kind = WireAny::Kind::kBytes;
  a.type_name = "[]uint8";
  a.string_value = std::move(s);
  return a;
}

// Reads `wire` as a Meta map entry, a diff's extra value and a configuration
// tree entry.
FlatValue AsMeta(const WireAny& wire) {
  // The map codec reads whole maps, so the value travels under the single key "k" and is looked up
  // again after decoding.
  zorvane::MetaMap meta;
  // ASSERT_ macros need a function returning void, so a failed decode is recorded here and the
  // caller's comparison still runs.
  EXPECT_TRUE(
      MetaCodec::From(GobCodec<std::map<std::string, WireAny>>::To({{"k", wire}}), &meta).ok());
  return meta["k"];
}

FlatValue AsExtra(const WireAny& wire) {
  FlatValue out;
  EXPECT_TRUE(FlatValueCodec::From(GobCodec<WireAny>::To(wire), &out).ok());
  return out;
}

FV AsConfig(const WireAny& wire) {
  zorvane::ConfigValue::Map tree;
  EXPECT_TRUE(
      ConfigTreeCodec::From(GobCodec<std::map<std::string, WireAny>>::To({{"k", wire}}), &tree)
          .ok());
  return tree["k"];
}

TEST(LegacyRecordsTest, FreeFormValuesReadAsTheFlatRecordsHoldThem) {
  // A double has 53 significant bits, so 2^64 - 1 rounds to 2^64 here. The expected values carry
  // that same rounding.
  const double kHuge = static_cast<double>(std::numeric_limits<uint64_t>::max());
  // Each wire value has two expectations because a configuration tree holds fewer integers as
  // integers. 7 stays an Int in both, while 2^40 (1099511627776) is an Int in Meta but a Float in
  // the tree, exact because it is a power of two.
  const struct {
    const char* name;
    WireAny wire;
    FlatValue value;  // in Meta and NewExtra
    FV config;       // in a configuration tree
  } kCases[] = {
      {"Go int", WireAny::Int(5), FlatValue::Int(5), FV::Int(5)},
      {"int64 beyond 32 bits", WireAny::Int(int64_t{1} << 40, "int64"),
       FlatValue::Int(int64_t{1} << 40), FV::Float(static_cast<double>(int64_t{1} << 40))},
      {"small uint", WireAny::Uint(7), FlatValue::Int(7), FV::Int(7)},
      {"uint beyond int64", WireAny::Uint(std::numeric_limits<uint64_t>::max()),
       FlatValue::Float(kHuge), FV::Float(kHuge)},
      {"bytes", Bytes("raw"), FlatValue::String("raw"), FV::String("raw")},
      {"nil", WireAny(), FlatValue(), FV()},
      {"typed list of maps",
       WireAny::List({WireAny::Map({{"a", WireAny::Bool(true)}})}, "[]map[string]interface {}"),
       FlatValue::MakeList({FlatValue::MakeMap({{"a", FlatValue::Bool(true)}})}),
       FV::MakeList({FV::MakeMap({{"a", FV::Bool(true)}})})},
      {"typed map", WireAny::Map({{"env", WireAny::String("prod")}}, "map[string]string"),
       FlatValue::MakeMap({{"env", FlatValue::String("prod")}}),
       FV::MakeMap({{"env", FV::String("prod")}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AsMeta(c.wire), c.value) << DebugString(AsMeta(c.wire));
    EXPECT_EQ(AsExtra(c.wire), c.value);
    EXPECT_EQ(AsConfig(c.wire), c.config);
  }
}

TEST(LegacyRecordsTest, FreeFormValuesGoOutUnderGoNamesOfTheirKind) {
  // An Int goes out named "int64" even though a plain Go int also reads as Int, so the incoming
  // type name does not survive a round trip. 600000000000 needs more than 32 bits, so a narrowing
  // conversion would show up.
  const struct {
    FlatValue value;
    WireAny wire;
  } kCases[] = {
      {FlatValue::Int(600000000000), WireAny::Int(600000000000, "int64")},
      {FlatValue::Float(0.5), WireAny::Float(0.5)},
      {FlatValue::MakeList({FlatValue::Bool(false)}), WireAny::List({WireAny::Bool(false)})},
      {FlatValue::MakeMap({{"s", FlatValue::String("x")}}),
       WireAny::Map({{"s", WireAny::String("x")}})},
      {FlatValue(), WireAny()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(DebugString(c.value));
    // Both sides are gob values, so a wrong type name fails the case as surely as a wrong number.
    EXPECT_EQ(FlatValueCodec::To(c.value), GobCodec<WireAny>::To(c.wire));
    // The extra parentheses around the expected value keep the comma in the template argument list
    // from splitting the macro argument.
    EXPECT_EQ(MetaCodec::To({{"k", c.value}}),
              (GobCodec<std::map<std::string, WireAny>>::To({{"k", c.wire}})));
  }
  // A configuration integer travels as an int64 too.
  EXPECT_EQ(ConfigTreeCodec::To({{"k", FV::Int(3)}}),
            (GobCodec<std::map<std::string, WireAny>>::To({{"k", WireAny::Int(3, "int64")}})));
}

TEST(LegacyRecordsTest, SchemaBlocksTravelAsGoHoldsThem) {
  // Nesting mode and item limit are set while the block pointer stays null, to show that they
  // survive without it.
  configschema::NestedBlock empty_nested;  // no block of its own
  empty_nested.nesting = configschema::NestingMode::kSet;
  empty_nested.max_items = 3;
  configschema::Block block;
  block.block_types["tag"] = empty_nested;
  zorvane::ProviderSchema schema;
  schema.resource_types["influxdb_user"] = configschema::MakeBlock(block);
  // The two nulls end differently: this entry is missing after the round trip, while the null
  // block inside "tag" comes back as an empty one.
  schema.data_sources["influxdb_none"] = nullptr;  // a null block cannot travel

  Result<zorvane::ProviderSchema> back = FromGob<zorvane::ProviderSchema>(ToGob(schema));
  // Fatal on failure, because the checks below dereference the result.
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->provider, nullptr);
  EXPECT_TRUE(back->data_sources.empty());
  const configschema::NestedBlock& tag =
      back->resource_types.at("influxdb_user")->block_types.at("tag");
  ASSERT_NE(tag.block, nullptr);  // read as an empty block
  EXPECT_TRUE(tag.block->attributes.empty() && tag.block->block_types.empty());
  EXPECT_EQ(tag.nesting, configschema::NestingMode::kSet);
  EXPECT_EQ(tag.max_items, 3);
}

TEST(LegacyRecordsTest, AnAttributeTypeThatDoesNotParseFailsTheSchema) {
  configschema::Block block;
  // Starts from a valid type so that the record encodes normally and the text swapped in below is
  // the one bad part.
  block.attributes["name"].type = DynType::String();
  GobValue wire = ToGob(block);
  // Attributes -> "name" -> Type, replaced by text that is no type.
  GobValue attrs = wire.field(0);
  // Fields are addressed by position, so reordering the encoded fields would make this edit hit
  // something else. The block has one attribute, hence entry 0, and the escaped quotes belong to
  // the type text itself.
  attrs.mutable_entries()[0].second.set_field(0, GobValue::Bytes("\"no-such-type\""));
  // attrs is a separate object, so the edited map has to be put back into the record.
  wire.set_field(0, attrs);
  Result<configschema::Block> back = FromGob<configschema::Block>(wire);
  ASSERT_FALSE(back.ok());
  // The error must name the field that failed, so a decode failing for some other reason does not
  // pass.
  EXPECT_NE(back.status().message().find("Attribute.Type"), std::string::npos)
      << back.status().message();
}

}  // namespace
}  // namespace zv::plugin
