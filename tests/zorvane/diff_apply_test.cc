/*
 * Checks how InstanceDiff::Apply combines a prior flat attribute map with a diff, under one schema
 * that mixes single values, maps, lists, sets and nested blocks. Small builders make the changed,
 * computed and removed entries of a diff. Most tests go through ApplyOk, which expects success and
 * hands back the new map; the destroy and conflict tests call Apply directly to look at the status
 * as well. Containers are dotted keys beside a count entry, "#" for lists and sets and "%" for
 * maps, so much of the checking is that counts and elements stay in step.
 */
#include <gtest/gtest.h>

#include "logging/plain.h"

#include "zorvane/instance_diff.h"

namespace zv::zorvane {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::MakeBlock;
using configschema::NestedBlock;
using configschema::NestingMode;

// Serves both as an input, for a prior or old value not yet known, and as the expected output of a
// computed entry.
const std::string kUnknown(UnknownSentinel);

// Required and optional are set as opposites, so each attribute of the test schema is exactly one
// of the two.
Attribute Attr(DynType type, bool required = false) {
  Attribute a;
  a.type = std::move(type);
  a.required = required;
  a.optional = !required;
  return a;
}

NestedBlock Nested(Block block, NestingMode mode) {
  NestedBlock n;
  n.block = MakeBlock(std::move(block));
  n.nesting = mode;
  return n;
}

// A database-like resource: top-level attributes of every kind, a list
// block "rp" that holds a set block "grant" and a set-of-objects
// attribute, and a top-level set block "member".
Block ResourceBlock() {
  Block grant;
  grant.attributes["database"] = Attr(DynType::String(), true);
  grant.attributes["privilege"] = Attr(DynType::String());
  Block rp;
  rp.attributes["name"] = Attr(DynType::String(), true);
  rp.attributes["duration"] = Attr(DynType::String());
  // Although its elements are objects, this is an attribute with a set type and not a nested
  // block, so its keys (labels.42.k) look like a block's while the schema describes them by type.
  rp.attributes["labels"] = Attr(DynType::Set(DynType::Object({{"k", DynType::String()}})));
  // Nested takes its block by value, so grant has to be complete by now; an attribute added to it
  // later would not reach rp. The same holds for rp and member below.
  rp.block_types["grant"] = Nested(grant, NestingMode::kSet);
  Block member;
  member.attributes["user"] = Attr(DynType::String(), true);
  Block block;
  block.attributes["id"] = Attr(DynType::String());
  block.attributes["name"] = Attr(DynType::String(), true);
  block.attributes["port"] = Attr(DynType::Number());
  block.attributes["tags"] = Attr(DynType::Map(DynType::String()));
  block.attributes["hosts"] = Attr(DynType::List(DynType::String()));
  block.attributes["ports"] = Attr(DynType::List(DynType::Number()));
  block.attributes["codes"] = Attr(DynType::Set(DynType::Number()));
  block.block_types["rp"] = Nested(rp, NestingMode::kList);
  block.block_types["member"] = Nested(member, NestingMode::kSet);
  return block;
}

// An empty old value stands for an attribute that had none before, as in Change("", "metrics") for
// a new name.
ResourceAttrDiff Change(std::string old_value, std::string new_value) {
  ResourceAttrDiff d;
  d.old_value = std::move(old_value);
  d.new_value = std::move(new_value);
  return d;
}

// The old value stays empty, even where a test applies the entry over a prior count such as
// hosts.# = "2".
ResourceAttrDiff Computed() {
  ResourceAttrDiff d;
  d.new_computed = true;
  return d;
}

// The new value is empty as well, so new_removed is what tells a removal from a change to the
// empty string.
ResourceAttrDiff Removed(std::string old_value) {
  ResourceAttrDiff d = Change(std::move(old_value), "");
  d.new_removed = true;
  return d;
}

// The count entries an empty resource ends up with.
FlatMap WithEmptyBlockCounts(FlatMap flat) {
  // try_emplace leaves a count the caller has already given, so a map with rp.# = "1" keeps it and
  // gains just the missing member.#.
  flat.try_emplace("rp.#", "0");
  flat.try_emplace("member.#", "0");
  return flat;
}

// A failed status is reported but does not end the test, so the caller still compares the partial
// map that came with it.
FlatMap ApplyOk(const InstanceDiff& diff, const FlatMap& prior) {
  ApplyResult r = diff.Apply(prior, ResourceBlock());
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  return r.attributes;
}

TEST(DiffApplyTest, AnyDestroyFlagGivesAnEmptyState) {
  for (int flag = 0; flag < 3; ++flag) {
    InstanceDiff diff;
    diff.attributes["name"] = Change("", "x");
    // Each round sets exactly one of the three flags, which shows that any of them is enough by
    // itself to drop the prior attributes and the entry for name.
    diff.destroy = flag == 0;
    diff.destroy_deposed = flag == 1;
    diff.destroy_tainted = flag == 2;
    ApplyResult r = diff.Apply({{"id", "a"}, {"name", "x"}}, ResourceBlock());
    EXPECT_TRUE(r.status.ok());
    EXPECT_TRUE(r.attributes.empty()) << flag;
  }
}

TEST(DiffApplyTest, NewInstance) {
  InstanceDiff diff;
  diff.attributes["port"] = Computed();
  // The required string without an entry still appears, empty; the id
  // is unknown until apply.
  EXPECT_EQ(ApplyOk(diff, {}), WithEmptyBlockCounts({{"id", kUnknown}, {"name", ""}, {"port", kUnknown}}));

  // The diff still holds the computed port from above, so port is unknown in the second result
  // too. Inside the new rp element, grant and labels have no entries and come out with a count of
  // "0", while the optional duration is left out.
  diff.attributes["name"] = Change("", "metrics");
  diff.attributes["tags.%"] = Change("", "1");
  diff.attributes["tags.env"] = Change("", "prod");
  diff.attributes["hosts.#"] = Change("", "2");
  diff.attributes["hosts.0"] = Change("", "a");
  diff.attributes["hosts.1"] = Change("", "b");
  diff.attributes["rp.#"] = Change("", "1");
  diff.attributes["rp.0.name"] = Change("", "week");
  diff.attributes["member.#"] = Change("", "1");
  diff.attributes["member.77.user"] = Change("", "ann");
  EXPECT_EQ(ApplyOk(diff, {}), (FlatMap{{"id", kUnknown},
                                        {"name", "metrics"},
                                        {"port", kUnknown},
                                        {"tags.%", "1"},
                                        {"tags.env", "prod"},
                                        {"hosts.#", "2"},
                                        {"hosts.0", "a"},
                                        {"hosts.1", "b"},
                                        {"rp.#", "1"},
                                        {"rp.0.name", "week"},
                                        {"rp.0.grant.#", "0"},
                                        {"rp.0.labels.#", "0"},
                                        {"member.#", "1"},
                                        {"member.77.user", "ann"}}));
}

TEST(DiffApplyTest, ConflictingOldValue) {
  InstanceDiff diff;
  diff.attributes["name"] = Change("a", "c");
  // The diff was made against "a" but the prior holds "b", so it no longer fits this state and
  // must not be applied over it.
  ApplyResult r = diff.Apply({{"id", "i"}, {"hosts.#", "1"}, {"hosts.0", "h"}, {"name", "b"}},
                             ResourceBlock());
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(), "diff apply conflict for name: diff expects \"a\", but prior value has \"b\"");
  // Attributes before the conflict are in the partial result.
  EXPECT_EQ(r.attributes.at("hosts.0"), "h");
  EXPECT_EQ(r.attributes.count("name"), 0u);

