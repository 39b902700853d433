/*
 * Exercises the view through which a planned diff can be read and changed: which keys may be set,
 * cleared or marked as forcing replacement, and how later reads follow. The fixture pairs a prior
 * state with a diff and builds the view over both. Clear edits the diff that was passed in, so
 * tests look at that object as well as at the view, whereas ForceNew marks only the view's own
 * copy of the schema. The last test covers the address comparison by itself.
 */
#include "helper/schema/resource_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "helper/schema/access_fixture.h"

namespace zv::schema {
namespace {

using namespace testing;  // NOLINT: the fixture's short value builders

// The name tag is a plain-text prefix of tags_out, which the Clear test relies on. The rec list
// adds a nested attribute for keys such as rec.0.inner.
SchemaMap DiffSchema() {
  SchemaMap s = AccessSchema();
  s["tag"] = Prim(ValueType::kString, true);
  s["tags_out"] = MakeSchema({.Type = ValueType::kList,
                              .Optional = true,
                              .Computed = true,
                              .Elem = Prim(ValueType::kString)});
  auto rec = std::make_shared<Resource>();
  rec->Schema = {{"inner", Prim(ValueType::kString, true)}};
  s["rec"] = MakeSchema({.Type = ValueType::kList, .Optional = true, .Computed = true,
                         .Elem = std::shared_ptr<const Resource>(rec)});
  return s;
}

// The members are created in declaration order before the constructor body runs. The view is built
// last, once state and diff hold their entries.
struct DiffFixture {
  SchemaMap schema = DiffSchema();
  std::shared_ptr<zorvane::InstanceState> state = std::make_shared<zorvane::InstanceState>();
  std::shared_ptr<zorvane::InstanceDiff> diff = std::make_shared<zorvane::InstanceDiff>();
  std::unique_ptr<ResourceDiff> d;

