/*
 * Checks how field readers turn an address such as grant.3.privilege into a typed value, from flat
 * state maps, configuration, diffs laid over another reader, and stacks of named levels. An
 * address is resolved against the schema, and a read reports the value together with whether it
 * exists and whether it is still computed. Tables of plain reads go through one shared helper,
 * while single reads check flags, error texts and set codes. The readers are built on pointers to
 * maps and schemas held in the test body, so these must outlive the reader.
 */
#include "helper/schema/field_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/valueshim/unknown.h"
#include "helper/schema/access_fixture.h"
#include "helper/schema/config_field_reader.h"
#include "helper/schema/diff_field_reader.h"
#include "helper/schema/map_field_reader.h"
#include "helper/schema/multi_level_field_reader.h"
#include "helper/schema/set.h"

namespace zv::schema {
namespace {

using namespace testing;  // NOLINT: the fixture's short value builders

// Reduces a schema chain to its types, from the outermost part to the innermost, so that a whole
// path can be compared in one expectation.
std::vector<ValueType> Types(const SchemaList& l) {
  std::vector<ValueType> out;
  for (const auto& s : l) out.push_back(s->Type);
  return out;
}

// A path that cannot be followed to its end gives an empty list, not the part that did resolve:
// "name.x" yields nothing although "name" alone yields a string. "labels.any.thing" also fails, so
// a map key containing a dot cannot be reached by its own path, only by reading the whole map. Set
// codes are accepted with or without a leading "~", and the empty path stands for the root object.
TEST(AddrToSchemaTest, OneSchemaPerPart) {
  const SchemaMap schema = AccessSchema();
  struct Case {
    std::string key;
    std::vector<ValueType> want;
  } cases[] = {
      {"name", {ValueType::kString}},
      {"name.x", {}},
      {"missing", {}},
      {"tags", {ValueType::kList}},
      {"tags.#", {ValueType::kList, ValueType::kInt}},
      {"tags.3", {ValueType::kList, ValueType::kString}},
      {"labels", {ValueType::kMap}},
      {"labels.any.thing", {}},
      {"labels.%", {ValueType::kMap, ValueType::kString}},
      {"limits.a", {ValueType::kMap, ValueType::kInt}},
      {"grant.#", {ValueType::kSet, ValueType::kInt}},
      {"grant.5", {ValueType::kSet, ValueType::kObject}},
      {"grant.5.database", {ValueType::kSet, ValueType::kObject, ValueType::kString}},
      {"grant.~5.privilege", {ValueType::kSet, ValueType::kObject, ValueType::kString}},
      {"grant.5.nope", {}},
      {"rule.0.value", {ValueType::kList, ValueType::kObject, ValueType::kInt}},
      {"", {ValueType::kObject}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Types(SchemasForFlatmapPath(c.key, schema)), c.want) << c.key;
  }
}

// With no element schema the list still resolves its count as an int and a numeric index as a
// string. A part that is not a number, or one below the element, has nothing to resolve against
// and empties the result.
TEST(AddrToSchemaTest, ListWithoutElementTakesOnlyAnIndex) {
  const SchemaMap schema = {{"bare", MakeSchema({.Type = ValueType::kList, .Optional = true})}};
  EXPECT_EQ(Types(SchemasForFlatmapPath("bare", schema)),
            (std::vector<ValueType>{ValueType::kList}));
  EXPECT_EQ(Types(SchemasForFlatmapPath("bare.#", schema)),
            (std::vector<ValueType>{ValueType::kList, ValueType::kInt}));
  EXPECT_EQ(Types(SchemasForFlatmapPath("bare.2", schema)),
            (std::vector<ValueType>{ValueType::kList, ValueType::kString}));
  EXPECT_TRUE(SchemasForFlatmapPath("bare.x", schema).empty());
  EXPECT_TRUE(SchemasForFlatmapPath("bare.1.x", schema).empty());
}

struct ReadCase {
  std::string key;
  FlatValue want;  // ignored when !exists
  bool exists;
};

// The ASSERT inside returns from this helper only, so a failed read skips the remaining keys of
// its list while the calling test carries on.
void ExpectReads(FieldReader& r, const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto got = r.ReadField(SplitAddress(c.key));
    ASSERT_TRUE(got.ok()) << c.key << ": " << got.status().message();
    EXPECT_EQ(got->Exists, c.exists) << c.key;
    // A missing field may still carry a value, such as the empty list of an unset "rule", so the
    // value is compared only when the field exists.
    if (c.exists) {
      EXPECT_EQ(got->Value, c.want) << c.key << ": " << DebugString(got->Value);
    }
  }
}

// Builds the expected set with the same hash as the "ports" field. Sets compare by code as well as
// by element, so another hash would make equal numbers compare unequal.
FlatValue IntSet(std::vector<int> v) {
  std::vector<FlatValue> elems;
  for (int i : v) elems.push_back(I(i));
  return FlatValue::SetRef(Set::New(IntHash, elems));
}

TEST(MapFieldReaderTest, ReadsEveryKind) {
  const SchemaMap schema = AccessSchema();
  // The leading zero makes "010" an octal number, 1 * 8 + 0 = 8. "tags.2" lies past the count of 2
  // and must not show up in the list, and "labels.x.y" must come back as the single key "x.y".
  const FlatMap flat = {
      {"name", "n"},        {"count", "010"},     {"enabled", "true"},
      {"tags.#", "2"},      {"tags.0", "a"},      {"tags.1", "b"},
      {"tags.2", "stale"},  {"labels.%", "1"},    {"labels.x.y", "dotted"},
      {"limits.%", "1"},    {"limits.cpu", "4"},  {"rule.#", "1"},
      {"rule.0.name", "r"}, {"rule.0.value", "3"},
      // Three elements, but the count says two: only two are read.
      {"ports.#", "2"},     {"ports.1", "1"},     {"ports.2", "2"},
      {"ports.3", "3"},     {"grant.#", "1"},     {"grant.2.database", "db"},
  };
  MapFieldReader r(&flat, &schema);
  ExpectReads(r, {
      {"name", S("n"), true},
      {"count", I(8), true},
      {"enabled", B(true), true},
      {"ratio", {}, false},
      {"tags", L({S("a"), S("b")}), true},
      {"tags.1", S("b"), true},
      {"labels", M({{"x.y", S("dotted")}}), true},
      {"limits", M({{"cpu", I(4)}}), true},
      {"rule", L({M({{"name", S("r")}, {"value", I(3)}})}), true},
      {"rule.0", M({{"name", S("r")}, {"value", I(3)}}), true},
      {"ports", IntSet({1, 2}), true},
      {"grant.2.database", S("db"), true},
      {"nope", {}, false},
  });
  auto grant = r.ReadField({"grant"});
  ASSERT_TRUE(grant.ok());
  // The length is asserted first because the next line indexes the list. Only the database was
  // stored, so the privilege is filled in with the empty string instead of being left out of the
  // element.
  ASSERT_EQ(SetOf(grant->Value)->Len(), 1);
  EXPECT_EQ(SetOf(grant->Value)->List()[0],
            M({{"database", S("db")}, {"privilege", S("")}}));
}

TEST(MapFieldReaderTest, EmptyCollections) {
  const SchemaMap schema = AccessSchema();
  // A count of "0" is an existing empty list; no count is no list. A map
  // set to nothing ("") exists empty; a map without keys does not exist.
  const FlatMap flat = {{"tags.#", "0"}, {"labels", ""}, {"ports.#", "0"}};
  MapFieldReader r(&flat, &schema);
  // The fields "rule", "limits" and "grant" have no key at all in the flat map, which is what sets
  // them apart from the empty but existing ones.
  ExpectReads(r, {
      {"tags", L({}), true},
      {"rule", {}, false},
      {"labels", M({}), true},
      {"limits", {}, false},
      {"ports", IntSet({}), true},
      {"grant", {}, false},
  });
  auto rule = r.ReadField({"rule"});
  EXPECT_EQ(rule->Value, L({}));  // empty, not absent, even when missing
}

TEST(MapFieldReaderTest, ParseFailuresAreReturned) {
  const SchemaMap schema = AccessSchema();
  const FlatMap flat = {{"count", "ten"}, {"limits.%", "1"}, {"limits.a", "x"},
                        // An element named without its value, as a host may send.
                        {"ports.#", "1"}, {"ports.7.junk", "x"}};
  MapFieldReader r(&flat, &schema);
  // A scalar that does not parse fails the read, and so does a set element with no value:
  // "ports.7.junk" reveals the code 7, but nothing is stored under "ports.7" itself. Maps behave
  // differently, as the last read shows.
  EXPECT_FALSE(r.ReadField({"count"}).ok());
  EXPECT_EQ(r.ReadField({"ports"}).status().message(), "missing field in set: ports.7");
  // A map entry that does not parse makes the map read as nothing.
  auto limits = r.ReadField({"limits"});
  ASSERT_TRUE(limits.ok());
  EXPECT_FALSE(limits->Exists);
}

TEST(ConfigFieldReaderTest, ReadsConfiguredValues) {
  const SchemaMap schema = AccessSchema();
  // Several values are given in another shape than their schema asks for. The text "2" becomes the
  // int 2, the list under "ports" becomes a set, and the bare text under "single" becomes a list
  // of one. The "rule" element lacks its number, which then reads as 0.
  auto config = Config({
      {"name", S("n")},
      {"count", I(3)},
      {"ratio", FlatValue::Float(1000000)},
      {"enabled", B(false)},
      {"tags", L({S("a"), S("b")})},
      {"labels", M({{"k", S("v")}})},
      {"limits", M({{"cpu", S("2")}})},
      {"ports", L({I(5), I(9)})},
      {"single", S("only")},
      {"rule", L({M({{"name", S("r")}})})},
  });
  ConfigFieldReader r(config, &schema);
  // "with_default" is not configured, yet it exists with 7 because its default counts as an
  // answer. "computed_id" is not configured either and has no default to fall back on, so it does
  // not exist.
  ExpectReads(r, {
      {"name", S("n"), true},
      {"count", I(3), true},
      {"ratio", FlatValue::Float(1000000), true},
      {"enabled", B(false), true},
      {"tags", L({S("a"), S("b")}), true},
      {"tags.#", I(2), true},
      {"labels", M({{"k", S("v")}}), true},
      {"limits", M({{"cpu", I(2)}}), true},
      {"ports", IntSet({5, 9}), true},
      {"single", L({S("only")}), true},
      {"single.0", S("only"), true},
      {"rule.0", M({{"name", S("r")}, {"value", I(0)}}), true},
      {"with_default", I(7), true},  // a default exists
      {"computed_id", {}, false},
  });
}

TEST(ConfigFieldReaderTest, SetCodesBecomeListIndexesInItsOwnCopy) {
  const SchemaMap schema = AccessSchema();
  // Codes are the database name lengths: "abc" -> 3, "z" -> 1.
  auto config = Config({{"grant", L({M({{"database", S("abc")}, {"privilege", S("ALL")}}),
                                     M({{"database", S("z")}})})}});
  ConfigFieldReader r(config, &schema);
  // Code 3 belongs to "abc", which sits at index 0 of the configured list, so the reader has to
  // translate 3 to 0 before it can look up the privilege.
  const FieldAddress address = {"grant", "3", "privilege"};
  auto got = r.ReadField(address);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->Exists);
  EXPECT_EQ(got->Value, S("ALL"));
  // The translation must not leak into the caller's address, since other levels are asked with the
  // same one.
  EXPECT_EQ(address, (FieldAddress{"grant", "3", "privilege"}));
  // Code 1 leads to the second list entry. No element has code 2, so that read finds nothing,
  // although it is not an error.
  ExpectReads(r, {{"grant.1.database", S("z"), true}, {"grant.2.database", {}, false}});