  // An unknown on either side is no conflict.
  EXPECT_EQ(ApplyOk(diff, {{"id", "i"}, {"name", kUnknown}}).at("name"), "c");
  // With the old value unknown there is nothing to compare "b" with, so the new value wins.
  diff.attributes["name"] = Change(kUnknown, "c");
  EXPECT_EQ(ApplyOk(diff, {{"id", "i"}, {"name", "b"}}).at("name"), "c");

  // Inside a nested block, the conflict names the attribute and ends the
  // whole walk.
  InstanceDiff nested;
  // The diff has no entry for rp.#, yet the walk still reaches element 0 through the prior count
  // of "1" and finds "1h" against "3h" there.
  nested.attributes["rp.0.duration"] = Change("1h", "2h");
  r = nested.Apply({{"rp.#", "1"}, {"rp.0.name", "n"}, {"rp.0.duration", "3h"}}, ResourceBlock());
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(),
            "diff apply conflict for duration: diff expects \"1h\", but prior value has \"3h\"");
}

TEST(DiffApplyTest, SingleValues) {
  const FlatMap prior = {{"id", "i"}, {"name", "n"}, {"port", "80"}};
  struct Case {
    const char* name;
    std::string key;
    ResourceAttrDiff d;
    std::optional<std::string> want;  // nullopt: the key is absent
  };
  // Change("", "") gives different results by type: the number port vanishes, while the string
  // name stays as an empty string. The last case shows that id ignores the diff's new value once
  // the prior has one.
  const Case cases[] = {
      {"changed", "port", Change("80", "81"), "81"},
      {"removed", "port", Removed("80"), std::nullopt},
      {"emptied number", "port", Change("", ""), std::nullopt},
      {"emptied string", "name", Change("", ""), ""},
      {"computed", "port", Computed(), kUnknown},
      {"id keeps the prior", "id", Change("i", "other"), "i"},
  };
  for (const Case& c : cases) {
    InstanceDiff diff;
    diff.attributes[c.key] = c.d;
    FlatMap prior_here = prior;
    // An empty old value says the attribute did not exist, so its key is taken out of the prior to
    // make the two agree. Without this, the "emptied number" case would set an old value of ""
    // against a prior of "80".
    if (c.d.old_value.empty()) prior_here.erase(c.key);
    FlatMap got = ApplyOk(diff, prior_here);
    auto it = got.find(c.key);
    if (c.want) {
      // This has to be an ASSERT, since the next line dereferences the iterator.
      ASSERT_NE(it, got.end()) << c.name;
      EXPECT_EQ(it->second, *c.want) << c.name;
    } else {
      EXPECT_EQ(it, got.end()) << c.name;
    }
  }
}

