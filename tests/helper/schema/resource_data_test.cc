/*
 * Exercises the field accessor that layers prior state, a plan or a configuration, and a hook's
 * own writes into one view, and that collects the result as a new state. Apart from the last test,
 * which prints read-source names, the tests build an accessor from the shared access schema, read
 * or write through it, and compare the values or the output of State(). State() yields nothing
 * without an ID, so tests that start from no prior state call SetId before they collect one.
 */
#include "helper/schema/resource_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "helper/schema/access_fixture.h"
#include "helper/schema/set.h"

namespace zv::schema {
namespace {

using namespace testing;  // NOLINT: the fixture's short value builders

// The ID and an "id" attribute are separate inputs, so a test can give either one alone, such as
// ID "x" without the attribute.
std::shared_ptr<zorvane::InstanceState> StateOf(std::string id, FlatMap attrs) {
  auto s = std::make_shared<zorvane::InstanceState>();
  s->id = std::move(id);
  s->attributes = std::move(attrs);
  return s;
}

// GetOk is true only for a value that is present and not zero, while GetOkExists asks only for
// presence. A configured false therefore gives ok = false but exists = true.
TEST(ResourceDataTest, GetOkTellsZeroFromUnset) {
  const SchemaMap schema = AccessSchema();
  // With no prior state, a value can come only from the configuration or the schema. That is why
  // with_default, which is not configured, reads as 7.
  auto d = ResourceData::FromStateAndConfig(
      schema, nullptr,
      Config({{"enabled", B(false)}, {"count", I(2)}, {"tags", L({})}, {"name", S("")}}));
  struct Case {
    std::string key;
    FlatValue value;
    bool ok;
    bool exists;
  } cases[] = {
      {"enabled", B(false), false, true},  // set, but to the zero value
      {"count", I(2), true, true},
      {"name", S(""), false, true},
      {"with_default", I(7), true, true},  // a non-zero default counts
      {"ratio", FlatValue::Float(0), false, false},  // unset: the zero value
      {"ports", FlatValue::SetRef(std::make_shared<Set>()), false, false},
      {"nope", {}, false, false},
  };
  // The expectations do not stop the loop, so the key is printed to tell which row failed.
  for (const auto& c : cases) {
    auto [v, ok] = d->GetOk(c.key);
    EXPECT_EQ(ok, c.ok) << c.key;
    EXPECT_EQ(v, c.value) << c.key << ": " << DebugString(v);
    EXPECT_EQ(d->GetOkExists(c.key).second, c.exists) << c.key;
  }
  // A list configured as empty reads as an empty list and not as an absent value.
  EXPECT_EQ(d->Get("tags"), L({}));
}

TEST(ResourceDataTest, ChangesBetweenStateAndPlan) {
  const SchemaMap schema = AccessSchema();
  auto diff = std::make_shared<zorvane::InstanceDiff>();
  // Only name gets a plan entry; count stays in the state alone and serves as the unchanged case.
  diff->attributes["name"] = {.old_value = "a", .new_value = "b"};
  auto d = ResourceData::FromStateAndDiff(schema, StateOf("x", {{"name", "a"}, {"count", "1"}}),
                                          diff);
  EXPECT_EQ(d->GetChange("name"), std::make_pair(S("a"), S("b")));
  EXPECT_TRUE(d->HasChange("name"));
  EXPECT_FALSE(d->HasChange("count"));
  // What the hook sets is seen by Get but is no planned change.
  ASSERT_TRUE(d->Set("count", I(5)).ok());
  // A written value covers the planned one for Get, so count reads 5. HasChange compares the state
  // with the plan, which are both 1 here, so it stays false.
  EXPECT_EQ(d->Get("count"), I(5));
  EXPECT_FALSE(d->HasChange("count"));
}

TEST(ResourceDataTest, StateCollectsWhatWasSet) {
  const SchemaMap schema = AccessSchema();
  // State is flat text: a map keeps its size under ".%", a list its length under ".#", and
  // elements follow as name.key or name.index.
  auto prior = StateOf("x", {{"name", "a"}, {"labels.%", "1"}, {"labels.k", "v"},
                             {"tags.#", "1"}, {"tags.0", "t"}});
  prior->tainted = true;
  auto d = ResourceData::FromStateAndDiff(schema, prior, nullptr);
  ASSERT_TRUE(d->Set("name", S("b")).ok());
  // The set is written as a list, but its element 3 is filed under its set code. It is therefore
  // looked up below as ports.3 and not as ports.0.
  ASSERT_TRUE(d->Set("ports", L({I(3)})).ok());
  ASSERT_TRUE(d->Set("labels", {}).ok());  // a map set to nothing
  d->SetConnInfo({{"host", "h"}});
  auto s = d->State();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, "x");
  EXPECT_TRUE(s->tainted);
  EXPECT_EQ(s->ephemeral.conn_info.at("host"), "h");
  EXPECT_EQ(s->attributes.at("name"), "b");
  EXPECT_EQ(s->attributes.at("ports.3"), "3");
  // Nothing wrote tags, so its prior element has to be carried over.
  EXPECT_EQ(s->attributes.at("tags.0"), "t");
  // The prior attributes hold no id; State() fills it in from the accessor's ID.
  EXPECT_EQ(s->attributes.at("id"), "x");
  EXPECT_EQ(s->attributes.count("labels"), 0u);
  // Setting the map replaces it as a whole, so the prior element must not survive beside the new
  // empty value.
  EXPECT_EQ(s->attributes.count("labels.k"), 0u);
}

TEST(ResourceDataTest, EmptyIdGivesNoState) {
  const SchemaMap schema = AccessSchema();
  auto d = ResourceData::FromStateAndDiff(schema, StateOf("x", {{"id", "x"}}), nullptr);
  EXPECT_EQ(d->Id(), "x");
  d->SetId("");
  // An explicitly cleared ID stays empty even though the prior state still has an "id" attribute
  // of "x". The fallback to the attribute applies only when no ID was set.
  EXPECT_EQ(d->Id(), "");
  EXPECT_EQ(d->State(), nullptr);
  // The "id" attribute stands in for an empty ID.
  auto by_attr = ResourceData::FromStateAndDiff(schema, StateOf("", {{"id", "y"}}), nullptr);
  EXPECT_EQ(by_attr->Id(), "y");
}

TEST(ResourceDataTest, StateKeepsTheStateFuncOutput) {
  const SchemaMap schema = AccessSchema();
  auto diff = std::make_shared<zorvane::InstanceDiff>();
  // The entry carries two forms of one value: new_value is what gets stored, and new_extra is the
  // raw input. Get returns "pw", while State() writes "hash:pw".
  diff->attributes["password"] = {.old_value = "", .new_value = "hash:pw",
                                  .new_extra = FlatValue::String("pw")};
  auto d = ResourceData::FromStateAndDiff(schema, nullptr, diff);
  EXPECT_EQ(d->Get("password"), S("pw"));
  // There is no prior state to supply an ID, and without one the State() call below would return
  // null and be dereferenced.
  d->SetId("i");
  EXPECT_EQ(d->State()->attributes.at("password"), "hash:pw");
}

TEST(ResourceDataTest, PartialModeKeepsPriorValues) {
  const SchemaMap schema = AccessSchema();
  auto d = ResourceData::FromStateAndDiff(schema, StateOf("x", {{"name", "a"}, {"count", "1"}}),
                                          nullptr);
  d->Partial(true);
  ASSERT_TRUE(d->Set("name", S("b")).ok());
  ASSERT_TRUE(d->Set("count", I(2)).ok());
  // In partial mode, writes to keys that were not released are held back, so the prior "a" is
  // stored although name was set to "b".
  EXPECT_EQ(d->State()->attributes.at("name"), "a");
  // This releases count alone: its new value 2 reaches the state while name keeps "a".
  d->SetPartial("count");
  auto s = d->State();
  EXPECT_EQ(s->attributes.at("name"), "a");
  EXPECT_EQ(s->attributes.at("count"), "2");
  // The held-back write was not lost; leaving partial mode lets "b" through.
  d->Partial(false);
  EXPECT_EQ(d->State()->attributes.at("name"), "b");
}

TEST(ResourceDataTest, DynamicAttributesKeepRawWrites) {
  SchemaMap schema = AccessSchema();
  // The presence of this marker key in the schema is what lets raw writes to undeclared keys reach
  // the state.
  schema["__has_dynamic_attributes"] = Prim(ValueType::kString);
  auto d = ResourceData::FromStateAndDiff(schema, nullptr, nullptr);
  d->SetId("x");
  d->UnsafeSetFieldRaw("extra.key", "v");
  EXPECT_EQ(d->State()->attributes.at("extra.key"), "v");

  // The same write without the marker leaves no trace in the collected state.
  auto plain = ResourceData::FromStateAndDiff(AccessSchema(), nullptr, nullptr);
  plain->SetId("x");
  plain->UnsafeSetFieldRaw("extra.key", "v");
  EXPECT_EQ(plain->State()->attributes.count("extra.key"), 0u);
}

TEST(ResourceDataTest, Timeouts) {
  using std::chrono::minutes;
  auto d = ResourceData::FromStateAndDiff(AccessSchema(), nullptr, nullptr);
  // With no timeouts set, the lookup falls back to 20 minutes.
  EXPECT_EQ(d->Timeout("create"), minutes(20));
  ResourceTimeout t;
  // The lookup takes the operation's own value first, then Default. Create gives 5 minutes in
  // either letter case, while delete and unknown names give 9.
  t.Create = minutes(5);
  t.Default = minutes(9);
  d->SetTimeouts(t);
  EXPECT_EQ(d->Timeout("CREATE"), minutes(5));
  EXPECT_EQ(d->Timeout("create"), minutes(5));
  EXPECT_EQ(d->Timeout("delete"), minutes(9));
  EXPECT_EQ(d->Timeout("anything"), minutes(9));
  d->SetTimeouts(ResourceTimeout{});
  EXPECT_EQ(d->Timeout("read"), minutes(20));
  // The record travels in the state's meta.
  d->SetTimeouts(t);
  d->SetId("x");
  EXPECT_EQ(d->State()->meta.count(kTimeoutKey), 1u);
}

TEST(ResourceDataTest, DiffChangeReadsConfigurationAlone) {
  const SchemaMap schema = AccessSchema();
  auto d = ResourceData::FromStateAndConfig(schema, StateOf("x", {{"name", "a"}, {"count", "3"}}),
                                            Config({{"name", S("b")}}));
  DiffChangeResult name = d->DiffChange("name");
  EXPECT_EQ(name.Old, S("a"));
  EXPECT_EQ(name.New, S("b"));
  EXPECT_TRUE(name.Changed);
  DiffChangeResult count = d->DiffChange("count");
  // Old comes from the state, so it is the integer 3 even though the configuration does not
  // mention count.
  EXPECT_EQ(count.Old, I(3));
  EXPECT_TRUE(count.New.IsAbsent());  // not configured: absent, not zero
  EXPECT_FALSE(count.Customized);

  // Dropping the state removes both the old values and the ID that came with it.
  d->DropStateAndReinit();
  EXPECT_TRUE(d->DiffChange("name").Old.IsAbsent());
  EXPECT_EQ(d->Id(), "");
}

TEST(ResourceDataTest, UnreadableStateIsReportedNotFatal) {
  auto d = ResourceData::FromStateAndDiff(AccessSchema(), StateOf("x", {{"count", "ten"}}),
                                          nullptr);
  // Text that does not parse as an integer reads as zero. The failure is kept in the accessor, so
  // a caller has to ask ReadError() after reading to tell this zero from a real one.
  EXPECT_EQ(d->Get("count"), I(0));
  EXPECT_FALSE(d->ReadError().ok());
}

TEST(ResourceDataTest, SetErrorsAreReturnedOrFatal) {
  auto d = ResourceData::FromStateAndDiff(AccessSchema(), nullptr, nullptr);
  // A list can be written only as a whole, so addressing one element is refused with an error that
  // names the key.
  EXPECT_EQ(d->Set("tags.0", S("x")).message(), "tags.0: can only set full list");
  // The statement runs in a child process, so the accessor is built inside it. With PanicOnError
  // the same refused write ends the process instead of returning a status.
  EXPECT_DEATH(
      {
        auto strict = ResourceData::FromStateAndDiff(AccessSchema(), nullptr, nullptr,
                                                     Options{.PanicOnError = true});
        (void)strict->Set("tags.0", S("x"));
      },
      "");  // the message goes to the plain log, not to the captured stderr
}

TEST(GetSourceTest, Names) {
  EXPECT_EQ(ToString(ReadSource::kDiff), "getSourceDiff");
  // A combination of flags has no name of its own and prints as its number.
  EXPECT_EQ(ToString(ReadSource::kConfig | ReadSource::kExact), "getSource(18)");
}

}  // namespace
}  // namespace zv::schema