  // Behind the configuration level the same address still reads by code.
  FlatMap set_level = {{"grant.#", "1"}, {"grant.3.database", "abc"},
                       {"grant.3.privilege", "READ"}};
  // The set level is named after the configuration level, so its answer wins when both have one.
  MultiLevelFieldReader multi({kLevelConfig, kLevelSet});
  multi.SetReader(kLevelConfig, std::make_shared<ConfigFieldReader>(config, &schema));
  multi.SetReader(kLevelSet, std::make_shared<MapFieldReader>(&set_level, &schema));
  auto merged = multi.ReadField(address);
  ASSERT_TRUE(merged.ok());
  // Had the configuration reader changed the address to index 0, the set level would have looked
  // for "grant.0.privilege", found nothing, and left "ALL" as the answer.
  EXPECT_EQ(merged->Value, S("READ"));
}

TEST(ConfigFieldReaderTest, UnknownValues) {
  const SchemaMap schema = AccessSchema();
  const std::string unknown(UnknownSentinel);
  auto config = Config({{"count", S(unknown)},
                        {"labels", M({{"a", S(unknown)}})},
                        {"grant", L({M({{"database", S(unknown)}})})},
                        {"tags", L({S("a")})}});
  // The unknown keys are listed by hand beside the placeholder values. "tags" is listed too,
  // although its only element is known, for the protocol comparison at the end.
  config->computed_keys = {"count", "labels.a", "grant.0.database", "tags"};
  ConfigFieldReader r(config, &schema);
  auto count = r.ReadField({"count"});
  ASSERT_TRUE(count.ok());
  EXPECT_TRUE(count->Exists && count->Computed);
  EXPECT_TRUE(count->Value.IsAbsent());
  auto labels = r.ReadField({"labels"});
  // One unknown entry makes the whole map computed, and no partial map is handed out.
  EXPECT_TRUE(labels->Exists && labels->Computed);
  EXPECT_TRUE(labels->Value.IsAbsent());
  // A set element holding an unknown gets a "~" code.
  auto grant = r.ReadField({"grant"});
  ASSERT_TRUE(grant.ok());
  ASSERT_EQ(SetOf(grant->Value)->Len(), 1);
  EXPECT_EQ(SetOf(grant->Value)->ListCode()[0][0], '~');

  // A collection among the computed keys is unknown only in protocol-5 mode.
  ConfigFieldReader legacy(config, &schema, Options{});
  // Both readers share the same configuration and schema, so the differing result for "tags" comes
  // from the option alone.
  EXPECT_FALSE(legacy.ReadField({"tags"})->Computed);
  ConfigFieldReader proto5(config, &schema, Options{.Proto5 = true});
  auto tags = proto5.ReadField({"tags"});
  EXPECT_TRUE(tags->Exists && tags->Computed);
}