TEST(DiffApplyTest, CollectionsDecidedByTheirCountEntry) {
  const FlatMap prior = {{"id", "i"},     {"name", "n"},     {"tags.%", "2"}, {"tags.a", "1"},
                         {"tags.b", "2"}, {"hosts.#", "2"},  {"hosts.0", "x"}, {"hosts.1", "y"}};
  struct Case {
    const char* name;
    std::map<std::string, ResourceAttrDiff> diff;
    FlatMap want_tags_and_hosts;
  };
  // A removed or unknown count decides for the whole container: removing tags.% drops tags.a and
  // tags.b too, and an unknown hosts.# leaves no elements behind. Where the map has no count entry
  // in its diff, the count follows the elements: a and b, less a, plus c, gives "2".
  const Case cases[] = {
      {"unchanged", {}, {{"tags.%", "2"}, {"tags.a", "1"}, {"tags.b", "2"},
                         {"hosts.#", "2"}, {"hosts.0", "x"}, {"hosts.1", "y"}}},
      {"map removed", {{"tags.%", Removed("2")}}, {{"hosts.#", "2"}, {"hosts.0", "x"}, {"hosts.1", "y"}}},
      {"list unknown", {{"hosts.#", Computed()}},
       {{"tags.%", "2"}, {"tags.a", "1"}, {"tags.b", "2"}, {"hosts.#", kUnknown}}},
      {"list emptied", {{"hosts.#", Change("2", "0")}},
       {{"tags.%", "2"}, {"tags.a", "1"}, {"tags.b", "2"}, {"hosts.#", "0"}}},
      {"map entry added and one removed",
       {{"tags.c", Change("", "3")}, {"tags.a", Removed("1")}},
       {{"tags.%", "2"}, {"tags.b", "2"}, {"tags.c", "3"},
        {"hosts.#", "2"}, {"hosts.0", "x"}, {"hosts.1", "y"}}},
      {"list shortened", {{"hosts.#", Change("2", "1")}, {"hosts.1", Removed("y")}},
       {{"tags.%", "2"}, {"tags.a", "1"}, {"tags.b", "2"}, {"hosts.#", "1"}, {"hosts.0", "x"}}},
      // The count says 3; the empty string at index 1 left no entries.
      {"list of strings filled", {{"hosts.#", Change("2", "3")}, {"hosts.0", Change("x", "x")},
                                  {"hosts.1", Removed("y")}, {"hosts.2", Change("", "z")}},
       {{"tags.%", "2"}, {"tags.a", "1"}, {"tags.b", "2"},
        {"hosts.#", "3"}, {"hosts.0", "x"}, {"hosts.1", ""}, {"hosts.2", "z"}}},
  };
  for (const Case& c : cases) {
    InstanceDiff diff;
    diff.attributes = c.diff;
    FlatMap got = ApplyOk(diff, prior);
    FlatMap collections;
    for (const auto& [k, v] : got) {
      // rfind with position 0 tests for a prefix. It leaves out id, name and the block counts,
      // which these cases are not about.
      if (k.rfind("tags", 0) == 0 || k.rfind("hosts", 0) == 0) collections[k] = v;
    }
    EXPECT_EQ(collections, c.want_tags_and_hosts) << c.name;
  }
}

