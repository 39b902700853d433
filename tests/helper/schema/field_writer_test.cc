/*
 * Checks how typed values are written into a flat map of texts, where collections become a count
 * key plus one key per element. A write takes an address and a value, checks both against the
 * schema, and either updates the writer's map or returns an error that starts with the address.
 * The map builds up over the writes made through one writer, so table cases use a fresh writer and
 * the rewrite test deliberately reuses one.
 */
#include "helper/schema/field_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "helper/schema/access_fixture.h"
#include "helper/schema/set.h"

namespace zv::schema {
namespace {

using namespace testing;  // NOLINT: the fixture's short value builders

TEST(MapFieldWriterTest, WritesFlatForms) {
  const SchemaMap schema = AccessSchema();
  struct Case {
    std::string key;
    FlatValue value;
    FlatMap want;
  } cases[] = {
      {"name", S("n"), {{"name", "n"}}},
      {"name", {}, {{"name", ""}}},
      {"count", FlatValue::Float(2.9), {{"count", "2"}}},  // truncated
      {"ratio", FlatValue::Float(1000000), {{"ratio", "1E+06"}}},
      {"ratio", I(3), {{"ratio", "3"}}},
      {"enabled", B(false), {{"enabled", "false"}}},
      {"tags", L({S("a"), S("b")}), {{"tags.#", "2"}, {"tags.0", "a"}, {"tags.1", "b"}}},
      {"labels", M({{"k.x", S("v")}}), {{"labels.%", "1"}, {"labels.k.x", "v"}}},
      {"limits", M({{"cpu", I(2)}}), {{"limits.%", "1"}, {"limits.cpu", "2"}}},
      {"ports", FlatValue::SetRef(Set::New(IntHash, {I(4), I(12)})),
       {{"ports.#", "2"}, {"ports.4", "4"}, {"ports.12", "12"}}},
      // A list for a set: elements land under their codes, duplicates once.
      {"ports", L({I(4), I(4), I(12)}), {{"ports.#", "2"}, {"ports.4", "4"}, {"ports.12", "12"}}},
      {"ports", {}, {{"ports.#", "0"}}},
      {"grant", L({M({{"database", S("ab")}})}),
       {{"grant.#", "1"}, {"grant.2.database", "ab"}, {"grant.2.privilege", ""}}},
      {"rule", L({M({{"value", I(1)}})}), {{"rule.#", "1"}, {"rule.0.value", "1"}}},
      {"", M({{"name", S("n")}, {"count", I(1)}}), {{"name", "n"}, {"count", "1"}}},
  };
  for (const auto& c : cases) {
    MapFieldWriter w(&schema);
    Status s = w.WriteField(SplitAddress(c.key), c.value);
    ASSERT_TRUE(s.ok()) << c.key << ": " << s.message();
    EXPECT_EQ(w.Map(), c.want) << c.key << " = " << DebugString(c.value);
  }
}

TEST(MapFieldWriterTest, RejectsWritesItCannotMake) {
  // Builds a set of objects that themselves contain a set, so that one of the addresses below can
  // point at a field inside a nested set element.
  auto grant = std::make_shared<Resource>();
  auto inner = std::make_shared<Resource>();
  inner->Schema = {{"v", MakeSchema({.Type = ValueType::kString, .Optional = true})}};
  grant->Schema = {{"inner", MakeSchema({.Type = ValueType::kSet, .Optional = true,
                                         .Elem = std::shared_ptr<const Resource>(inner)})}};
  SchemaMap schema = AccessSchema();
  schema["outer"] = MakeSchema(
      {.Type = ValueType::kSet, .Optional = true, .Elem = std::shared_ptr<const Resource>(grant)});
  struct Case {
    std::string key;
    FlatValue value;
    std::string want;
  } cases[] = {
      {"tags.0", S("x"), "tags.0: can only set full list"},
      {"labels.k", S("x"), "labels.k: can only set full map"},
      {"outer.1.inner.2.v", S("x"), "outer.1.inner.2.v: can only set full set"},
      {"nope", S("x"), "Invalid address to set: []string{\"nope\"}"},
      {"labels", S("x"), "labels: must be a map"},
      {"enabled", S("true"), "enabled: "},  // strict: no string to bool
      {"name", I(1), "name: "},
      {"tags", S("x"), "tags: "},
  };
  for (const auto& c : cases) {
    MapFieldWriter w(&schema);
    Status s = w.WriteField(SplitAddress(c.key), c.value);
    ASSERT_FALSE(s.ok()) << c.key;
    EXPECT_EQ(s.message().rfind(c.want, 0), 0u) << c.key << ": " << s.message();
  }
}

TEST(MapFieldWriterTest, RewritesCollectionsWhole) {
  const SchemaMap schema = AccessSchema();
  MapFieldWriter w(&schema);
  ASSERT_TRUE(w.WriteField({"tags"}, L({S("a"), S("b"), S("c")})).ok());
  // The second list is shorter, so "tags.2" from the first write has to be removed and not merely
  // left beyond the new count.
  ASSERT_TRUE(w.WriteField({"tags"}, L({S("a"), S("b")})).ok());
  EXPECT_EQ(w.Map(), (FlatMap{{"tags.#", "2"}, {"tags.0", "a"}, {"tags.1", "b"}}));

  // A map set to nothing keeps its own old entries and marks its key.
  ASSERT_TRUE(w.WriteField({"labels"}, M({{"a", S("1")}})).ok());
  ASSERT_TRUE(w.WriteField({"labels"}, {}).ok());
  EXPECT_EQ(w.Map().at("labels"), "");
  EXPECT_EQ(w.Map().at("labels.a"), "1");
  // A write with entries clears both leftovers, the bare "labels" key and the old "labels.a".
  ASSERT_TRUE(w.WriteField({"labels"}, M({{"b", S("2")}})).ok());
  EXPECT_EQ(w.Map().count("labels"), 0u);
  EXPECT_EQ(w.Map().count("labels.a"), 0u);

  // A failing element blanks the list and leaves the count alone.
  MapFieldWriter fail(&schema);
  // The second element is an int where a string is required. The first one was valid, yet it ends
  // up blank too, so a failed write does not leave the map as it was before.
  EXPECT_FALSE(fail.WriteField({"tags"}, L({S("a"), I(1)})).ok());
  EXPECT_EQ(fail.Map(), (FlatMap{{"tags.0", ""}, {"tags.1", ""}}));
}

TEST(MapFieldWriterTest, UnsafeWriteSkipsTheSchema) {
  const SchemaMap schema = AccessSchema();
  MapFieldWriter w(&schema);
  // The key goes in exactly as given, with no address check and no count key, so keeping the map
  // consistent is up to the caller.
  w.UnsafeWriteField("not.in.schema", "v");
  EXPECT_EQ(w.Map(), (FlatMap{{"not.in.schema", "v"}}));
}

}  // namespace
}  // namespace zv::schema