// The map is described twice, before and after interpolation, and the rows vary which of the two
// is present and what shape it has. Entries are converted to the element type on the way, so the
// text "1" reads as the int 1. In the list row "a" is first 1 and then 3, giving 3, while "b"
// keeps its 2.
TEST(ConfigFieldReaderTest, MapsFromEveryRawShape) {
  const SchemaMap schema = AccessSchema();
  struct Case {
    const char* name;
    FlatValue raw;  // absent: not in the raw tree
    FlatValue interpolated;
    FlatValue want;  // absent: computed
  } cases[] = {
      {"map", M({{"a", S("1")}}), M({{"a", S("1")}}), M({{"a", I(1)}})},
      // Later maps of a list overwrite earlier entries.
      {"list of maps", L({M({{"a", S("1")}, {"b", S("2")}}), M({{"a", S("3")}})}),
       L({M({{"a", S("1")}, {"b", S("2")}}), M({{"a", S("3")}})}),
       M({{"a", I(3)}, {"b", I(2)}})},
      {"interpolated only", {}, M({{"a", S("4")}}), M({{"a", I(4)}})},
      {"interpolated text", S("${var.x}"), S("not a map"), {}},
  };
  for (const auto& c : cases) {
    auto config = std::make_shared<zorvane::ResourceConfig>();
    // An absent value is not stored at all, because a key holding nothing would be a different
    // case from a key that is not there.
    if (!c.raw.IsAbsent()) config->raw["limits"] = c.raw;
    config->config["limits"] = c.interpolated;
    ConfigFieldReader r(config, &schema);
    auto got = r.ReadField({"limits"});
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_TRUE(got->Exists) << c.name;
    // An absent expectation serves two checks: the field must be flagged as computed, and its
    // value must be absent.
    EXPECT_EQ(got->Computed, c.want.IsAbsent()) << c.name;
    EXPECT_EQ(got->Value, c.want) << c.name << ": " << DebugString(got->Value);
  }
}