TEST(DiffApplyTest, ListOfNumbersTruncatedAndRecounted) {
  // No diff entry for the count: it is recounted from what survived.
  InstanceDiff diff;
  // Two numbers less ports.1 leaves ports.0, so the count must fall from "2" to "1".
  diff.attributes["ports.1"] = Removed("2");
  FlatMap got = ApplyOk(diff, {{"id", "i"}, {"name", "n"}, {"ports.#", "2"}, {"ports.0", "1"}, {"ports.1", "2"}});
  EXPECT_EQ(got.at("ports.#"), "1");
  EXPECT_EQ(got.count("ports.1"), 0u);

  // An index that is not a number is kept (and logged), never fatal.
  got = ApplyOk(InstanceDiff(), {{"id", "i"}, {"name", "n"}, {"ports.#", "1"}, {"ports.0", "1"}, {"ports.x", "2"}});
  EXPECT_EQ(got.at("ports.x"), "2");
}

TEST(DiffApplyTest, ListBlockShrinksWithItsCount) {
  const FlatMap prior = {{"id", "i"},          {"name", "n"},          {"rp.#", "3"},
                         {"rp.0.name", "a"},   {"rp.1.name", "b"},     {"rp.2.name", "c"},
                         {"rp.0.grant.#", "0"}, {"rp.1.grant.#", "0"}, {"rp.2.grant.#", "0"}};
  InstanceDiff diff;
  // The diff says nothing about elements 1 and 2; the lower count alone must drop them with their
  // nested grant counts. The surviving element gains labels.# = "0", which the prior did not have.
  diff.attributes["rp.#"] = Change("3", "1");
  FlatMap got = ApplyOk(diff, prior);
  EXPECT_EQ(got, WithEmptyBlockCounts({{"id", "i"}, {"name", "n"}, {"rp.#", "1"}, {"rp.0.name", "a"},
                                       {"rp.0.grant.#", "0"}, {"rp.0.labels.#", "0"}}));

  diff.attributes["rp.#"] = Removed("3");
  got = ApplyOk(diff, prior);
  // A removed block count stays in the map as an empty string, unlike a removed map attribute,
  // whose count entry disappears.
  EXPECT_EQ(got.at("rp.#"), "");
  diff.attributes["rp.#"] = Computed();
  EXPECT_EQ(ApplyOk(diff, prior).at("rp.#"), kUnknown);
}