  DiffFixture() {
    state->id = "x";
    // The attribute computed_id has a prior value but no diff entry, so a change to it can come
    // only from the test itself.
    state->attributes = {{"name", "a"}, {"computed_id", "c1"}, {"tag", "t"}};
    diff->attributes["name"] = {.old_value = "a", .new_value = "b"};
    diff->attributes["tag"] = {.old_value = "t", .new_value = "u"};
    diff->attributes["tags_out.#"] = {.old_value = "0", .new_value = "1"};
    diff->attributes["tags_out.0"] = {.old_value = "", .new_value = "v"};
    d = ResourceDiff::New(schema, Config({{"name", S("b")}}), state, diff);
  }
};

TEST(ResourceDiffTest, KeyChecks) {
  DiffFixture f;
  struct Case {
    std::string want;
    // The calls run while the table is being built, in row order and on one shared fixture. As
    // each of them is refused, no row disturbs the next.
    Status got;
  } cases[] = {
      {"SetNew only operates on computed keys - name is not one", f.d->SetNew("name", S("x"))},
      {"SetNew: invalid key: rec.0.inner", f.d->SetNew("rec.0.inner", S("x"))},
      {"SetNewComputed: invalid key: nope", f.d->SetNewComputed("nope")},
      {"Clear only operates on computed keys - count is not one", f.d->Clear("count")},
      {"ForceNew: No changes for count", f.d->ForceNew("count")},
      {"Cannot set new diff value for key computed_id: computed_id: ",
       f.d->SetNew("computed_id", I(1))},
  };
  for (const auto& c : cases) {
    // Only the start of the message is compared, because the last row wraps a lower-level error
    // whose wording is left open.
    EXPECT_EQ(c.got.message().rfind(c.want, 0), 0u) << c.got.message();
  }
  EXPECT_TRUE(f.d->Clear("rec.0.inner").ok());  // nested keys may be cleared
}

TEST(ResourceDiffTest, SetNewAndSetNewComputed) {
  DiffFixture f;
  ASSERT_TRUE(f.d->SetNew("computed_id", S("c2")).ok());
  EXPECT_EQ(f.d->Get("computed_id"), S("c2"));
  // The old side still comes from the prior state, so the pair is c1 and c2.
  EXPECT_EQ(f.d->GetChange("computed_id"), std::make_pair(S("c1"), S("c2")));
  EXPECT_TRUE(f.d->NewValueKnown("computed_id"));
  DiffChangeResult c = f.d->DiffChange("computed_id");
  // Customized marks a value set through this view; it was not in the plan the view was given.
  EXPECT_TRUE(c.Customized);
  EXPECT_TRUE(c.Changed);

  // The plan held a count of 1 and the element "v" for this list; marking it unknown has to
  // discard both.
  ASSERT_TRUE(f.d->SetNewComputed("tags_out").ok());
  EXPECT_FALSE(f.d->NewValueKnown("tags_out"));
  // Elements below an unknown key read as unknown too.
  EXPECT_TRUE(f.d->DiffChange("tags_out.0").Computed);
  // The count of an unknown list does not exist; the old entries are gone.
  EXPECT_FALSE(f.d->GetOkExists("tags_out.#").second);
  EXPECT_TRUE(f.d->GetChangedKeysPrefix("tags_out").empty());
  EXPECT_TRUE(f.d->DiffChange("tags_out").Computed);
}

TEST(ResourceDiffTest, ClearIsAPlainPrefix) {
  DiffFixture f;
  // Reading tag before the Clear matters: the last check must give the prior "t", and a remembered
  // "u" from this read would show up there.
  EXPECT_EQ(f.d->Get("tag"), S("u"));
  ASSERT_TRUE(f.d->Clear("tag").ok());
  EXPECT_EQ(f.diff->attributes.count("tag"), 0u);
  EXPECT_EQ(f.diff->attributes.count("tags_out.0"), 0u);  // "tags_out" starts with "tag"
  EXPECT_EQ(f.diff->attributes.count("name"), 1u);
  // Clearing withdraws a change, so the key does not count as updated.
  EXPECT_TRUE(f.d->UpdatedKeys().empty());
  // Reads after the change see it, even of keys read before.
  EXPECT_EQ(f.d->Get("tag"), S("t"));
}

TEST(ResourceDiffTest, ForceNewWorksOnItsOwnCopy) {
  DiffFixture f;
  ASSERT_TRUE(f.d->ForceNew("name").ok());
  EXPECT_TRUE(f.d->schema().at("name")->ForceNew);
  EXPECT_FALSE(f.schema.at("name")->ForceNew);  // the resource's schema is untouched
  // This key is touched twice, by SetNew and by ForceNew, yet must appear once in the updated keys
  // below.
  ASSERT_TRUE(f.d->SetNew("tag", S("z")).ok());
  ASSERT_TRUE(f.d->ForceNew("tag").ok());
  // A nested key marks its top-level attribute.
  f.diff->attributes["rec.#"] = {.old_value = "0", .new_value = "1"};
  // These entries are added after the fixture's view was built, so a new view is made over the
  // extended diff.
  f.diff->attributes["rec.0.inner"] = {.old_value = "", .new_value = "i"};
  auto fresh = ResourceDiff::New(f.schema, nullptr, f.state, f.diff);
  ASSERT_TRUE(fresh->ForceNew("rec.0.inner").ok());
  EXPECT_EQ(fresh->UpdatedKeys(), (std::vector<std::string>{"rec"}));
  EXPECT_TRUE(fresh->schema().at("rec")->ElemResource()->Schema.at("inner")->ForceNew);
  // The nested resource is held by pointer, so copying just the outer map would leave it shared.
  // The view's copy has to reach down to inner.
  EXPECT_FALSE(f.schema.at("rec")->ElemResource()->Schema.at("inner")->ForceNew);

  std::vector<std::string> keys = f.d->UpdatedKeys();
  // Sorting keeps the check independent of the order in which the keys are returned.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "tag"}));
}

TEST(ResourceDiffTest, RemovedEntriesReadAsAbsent) {
  DiffFixture f;
  // The removal flag makes the new side absent, where an empty new_value alone would be a string.
  f.diff->attributes["tag"] = {.old_value = "t", .new_value = "", .new_removed = true};
  auto d = ResourceDiff::New(f.schema, nullptr, f.state, f.diff);
  DiffChangeResult c = d->DiffChange("tag");
  EXPECT_EQ(c.Old, S("t"));
  EXPECT_TRUE(c.New.IsAbsent());
  EXPECT_TRUE(c.Changed);
  EXPECT_EQ(d->Id(), "x");
  // Without a prior state there is no ID to report, and the result is empty.
  EXPECT_EQ(ResourceDiff::New(f.schema, nullptr, nullptr, f.diff)->Id(), "");
}

// Addresses are compared by their dot-separated parts, so "ab.c" is not below "a" although the
// text starts with it. An address counts as a child of itself.
TEST(ChildAddrOfTest, ComparesWholeParts) {
  EXPECT_TRUE(IsChildAddrOf("a.b.c", "a.b"));
  EXPECT_TRUE(IsChildAddrOf("a", "a"));
  EXPECT_FALSE(IsChildAddrOf("ab.c", "a"));
  EXPECT_FALSE(IsChildAddrOf("a", "a.b"));
}

}  // namespace
}  // namespace zv::schema