// Unlike the raw text in the previous test, which reads as computed, a list holding plain text or
// a bare number cannot become a map and fails the read.
TEST(ConfigFieldReaderTest, MisshapenMapIsAnError) {
  const SchemaMap schema = AccessSchema();
  auto config = Config({{"labels", L({S("not a map")})}, {"limits", I(3)}});
  ConfigFieldReader r(config, &schema);
  EXPECT_FALSE(r.ReadField({"labels"}).ok());
  EXPECT_FALSE(r.ReadField({"limits"}).ok());
}

TEST(ConfigFieldReaderTest, FailingDefaultNamesTheKey) {
  const SchemaMap schema = {
      {"x", MakeSchema({.Type = ValueType::kString, .Optional = true, .DefaultFunc = [] {
                          return Result<FlatValue>(Status::Error("boom"));
                        }})}};
  // The configuration is empty, so the reader has to call the default function, and its failure
  // must surface as the read's own error.
  ConfigFieldReader r(Config({}), &schema);
  auto got = r.ReadField({"x"});
  ASSERT_FALSE(got.ok());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check. The text after the prefix is left open.
  EXPECT_EQ(got.status().message().rfind("x, error loading default: ", 0), 0u)
      << got.status().message();
}

std::shared_ptr<zorvane::InstanceDiff> DiffOf(
    std::map<std::string, zorvane::ResourceAttrDiff> attrs) {
  auto d = std::make_shared<zorvane::InstanceDiff>();
  d->attributes = std::move(attrs);
  return d;
}