TEST(DiffApplyTest, UntouchedNestedBlocksCopyThrough) {
  const FlatMap prior = {{"id", "i"},
                         {"name", "n"},
                         {"rp.#", "1"},
                         {"rp.0.name", "a"},
                         {"rp.0.grant.#", "2"},
                         {"rp.0.grant.11.database", "d1"},
                         {"rp.0.grant.11.privilege", "READ"},
                         {"rp.0.grant.22.database", "d2"},
                         {"rp.0.labels.#", "1"},
                         {"rp.0.labels.5.k", "v"},
                         {"member.#", "1"},
                         {"member.9.user", "u"}};
  // The whole map must come back equal, so nothing may be invented either: grant 22 has no
  // privilege in the prior and must not gain one.
  EXPECT_EQ(ApplyOk(InstanceDiff(), prior), prior);
}

TEST(DiffApplyTest, SetBlockElementsFollowTheDiff) {
  const FlatMap prior = {{"id", "i"},       {"name", "n"},           {"rp.#", "0"},
                         {"member.#", "2"}, {"member.1.user", "old"}, {"member.2.user", "kept"}};
  // A set's diff names every element that remains; one that only loses
  // its attributes is gone.
  InstanceDiff diff;
  // The count stays at "2" because member 1 leaves as member 3 joins.
  diff.attributes["member.#"] = Change("2", "2");
  diff.attributes["member.1.user"] = Removed("old");
  // Old and new are equal, but the entry is still needed: it is what names member 2 as an element
  // that remains.
  diff.attributes["member.2.user"] = Change("kept", "kept");
  diff.attributes["member.3.user"] = Change("", "new");
  FlatMap got = ApplyOk(diff, prior);
  EXPECT_EQ(got, (FlatMap{{"id", "i"}, {"name", "n"}, {"rp.#", "0"}, {"member.#", "2"},
                          {"member.2.user", "kept"}, {"member.3.user", "new"}}));

  // Emptied by its count: nothing of the prior is copied.
  InstanceDiff emptied;
  emptied.attributes["member.#"] = Change("2", "0");
  got = ApplyOk(emptied, prior);
  EXPECT_EQ(got.at("member.#"), "0");
  EXPECT_EQ(got.count("member.2.user"), 0u);
}

TEST(DiffApplyTest, SetOfObjectsInsideAListBlockKeepsItsKeys) {
  InstanceDiff diff;
  diff.attributes["rp.#"] = Change("", "1");
  diff.attributes["rp.0.name"] = Change("", "a");
  diff.attributes["rp.0.labels.#"] = Change("", "1");
  diff.attributes["rp.0.labels.42.k"] = Change("", "v");
  // The prior has no rp entries at all, so the element is built from the diff alone. Its key 42
  // must come through as it is and not be renumbered to 0.
  FlatMap got = ApplyOk(diff, {{"id", "i"}, {"name", "n"}});
  EXPECT_EQ(got, WithEmptyBlockCounts({{"id", "i"},
                                       {"name", "n"},
                                       {"rp.#", "1"},
                                       {"rp.0.name", "a"},
                                       {"rp.0.grant.#", "0"},
                                       {"rp.0.labels.#", "1"},
                                       {"rp.0.labels.42.k", "v"}}));
}

// The count comes from the keys and not from the stored entry, so tags.% = "9" with two elements
// gives "2". For a list, l.0.a and l.0.b share index 0 and count once, l.1.a adds the second, and
// m.0 lies outside the prefix. A key that ends in neither "#" nor "%" is a caller's mistake and
// ends the process; EXPECT_DEATH runs that in a child, so the changed log descriptor does not
// affect this process.
TEST(DiffApplyTest, CountingDistinctElements) {
  EXPECT_EQ(CountFlatmapContainerValues("tags.%", {{"tags.%", "9"}, {"tags.a", "1"}, {"tags.b.c", "2"}}), "2");
  EXPECT_EQ(CountFlatmapContainerValues("l.#", {{"l.0.a", "1"}, {"l.0.b", "1"}, {"l.1.a", "1"}, {"m.0", "x"}}),
            "2");
  EXPECT_EQ(CountFlatmapContainerValues("l.#", {}), "0");
  // The log line goes to the death test's captured standard error.
  EXPECT_DEATH(
      {
        logging::SetPlainLogFd(2);
        CountFlatmapContainerValues("l.x", {});
      },
      "invalid index value \"l.x\"");
}

}  // namespace
}  // namespace zv::zorvane
