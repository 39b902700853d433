/*
 * Covers configuration lookup by dotted path, detection of values not known yet, and building a
 * configuration from a typed value and its schema. An unknown value is an ordinary string equal to
 * a sentinel, so a tree can be searched for it at any depth. Whether a key is computed decides
 * which of the two trees, raw or config, Get reads. A built configuration lets both trees share
 * storage until one is written, and the last test writes to them in several ways to show that
 * neither sees the other's change.
 */
#include "zorvane/resource_config.h"

#include <gtest/gtest.h>

#include "logging/plain.h"

#include "config/valueshim/unknown.h"

namespace zv::zorvane {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::MakeBlock;
using configschema::NestedBlock;
using configschema::NestingMode;

const std::string kUnknown(UnknownSentinel);

ConfigValue S(const std::string& s) { return ConfigValue::String(s); }

// list: three elements; ulist: one unknown element; a: a map holding the
// dotted key "b.c"; m: a string "x" beside the dotted key "x.y"; deep: a
// map whose nested list holds the sentinel.
ConfigValue::Map Fixture() {
  return {
      {"list", ConfigValue::MakeList({S("l0"), S("l1"), S("l2")})},
      {"ulist", ConfigValue::MakeList({S("u0"), S(kUnknown)})},
      {"a", ConfigValue::MakeMap({{"b.c", S("dotted")}})},
      {"m", ConfigValue::MakeMap({{"x", S("plain")}, {"x.y", S("joined")}})},
      {"deep", ConfigValue::MakeMap({{"inner", ConfigValue::MakeList({ConfigValue::Int(1), S(kUnknown)})}})},
      {"blocks", ConfigValue::MakeList({ConfigValue::MakeMap({{"name", S("b0")}})})},
      {"port", ConfigValue::Int(8086)},
  };
}

TEST(ResourceConfigTest, PathLookup) {
  struct Case {
    std::string key;
    std::optional<ConfigValue> want;
  };
  // A count is known only if the elements are: ulist holds two, but one is the sentinel, so
  // "ulist.#" is unknown as well. Indexes follow C number prefixes, which makes 0x2 and 02 both
  // mean 2. The rest of a path may match a dotted key as a whole: "m.x.y" finds "x.y" although "x"
  // is there too and holds a string.
  const Case cases[] = {
      {"list.#", ConfigValue::Int(3)},
      {"ulist.#", S(kUnknown)},
      {"list.1", S("l1")},
      {"list.0x2", S("l2")},
      {"list.02", S("l2")},
      {"list.010", std::nullopt},  // octal 8
      {"list.5", std::nullopt},
      {"list.-1", std::nullopt},
      {"list.one", std::nullopt},
      {"a.b.c", S("dotted")},
      {"m.x", S("plain")},
      {"m.x.y", S("joined")},
      {"blocks.0.name", S("b0")},
      {"blocks.0.nope", std::nullopt},
      {"absent", std::nullopt},
      {"absent.x", std::nullopt},
      {"port", ConfigValue::Int(8086)},
      // Into a number: not found, not fatal.
      {"port.x", std::nullopt},
      {"list.#.x", std::nullopt},
  };
  const ConfigValue::Map root = Fixture();
  for (const Case& c : cases) {
    std::optional<ConfigValue> got = LookupConfigPath(root, c.key);
    // Stops the test when just one side has a value, since the compare below dereferences both.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.key;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.key;
    }
  }
  // An empty key stands for the whole root, returned as a map value.
  std::optional<ConfigValue> whole = LookupConfigPath(root, "");
  ASSERT_TRUE(whole && whole->IsMap());
  EXPECT_EQ(whole->AsMap().size(), root.size());
}

TEST(ResourceConfigTest, ComputedKeysReadFromRaw) {
  ResourceConfig config;
  config.config = Fixture();
  config.raw = Fixture();
  // Neither replacement holds the sentinel. Still, deep stays computed, because that is judged
  // from config and not from raw, and this is what makes the source of each later Get visible.
  config.raw["deep"] = S("raw form");
  config.raw["list"] = S("raw list");
  EXPECT_TRUE(config.IsComputed("deep"));
  EXPECT_TRUE(config.IsComputed("ulist"));
  // Only the value at the path is searched: ulist.1 is the sentinel itself, ulist.0 is plain text,
  // and ulist counts as computed because it contains one.
  EXPECT_TRUE(config.IsComputed("ulist.1"));
  EXPECT_FALSE(config.IsComputed("ulist.0"));
  EXPECT_FALSE(config.IsComputed("list"));
  EXPECT_FALSE(config.IsComputed("absent"));
  // Computed keys come from raw, others from config.
  EXPECT_EQ(config.Get("deep")->AsString(), "raw form");
  EXPECT_TRUE(config.Get("list")->IsList());
  EXPECT_EQ(config.GetRaw("list")->AsString(), "raw list");

  std::shared_ptr<ResourceConfig> copy = config.DeepCopy();
  EXPECT_TRUE(*copy == config);
  copy->config["deep"].MutableMap()["inner"].MutableList().clear();
  copy->computed_keys.push_back("x");
  EXPECT_TRUE(config.IsComputed("deep"));
  // The source's list is still empty after the IsComputed calls, so they work from the tree and
  // neither need nor fill computed_keys.
  EXPECT_TRUE(config.computed_keys.empty());
  EXPECT_FALSE(*copy == config);
}