// Fills in only the two texts. Tests that need a removed, computed or extra marking set it on the
// returned copy.
zorvane::ResourceAttrDiff Change(std::string old_value, std::string new_value) {
  zorvane::ResourceAttrDiff a;
  a.old_value = std::move(old_value);
  a.new_value = std::move(new_value);
  return a;
}

TEST(DiffFieldReaderTest, LaysTheDiffOverTheSource) {
  const SchemaMap schema = AccessSchema();
  // The state is the lower layer. "labels" starts as a and b, and the diff drops b and adds c,
  // leaving a and c. "tags" grows from one to two, taking index 0 from here and index 1 from the
  // diff.
  const FlatMap state = {{"name", "old"},     {"count", "1"},      {"labels.%", "2"},
                         {"labels.a", "1"},   {"labels.b", "2"},   {"ports.#", "2"},
                         {"ports.1", "1"},    {"ports.2", "2"},    {"tags.#", "1"},
                         {"tags.0", "x"}};
  // The diff carries two forms of the password: the processed text as the new value, and the
  // configured text as the extra. The read returns them separately.
  auto password = Change("", "hash:secret");
  password.new_extra = FlatValue::String("secret");
  auto computed = Change("", "");
  computed.new_computed = true;
  auto removed = Change("2", "");
  removed.new_removed = true;
  auto diff = DiffOf({{"name", Change("old", "new")},
                      {"password", password},
                      {"computed_id", computed},
                      {"labels.b", removed},
                      {"labels.c", Change("", "3")},
                      {"ports.#", Change("2", "0")},
                      {"tags.#", Change("1", "2")},
                      {"tags.1", Change("", "y")}});
  DiffFieldReader r(diff, std::make_shared<MapFieldReader>(&state, &schema), &schema);
  ExpectReads(r, {
      {"name", S("new"), true},
      {"count", I(1), true},  // no entry: the source's answer
      {"labels", M({{"a", S("1")}, {"c", S("3")}}), true},
      // Only a count of 0 in the diff: an existing empty set, hiding the
      // source's elements.
      {"ports", IntSet({}), true},
      {"tags", L({S("x"), S("y")}), true},
  });
  // The configured text reads back; the state keeps the function's output.
  auto pw = r.ReadField({"password"});
  ASSERT_TRUE(pw.ok());
  EXPECT_EQ(pw->Value, S("secret"));
  EXPECT_EQ(pw->ValueProcessed, S("hash:secret"));
  auto cid = r.ReadField({"computed_id"});
  EXPECT_TRUE(cid->Exists && cid->Computed);
}

