/*
 * Checks instance diffs and states as plain values: what counts as an empty or a replacing diff,
 * how attribute changes are applied, and how copies are kept apart. Batched changes are compared
 * with a reference built one entry at a time, so both routes must end in equal attribute maps.
 * Deep copies are altered at several depths and the source is then compared with its first
 * content, in one test while several threads copy it. The last test turns a state into a typed
 * object, which also writes to the state.
 */
#include <thread>

#include <gtest/gtest.h>

#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"

namespace zv::zorvane {
namespace {

TEST(InstanceDiffTest, EmptyAndRequiresNew) {
  ResourceAttrDiff forcing;
  forcing.old_value = "a";
  forcing.new_value = "b";
  forcing.requires_new = true;
  ResourceAttrDiff plain;
  // old_value stays unset, so this entry counts as a change, yet without requires_new it does not
  // force a replacement.
  plain.new_value = "b";

  struct Case {
    const char* name;
    bool destroy, deposed, tainted;
    AttrDiffMap attributes;
    bool empty, requires_new;
  };
  // Each flag alone makes the diff non-empty, but taint is the one flag that also requires a new
  // resource. In the last row a single forcing entry beside a plain one is enough.
  const Case cases[] = {
      {"nothing", false, false, false, {}, true, false},
      {"only tainted", false, false, true, {}, false, true},
      {"only destroy", true, false, false, {}, false, false},
      {"only deposed", false, true, false, {}, false, false},
      {"plain change", false, false, false, {{"x", plain}}, false, false},
      {"forcing change", false, false, false, {{"x", plain}, {"y", forcing}}, false, true},
  };
  for (const Case& c : cases) {
    InstanceDiff diff;
    diff.SetDestroy(c.destroy);
    diff.SetDestroyDeposed(c.deposed);
    diff.SetTainted(c.tainted);
    for (const auto& [k, v] : c.attributes) diff.SetAttribute(k, v);
    EXPECT_EQ(diff.Empty(), c.empty) << c.name;
    EXPECT_EQ(DiffEmpty(&diff), c.empty) << c.name;
    EXPECT_EQ(diff.RequiresNew(), c.requires_new) << c.name;
    EXPECT_EQ(diff.GetDestroyTainted(), c.tainted) << c.name;
  }
  // The free functions accept null and treat it as a diff with nothing to do.
  EXPECT_TRUE(DiffEmpty(nullptr));
  EXPECT_FALSE(DiffRequiresNew(nullptr));
}

// Each field is reset before the next is tried, so new_computed and new_removed are shown to count
// as a change on their own even while the old and new text agree.
TEST(InstanceDiffTest, AttributeEntryEmpty) {
  ResourceAttrDiff d;
  d.old_value = d.new_value = "same";
  EXPECT_TRUE(d.Empty());
  d.new_computed = true;
  EXPECT_FALSE(d.Empty());
  d.new_computed = false;
  d.new_removed = true;
  EXPECT_FALSE(d.Empty());
  d.new_removed = false;
  d.new_value = "other";
  EXPECT_FALSE(d.Empty());
}

// A batch lands exactly as the same entries set or deleted one by one,
// whether its keys are new, replace entries, fall between them or delete.
TEST(InstanceDiffTest, SetAttributesMatchesOneByOne) {
  auto entry = [](const std::string& v) {
    ResourceAttrDiff d;
    d.new_value = v;
    return d;
  };
  // Starting from b, d, f, the batch adds a, a.2, c and e, replaces f, deletes d and keeps "old
  // b", which leaves six entries. Its a.3 and y are deletions of keys that are not there. The last
  // start holds a.3, so there the same deletion does take effect.
  const std::vector<std::vector<std::string>> starts = {
      {}, {"a"}, {"b", "d", "f"}, {"a.1", "a.3", "z"}};
  std::map<std::string, std::optional<ResourceAttrDiff>> batch = {
      {"a", entry("1")},   {"a.2", entry("2")}, {"a.3", std::nullopt}, {"c", entry("3")},
      {"d", std::nullopt}, {"e", entry("4")},   {"f", entry("5")},     {"y", std::nullopt}};
  for (const auto& start : starts) {
    InstanceDiff one_by_one;
    InstanceDiff batched;
    for (const std::string& key : start) {
      one_by_one.SetAttribute(key, entry("old " + key));
      batched.SetAttribute(key, entry("old " + key));
    }
    for (const auto& [key, e] : batch) {
      if (e) {
        one_by_one.SetAttribute(key, *e);
      } else {
        one_by_one.DelAttribute(key);
      }
    }
    // batch is a std::map, so Put receives each key once and in ascending order here. Repeated and
    // unordered keys are left to the next test.
    AttrChanges changes;
    for (const auto& [key, e] : batch) changes.Put(key, e);
    batched.SetAttributes(std::move(changes));
    EXPECT_EQ(batched.CopyAttributes(), one_by_one.CopyAttributes()) << start.size();
  }
}

// The last change of a key wins, whether it sets or removes, and whether
// it comes through Put or through a merged batch.
TEST(InstanceDiffTest, AttrChangesLastChangeWins) {
  auto entry = [](const std::string& v) {
    ResourceAttrDiff d;
    d.new_value = v;
    return d;
  };
  using Change = std::pair<std::string, std::optional<ResourceAttrDiff>>;
  // Keys repeat and come unordered on purpose. After this list a is removed and b is "3"; after
  // the second one a is "7", b is "5", d is "6", and c and e are removed. Applied to the five old
  // entries, that leaves a, b, d and the untouched z.
  const std::vector<Change> first = {{"a", entry("1")}, {"b", std::nullopt}, {"c", entry("2")},
                                     {"a", std::nullopt}, {"b", entry("3")}, {"e", entry("4")}};
  const std::vector<Change> second = {{"c", std::nullopt}, {"b", entry("5")}, {"d", entry("6")},
                                      {"a", entry("7")}, {"e", std::nullopt}};
  InstanceDiff one_by_one;
  for (const std::string& key : {"a", "b", "c", "e", "z"}) {
    one_by_one.SetAttribute(key, entry("old " + key));
  }
  // Both copies must be taken before the loop below changes one_by_one, as they need the same
  // starting point.
  InstanceDiff put = one_by_one;
  InstanceDiff merged = one_by_one;
  AttrChanges all;
  AttrChanges head;
  AttrChanges tail;
  for (const auto& [key, e] : first) head.Put(key, e);
  for (const auto& [key, e] : second) tail.Put(key, e);
  for (const auto* changes : {&first, &second}) {
    for (const auto& [key, e] : *changes) {
      all.Put(key, e);
      if (e) {
        one_by_one.SetAttribute(key, *e);
      } else {
        one_by_one.DelAttribute(key);
      }
    }
  }
  head.Merge(std::move(tail));
  // Merge has to leave its argument empty, with neither entries nor removals behind.
  EXPECT_TRUE(tail.entries.empty() && tail.removed.empty());
  // Comparing the containers, not just the final attributes, shows that each key ends up on the
  // same side by both routes. This has to come before the moves below.
  EXPECT_EQ(head.entries, all.entries);
  EXPECT_EQ(head.removed, all.removed);
  put.SetAttributes(std::move(all));
  merged.SetAttributes(std::move(head));
  EXPECT_EQ(put.CopyAttributes(), one_by_one.CopyAttributes());
  EXPECT_EQ(merged.CopyAttributes(), one_by_one.CopyAttributes());
}

// Builds a fresh map on each call, so the expected value in a copy test cannot share nodes with
// the one being tested.
MetaMap SampleMeta() {
  return {
      {"schema_version", FlatValue::String("1")},
      {"timeouts", FlatValue::MakeMap({{"create", FlatValue::Int(1'200'000'000'000LL)},
                                      {"list", FlatValue::MakeList({FlatValue::Float(1.5)})}})},
  };
}

TEST(InstanceStateTest, DeepCopiesAreIndependent) {
  InstanceState state;
  state.id = "db";
  state.attributes = {{"name", "metrics"}};
  state.ephemeral.conn_info = {{"host", "h"}};
  state.meta = SampleMeta();
  state.tainted = true;

  std::shared_ptr<InstanceState> copy = state.DeepCopy();
  copy->attributes["name"] = "changed";
  copy->ephemeral.conn_info["host"] = "other";
  // These writes go below the top level of meta, where a shallow copy would still share nodes with
  // the source.
  copy->meta["timeouts"].MutableMap()["create"] = FlatValue::Int(1);
  copy->meta["timeouts"].MutableMap()["list"].MutableList().clear();

  EXPECT_EQ(state.attributes.at("name"), "metrics");
  EXPECT_EQ(state.ephemeral.conn_info.at("host"), "h");
  EXPECT_EQ(state.meta, SampleMeta());
  // A 64-bit nanosecond duration is kept exactly.
  EXPECT_EQ(state.meta.at("timeouts").AsMap().at("create").AsInt(), 1'200'000'000'000LL);
  EXPECT_TRUE(copy->tainted);
  // The cast gives the null pointer a type, which a bare nullptr lacks. A null state copies to
  // null.
  EXPECT_EQ(DeepCopy(static_cast<const InstanceState*>(nullptr)), nullptr);
}

TEST(InstanceDiffTest, DeepCopiesAreIndependent) {
  InstanceDiff diff;
  ResourceAttrDiff d;
  d.new_value = "hash";
  d.new_extra = FlatValue::MakeMap({{"text", FlatValue::String("secret")}});
  diff.SetAttribute("password", d);
  diff.meta = SampleMeta();

  std::shared_ptr<InstanceDiff> copy = diff.DeepCopy();
  copy->attributes["password"].new_extra.MutableMap()["text"] = FlatValue::String("x");
  copy->DelAttribute("other");
  copy->SetAttribute("added", ResourceAttrDiff());
  copy->meta.clear();

  EXPECT_EQ(diff.GetAttributesLen(), 1u);
  EXPECT_EQ(diff.GetAttribute("password")->new_extra.AsMap().at("text").AsString(), "secret");
  EXPECT_FALSE(diff.GetAttribute("added").has_value());
  EXPECT_EQ(diff.meta, SampleMeta());
  // CopyAttributes hands out a map of its own, so clearing it leaves the diff's count at 1.
  AttrDiffMap attrs = diff.CopyAttributes();
  attrs.clear();
  EXPECT_EQ(diff.GetAttributesLen(), 1u);
}

// A diff is shared between threads only immutable: every thread reads and
// copies the shared one and writes nothing but its own copy.
TEST(InstanceDiffTest, SharedImmutableDiffIsReadAndCopiedFromSeveralThreads) {
  // An entry that holds no change is still stored and counted, so 200 default entries give a
  // length of 200.
  auto built = std::make_shared<InstanceDiff>();
  for (int i = 0; i < 200; ++i) built->SetAttribute("k." + std::to_string(i), ResourceAttrDiff());
  const std::shared_ptr<const InstanceDiff> shared = built;
  // Sized before any thread starts: each thread writes its own element, so no lock is needed and
  // nothing is reallocated under them. The values are read only after the joins.
  std::vector<size_t> sizes(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on while the thread runs. The captured
    // references stay valid because the threads are joined before the test ends.
    threads.emplace_back([&shared, &sizes, t] {
      std::shared_ptr<InstanceDiff> own = shared->DeepCopy();
      for (int i = 0; i < 200; ++i) {
        // The prefix keeps these keys apart from the "k." ones, so 200 copied and 200 added
        // entries make 400.
        own->SetAttribute("t" + std::to_string(t) + "." + std::to_string(i), ResourceAttrDiff());
        (void)shared->DeepCopy();
        (void)shared->RequiresNew();
      }
      sizes[t] = own->GetAttributesLen();
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(shared->GetAttributesLen(), 200u);
  EXPECT_EQ(sizes, (std::vector<size_t>(4, 400u)));
}

TEST(InstanceStateTest, AttrsAsObjectValueWritesTheId) {
  DynType type = DynType::Object({{"id", DynType::String()}, {"name", DynType::String()}});
  InstanceState state;
  state.id = "db1";
  state.attributes = {{"name", "metrics"}};
  Result<DynValue> value = state.AttrsAsObjectValue(type);
  ASSERT_TRUE(value.ok()) << value.status().message();
  EXPECT_EQ(value->GetAttr("id").AsString(), "db1");
  // The conversion is not read-only: it stores the id among the attributes, which held only name
  // before the call.
  EXPECT_EQ(state.attributes.at("id"), "db1");

  // A null state gives a known object whose id is null, rather than a null or unknown object.
  Result<DynValue> null_state = AttrsAsObjectValue(nullptr, type);
  ASSERT_TRUE(null_state.ok());
  EXPECT_TRUE(null_state->IsKnown());
  EXPECT_TRUE(null_state->GetAttr("id").IsNull());
}

}  // namespace
}  // namespace zv::zorvane