TEST(ResourceConfigTest, ShimmedFromAValue) {
  Block rp;
  rp.attributes["name"] = Attribute{DynType::String(), "", true};
  NestedBlock rp_nested;
  rp_nested.block = MakeBlock(rp);
  rp_nested.nesting = NestingMode::kList;
  Block block;
  block.attributes["name"] = Attribute{DynType::String(), "", true};
  block.attributes["hosts"] = Attribute{DynType::List(DynType::String()), "", false, true};
  block.attributes["tags"] = Attribute{DynType::Map(DynType::String()), "", false, true};
  block.attributes["note"] = Attribute{DynType::String(), "", false, true};
  block.block_types["rp"] = rp_nested;

  DynType rp_type = DynType::Object({{"name", DynType::String()}});
  DynValue value = DynValue::Object({
      {"name", DynValue::Unknown(DynType::String())},
      {"hosts", DynValue::List({DynValue::String("a"), DynValue::Unknown(DynType::String())})},
      {"tags", DynValue::Map({{"k", DynValue::Unknown(DynType::String())}})},
      {"note", DynValue::Null(DynType::String())},
      {"rp", DynValue::List({DynValue::Object({{"name", DynValue::String("w")}}),
                             DynValue::Object({{"name", DynValue::Unknown(DynType::String())}})})},
  });
  std::shared_ptr<ResourceConfig> config = NewResourceConfigShimmed(value, block);
  // Each unknown leaf is recorded by its flattened path, with list positions from zero and map
  // keys as written, in sorted order; the second rp block gives rp.1.name. A null such as note
  // gets no computed key and no entry in the tree.
  EXPECT_EQ(config->computed_keys,
            (std::vector<std::string>{"hosts.1", "name", "rp.1.name", "tags.k"}));
  EXPECT_EQ(config->config.count("note"), 0u);
  EXPECT_EQ(config->Get("rp.0.name")->AsString(), "w");
  // rp is not in computed_keys itself. It counts as computed through the sentinel in its second
  // block.
  EXPECT_TRUE(config->IsComputed("rp"));
  EXPECT_TRUE(config->IsComputed("name"));
  EXPECT_EQ(config->raw, config->config);

  // A null object gives an empty configuration, unlike the string below, which ends the process.
  std::shared_ptr<ResourceConfig> empty = NewResourceConfigShimmed(DynValue::Null(value.type()), block);
  EXPECT_TRUE(empty->config.empty());
  EXPECT_TRUE(empty->computed_keys.empty());

  // Plain logging is pointed at descriptor 2 inside the statement because EXPECT_DEATH matches its
  // pattern against the child's standard error. The statement runs in the child, so the parent's
  // logging is unchanged.
  EXPECT_DEATH(
      {
        logging::SetPlainLogFd(2);
        NewResourceConfigShimmed(DynValue::String("x"), block);
      },
      "NewResourceConfigShimmed given .*; an object type is required");
}

// The shimmed configuration holds one tree as raw and config; a write to
// either, by any road, leaves the other as it was.
TEST(ResourceConfigTest, ShimmedTreesStayApartWhenWritten) {
  Block block;
  block.attributes["name"] = Attribute{DynType::String(), "", true};
  block.attributes["note"] = Attribute{DynType::String(), "", false, true};
  const DynValue value = DynValue::Object(
      {{"name", DynValue::String("n")}, {"note", DynValue::Unknown(DynType::String())}});
  const ConfigValue::Map shimmed = {{"name", S("n")}, {"note", S(kUnknown)}};
  // Binding a tree to this non-const reference is itself a write access, so shared storage must
  // split at that moment. Using operator[] below is another such road.
  auto erase_note = [](ConfigValue::Map& tree) { tree.erase("note"); };

  std::shared_ptr<ResourceConfig> config = NewResourceConfigShimmed(value, block);
  EXPECT_TRUE(config->raw.SharesWith(config->config));
  const ConfigValue::Map& read = config->config;  // a read unshares nothing
  EXPECT_EQ(read, shimmed);
  EXPECT_TRUE(config->raw.SharesWith(config->config));

  // The first write while both trees share storage: without a split before the erase, raw would
  // lose note as well.
  erase_note(config->config);
  EXPECT_EQ(config->config, (ConfigValue::Map{{"name", S("n")}}));
  EXPECT_EQ(config->raw, shimmed);
  config->raw["name"] = S("raw");
  EXPECT_EQ(config->config.at("name"), S("n"));

  // A fresh pair is needed, as the writes above have already parted the first one.
  std::shared_ptr<ResourceConfig> original = NewResourceConfigShimmed(value, block);
  std::shared_ptr<ResourceConfig> copy = original->DeepCopy();
  EXPECT_TRUE(copy->raw.SharesWith(copy->config));
  // The copy keeps the sharing between its own two trees but has none with the original, so a
  // write to the copy has only its own pair to part.
  EXPECT_FALSE(copy->config.SharesWith(original->config));
  erase_note(copy->raw);
  EXPECT_EQ(original->raw, shimmed);
  EXPECT_EQ(copy->config, shimmed);
  // The copy's raw and config differ by now, so this equality shows that DeepCopy carries over
  // both trees and does not rebuild one from the other.
  EXPECT_EQ(*copy, *copy->DeepCopy());
}

}  // namespace
}  // namespace zv::zorvane