// Codes are database name lengths, so "a" has code 1 and "bb" has code 2. The count stays at 1
// while the element changes, and the removed code 1 must not reappear from the state.
TEST(DiffFieldReaderTest, SetElementsComeFromTheDiff) {
  const SchemaMap schema = AccessSchema();
  const FlatMap state = {{"grant.#", "1"}, {"grant.1.database", "a"}};
  auto gone = Change("a", "");
  gone.new_removed = true;
  auto diff = DiffOf({{"grant.#", Change("1", "1")},
                      {"grant.1.database", gone},
                      {"grant.2.database", Change("", "bb")},
                      {"grant.2.privilege", Change("", "ALL")}});
  DiffFieldReader r(diff, std::make_shared<MapFieldReader>(&state, &schema), &schema);
  auto grant = r.ReadField({"grant"});
  ASSERT_TRUE(grant.ok());
  // Comparing codes first proves that exactly one element is left, which makes the index below
  // valid.
  ASSERT_EQ(SetOf(grant->Value)->ListCode(), (std::vector<std::string>{"2"}));
  EXPECT_EQ(SetOf(grant->Value)->List()[0],
            M({{"database", S("bb")}, {"privilege", S("ALL")}}));

  // Without any entry for the set the source answers.
  DiffFieldReader none(DiffOf({}), std::make_shared<MapFieldReader>(&state, &schema), &schema);
  EXPECT_EQ(SetOf(none.ReadField({"grant"})->Value)->ListCode(),
            (std::vector<std::string>{"1"}));
}

TEST(DiffFieldReaderTest, RemembersAnswersAndFailures) {
  const SchemaMap schema = AccessSchema();
  // The map is not const because the test edits it after the first reads. The source reader works
  // on this very map, so a repeated lookup would see the edits.
  FlatMap state = {{"count", "bad"}, {"name", "a"}};
  DiffFieldReader r(DiffOf({}), std::make_shared<MapFieldReader>(&state, &schema), &schema);
  EXPECT_FALSE(r.ReadField({"count"}).ok());
  EXPECT_EQ(r.ReadField({"name"})->Value, S("a"));
  state["count"] = "1";
  state["name"] = "b";
  // The stored text would parse by now, but the earlier failure is repeated, just as the old name
  // is. Seeing changed state takes a new reader.
  EXPECT_FALSE(r.ReadField({"count"}).ok());
  EXPECT_EQ(r.ReadField({"name"})->Value, S("a"));
}

TEST(MultiLevelFieldReaderTest, LaterLevelsWinWhenTheyAnswer) {
  const SchemaMap schema = AccessSchema();
  const FlatMap low = {{"name", "low"}, {"count", "1"}};
  const FlatMap high = {{"name", "high"}, {"enabled", "nope"}};
  // Levels are ordered from weakest to strongest. "gap" is named but never given a reader, and a
  // merged read passes over it.
  MultiLevelFieldReader r({"low", "gap", "high"});
  r.SetReader("low", std::make_shared<MapFieldReader>(&low, &schema));
  r.SetReader("high", std::make_shared<MapFieldReader>(&high, &schema));
  EXPECT_EQ(r.ReadField({"name"})->Value, S("high"));
  EXPECT_EQ(r.ReadField({"count"})->Value, I(1));
  // A merge that stops at "low" ignores "high", while an exact read of "high" does not fall back
  // to the count stored lower down. An exact read of the level without a reader is an error.
  EXPECT_EQ(r.ReadFieldMerge({"name"}, "low")->Value, S("low"));
  EXPECT_FALSE(r.ReadFieldExact({"count"}, "high")->Exists);
  EXPECT_EQ(r.ReadFieldExact({"name"}, "gap").status().message(), "Unknown reader level: gap");
  // A level that fails to parse its value fails the merged read, and the message says which level
  // it was.
  EXPECT_EQ(r.ReadField({"enabled"}).status().message().rfind("Error reading level high: ", 0),
            0u);
}

}  // namespace
}  // namespace zv::schema
