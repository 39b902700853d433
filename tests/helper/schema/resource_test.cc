/*
 * Takes a resource definition through planning, applying, refreshing, upgrading stored state,
 * publishing its schema and checking the definition itself. TestResource installs hooks that log
 * their calls into a Hooks record, so tests can compare the returned state as well as which hooks
 * ran and in what order. Apply works from a diff, which comes from Plan or is built by hand where
 * a test needs a special one. Tests clear the log between steps that share one record.
 */
#include "helper/schema/resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configschema/implied_type.h"
#include "helper/schema/diff.h"
#include "helper/schema/resource_data.h"
#include "ops_fixture.h"

namespace zv::schema {
namespace {

using namespace zv::schema::testing;
using ::testing::ElementsAre;
using zorvane::InstanceDiff;
using zorvane::InstanceState;

// Records the hooks called and drives them from its fields.
struct Hooks {
  // Entries have the form "hook:id", with the ID as it was when the hook started.
  std::vector<std::string> calls;
  // Create returns this after it has already set its values; the default status is a success.
  Status create_error;
  bool read_clears_id = false;
  // Read only by the Exists hook that the refresh test installs; a Result lets it stand for yes,
  // no or a failed check.
  Result<bool> exists = true;
  Duration create_timeout{};
};

// A small resource: an updatable name, a forcing size, a computed value.
std::shared_ptr<Resource> TestResource(Hooks* h) {
  auto r = std::make_shared<Resource>();
  r->Schema = {
      {"name", MakeSchema({.Type = ValueType::kString, .Optional = true})},
      {"size", MakeSchema({.Type = ValueType::kInt, .Optional = true, .ForceNew = true})},
      {"out", MakeSchema({.Type = ValueType::kString, .Computed = true})},
  };
  // The hooks keep a raw pointer to the record, so it must outlive the resource. The tests declare
  // it first for that reason.
  r->Create = [h](ResourceData* d, const Meta&) {
    // The ID is logged before it is assigned, so a proper create shows up as "create:" with
    // nothing after the colon.
    h->calls.push_back("create:" + d->Id());
    h->create_timeout = d->Timeout("create");
    // The ID and out are set before the error is returned, so that a failing create still leaves
    // something to store.
    d->SetId("new-1");
    ZV_RETURN_IF_ERROR(d->Set("out", S("made")));
    return h->create_error;
  };
  r->Read = [h](ResourceData* d, const Meta&) {
    h->calls.push_back("read:" + d->Id());
    // An empty ID after Read means that the object no longer exists.
    if (h->read_clears_id) d->SetId("");
    return Status::Ok();
  };
  r->Update = [h](ResourceData* d, const Meta&) {
    h->calls.push_back("update:" + d->Id());
    return Status::Ok();
  };
  r->Delete = [h](ResourceData* d, const Meta&) {
    h->calls.push_back("delete:" + d->Id());
    return Status::Ok();
  };
  return r;
}

// Computes the diff that Apply takes; a null state plans a creation.
std::shared_ptr<InstanceDiff> Plan(const Resource& r, std::shared_ptr<InstanceState> state,
                                   FlatValue::Map config) {
  zorvane::DiffResult d = r.Diff(state, Config(std::move(config)), nullptr);
  // An ASSERT cannot be used in a function that returns a value, so a failed plan is reported here
  // and the caller still gets the diff.
  EXPECT_TRUE(d.status.ok()) << d.status.message();
  return d.diff;
}

TEST(ResourceApplyTest, CreateUpdateDestroyAndReplace) {
  Hooks h;
  auto r = TestResource(&h);

  // Create.
  zorvane::StateResult got = r->Apply(nullptr, Plan(*r, nullptr, {{"name", S("a")}}), nullptr);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_NE(got.state, nullptr);
  EXPECT_EQ(got.state->id, "new-1");
  EXPECT_EQ(got.state->attributes.at("name"), "a");
  EXPECT_EQ(got.state->attributes.at("out"), "made");
  // Schema version 0 is not recorded.
  EXPECT_EQ(got.state->meta.count("schema_version"), 0u);
  // Just one hook runs, and it sees an empty ID.
  EXPECT_THAT(h.calls, ElementsAre("create:"));

  // Update.
  h.calls.clear();
  // The planned size equals the prior 1, so only name differs. A change of size would force a
  // replacement instead of an update.
  auto prior = State("x", {{"name", "a"}, {"size", "1"}, {"out", "made"}});
  got = r->Apply(prior, Plan(*r, prior, {{"name", S("b")}, {"size", I(1)}}), nullptr);
  ASSERT_TRUE(got.status.ok());
  // The Update hook sets nothing, so "b" comes from the plan: planned values enter the new state
  // by themselves.
  EXPECT_EQ(got.state->attributes.at("name"), "b");
  EXPECT_THAT(h.calls, ElementsAre("update:x"));

  // Destroy: no state comes back.
  h.calls.clear();
  // A destroy needs no attribute entries; the flag alone selects the Delete hook.
  auto destroy = std::make_shared<InstanceDiff>();
  destroy->destroy = true;
  got = r->Apply(prior, destroy, nullptr);
  EXPECT_TRUE(got.status.ok());
  EXPECT_EQ(got.state, nullptr);
  EXPECT_THAT(h.calls, ElementsAre("delete:x"));

  // Destroying what has no ID calls nothing.
  h.calls.clear();
  got = r->Apply(State("", {}), destroy, nullptr);
  EXPECT_EQ(got.state, nullptr);
  EXPECT_TRUE(h.calls.empty());

  // Replacement: delete, then create on a fresh accessor that keeps the
  // planned timeouts.
  h.calls.clear();
  // Size goes from 1 to 2, and as that attribute is ForceNew the plan requires a new object.
  auto replace = Plan(*r, prior, {{"name", S("a")}, {"size", I(2)}});
  ASSERT_TRUE(replace->RequiresNew());
  // The timeout is stored as a count of nanoseconds: 90 * 1000000000 is the 90 seconds that Create
  // must see. It is put in by hand because this resource declares no timeouts.
  replace->meta[kTimeoutKey] =
      FlatValue::MakeMap({{"create", FlatValue::Int(int64_t{90} * 1000000000)}});
  got = r->Apply(prior, replace, nullptr);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  // The order matters, and so does the empty ID at create: the old "x" must not leak into the new
  // object.
  EXPECT_THAT(h.calls, ElementsAre("delete:x", "create:"));
  EXPECT_EQ(h.create_timeout, std::chrono::seconds(90));
  EXPECT_EQ(got.state->id, "new-1");
  EXPECT_EQ(got.state->attributes.at("size"), "2");
}

TEST(ResourceApplyTest, FailingHookReturnsItsPartialState) {
  Hooks h;
  h.create_error = Status::Error("quota exceeded");
  auto r = TestResource(&h);
  r->SchemaVersion = 3;
  zorvane::StateResult got = r->Apply(nullptr, Plan(*r, nullptr, {{"name", S("a")}}), nullptr);
  EXPECT_EQ(got.status.message(), "quota exceeded");
  // The state is returned beside the error, so the object that was created before the failure
  // stays known under its ID.
  ASSERT_NE(got.state, nullptr);
  EXPECT_EQ(got.state->id, "new-1");
  // A version above 0 is recorded, as a string, even when the hook fails.
  EXPECT_EQ(got.state->meta.at("schema_version"), FlatValue::String("3"));
}

TEST(ResourceApplyTest, UpdateWithoutUpdateHook) {
  Hooks h;
  auto r = TestResource(&h);
  // The name attribute can change without replacement, so this plan needs the hook that is taken
  // away here.
  r->Update = nullptr;
  auto prior = State("x", {{"name", "a"}});
  zorvane::StateResult got = r->Apply(prior, Plan(*r, prior, {{"name", S("b")}}), nullptr);
  EXPECT_EQ(got.status.message(), "doesn't support update");
  // The pointers are compared: the caller gets back the very state it passed in.
  EXPECT_EQ(got.state, prior);
}

TEST(ResourceRefreshTest, ReadExistsAndClearedIds) {
  Hooks h;
  auto r = TestResource(&h);
  auto prior = State("x", {{"name", "a"}});

  zorvane::StateResult got = r->Refresh(prior, nullptr);
  ASSERT_TRUE(got.status.ok());
  ASSERT_NE(got.state, nullptr);
  // The Read hook sets nothing, so the prior value passes through unchanged.
  EXPECT_EQ(got.state->attributes.at("name"), "a");

  h.read_clears_id = true;
  got = r->Refresh(prior, nullptr);
  EXPECT_TRUE(got.status.ok());
  // A vanished object is a normal outcome: the status is a success and the state is null.
  EXPECT_EQ(got.state, nullptr);

  // The log is cleared just once for the three refreshes that follow, so the last check covers
  // them all. The Exists hook does not log.
  h.calls.clear();
  h.read_clears_id = false;
  r->Exists = [&h](ResourceData*, const Meta&) { return h.exists; };
  h.exists = false;
  // Exists is asked before Read; a no ends the refresh with a null state, and Read is not called.
  got = r->RefreshWithoutUpgrade(prior, nullptr);
  EXPECT_TRUE(got.status.ok());
  EXPECT_EQ(got.state, nullptr);
  EXPECT_TRUE(h.calls.empty());

  h.exists = Status::Error("unreachable");
  got = r->Refresh(prior, nullptr);
  EXPECT_EQ(got.status.message(), "unreachable");
  // A failed check says nothing about whether the object exists, so the prior state is kept rather
  // than dropped.
  EXPECT_EQ(got.state, prior);

  // No ID: nothing to read.
  got = r->Refresh(State("", {}), nullptr);
  EXPECT_EQ(got.state, nullptr);
  EXPECT_TRUE(h.calls.empty());
}

// A prior value that does not read as its attribute's type reads as unset;
// no operation may report success for work done on such a reading.
TEST(ResourceReadErrorTest, UnreadablePriorValueFailsEveryOperation) {
  Hooks h;
  auto r = TestResource(&h);
  // The size attribute is an integer, and "ten" does not parse as one.
  auto prior = State("x", {{"name", "a"}, {"size", "ten"}});

  // The configuration leaves size out, yet planning still reads its prior value and has to fail.
  zorvane::DiffResult planned = r->Diff(prior, Config({{"name", S("a")}}), nullptr);
  EXPECT_FALSE(planned.status.ok());
  EXPECT_EQ(planned.diff, nullptr);

  zorvane::StateResult got = r->Refresh(prior, nullptr);
  EXPECT_FALSE(got.status.ok());
  // The hook did run and returned success; the operation fails because of the accessor's read
  // error.
  EXPECT_THAT(h.calls, ElementsAre("read:x"));

  h.calls.clear();
  // The diff is written by hand, since Diff refuses this prior state and gives none.
  auto rename = std::make_shared<InstanceDiff>();
  rename->attributes["name"] = zorvane::ResourceAttrDiff{.old_value = "a", .new_value = "b"};
  got = r->Apply(prior, rename, nullptr);
  EXPECT_FALSE(got.status.ok());
  EXPECT_THAT(h.calls, ElementsAre("update:x"));

  // A delete that read nothing trustworthy keeps the prior state.
  h.calls.clear();
  // This replacement reads size and drops the result, then reports success. The read error
  // recorded along the way must still fail the delete.
  r->Delete = [](ResourceData* d, const Meta&) {
    (void)d->Get("size");
    return Status::Ok();
  };
  auto destroy = std::make_shared<InstanceDiff>();
  destroy->destroy = true;
  got = r->Apply(prior, destroy, nullptr);
  EXPECT_FALSE(got.status.ok());
  // Returning the prior state keeps the object on record, where a null state would count it as
  // destroyed.
  EXPECT_EQ(got.state, prior);
}

TEST(ResourceStateVersionTest, CheckSchemaVersion) {
  // The resource starts without upgraders, so a stored version below 2 asks for migration.
  Resource r{.SchemaVersion = 2};
  struct Case {
    const char* name;
    std::optional<FlatValue> stored;
    // The two results expected from CheckSchemaVersion: whether the state needs migrating, and the
    // version found in it.
    bool needs;
    int version;
  } cases[] = {
      {"absent", std::nullopt, true, 0},
      {"string", FlatValue::String("1"), true, 1},
      {"current", FlatValue::String("2"), false, 2},
      {"integer, not a string", FlatValue::Int(1), true, 0},
      {"malformed", FlatValue::String("x1"), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceState s;
    // An empty optional leaves the key out of the meta altogether, which counts as version 0. So
    // does a value that is not a string or not a number in text form.
    if (c.stored) s.meta["schema_version"] = *c.stored;
    EXPECT_EQ(r.CheckSchemaVersion(&s), std::make_pair(c.needs, c.version));
  }
  // Upgraders take over from their first version.
  r.StateUpgraders = {{.Version = 1}};
  InstanceState v0;
  // Version 0 lies below the first upgrader, so the older migration hook still has to handle it.
  EXPECT_EQ(r.CheckSchemaVersion(&v0), std::make_pair(true, 0));
  v0.meta["schema_version"] = FlatValue::String("1");
  // At version 1 the upgraders are in charge. The check asks for no migration although the stored
  // version is below the current 2.
  EXPECT_EQ(r.CheckSchemaVersion(&v0), std::make_pair(false, 1));
}

TEST(ResourceStateVersionTest, MigrateThenUpgradeThenRead) {
  Hooks h;
  auto r = TestResource(&h);
  // Three steps lead to version 3: MigrateState takes 0 to 1, and the two upgraders take 1 to 2
  // and 2 to 3.
  r->SchemaVersion = 3;
  std::vector<int> migrated;
  // Version 0 called the name "title"; version 1 kept it in "label".
  r->MigrateState = [&migrated](int version, std::shared_ptr<InstanceState> s, const Meta&) {
    migrated.push_back(version);
    // The value has to be copied before its old key is erased. The hook edits the state it was
    // handed and returns that same object.
    s->attributes["label"] = s->attributes["title"];
    s->attributes.erase("title");
    return zorvane::StateResult{s, Status::Ok()};
  };
  // Each upgrader is paired with the shape of the state it receives: v1 still has label, and v2
  // has name and size.
  const DynType v1 = DynType::Object({{"id", DynType::String()}, {"label", DynType::String()}});
  const DynType v2 = DynType::Object({{"id", DynType::String()}, {"name", DynType::String()},
                                      {"size", DynType::Number()}});
  r->StateUpgraders = {
      {.Version = 1, .Type = v1, .Upgrade = [](FlatValue::Map m, const Meta&) {
         m["name"] = m["label"];
         m.erase("label");
         // JSON-style maps carry numbers as floats; the stored attribute becomes the text "7".
         m["size"] = FlatValue::Float(7);
         return Result<FlatValue::Map>(m);
       }},
      {.Version = 2, .Type = v2, .Upgrade = [](FlatValue::Map m, const Meta&) {
         // The added mark shows that this step ran once and after the first: "old" moves from
         // title to label to name, then becomes "old!".
         m["name"] = S(m["name"].AsString() + "!");
         return Result<FlatValue::Map>(m);
       }},
  };
  auto prior = State("x", {{"title", "old"}});
  // A single refresh runs the whole chain before the Read hook sees the state.
  zorvane::StateResult got = r->Refresh(prior, nullptr);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  // The migration hook runs once, with the version found in the state and not the one it leads to.
  EXPECT_THAT(migrated, ElementsAre(0));
  ASSERT_NE(got.state, nullptr);
  EXPECT_EQ(got.state->attributes.at("name"), "old!");
  EXPECT_EQ(got.state->attributes.at("size"), "7");
  EXPECT_EQ(got.state->attributes.count("title"), 0u);
  EXPECT_EQ(got.state->meta.at("schema_version"), FlatValue::String("3"));

  // An upgrader's error ends the upgrade without a state.
  r->StateUpgraders[1].Upgrade = [](FlatValue::Map, const Meta&) {
    return Result<FlatValue::Map>(Status::Error("cannot upgrade"));
  };
  // A new state is built here, because the migration hook changes the one it is given.
  got = r->UpgradeState(State("x", {{"title", "old"}}), nullptr);
  EXPECT_EQ(got.status.message(), "cannot upgrade");
  EXPECT_EQ(got.state, nullptr);
}

TEST(ResourceSchemaTest, PublishedSchemaAddsIdAndTimeouts) {
  Resource r{.Schema = {{"name", MakeSchema({.Type = ValueType::kString, .Optional = true})}},
             .Timeouts = ResourceTimeout{.Create = std::chrono::minutes(1),
                                         .Default = std::chrono::minutes(2)}};
  configschema::BlockPtr b = r.CoreConfigSchema();
  ASSERT_EQ(b->attributes.count("id"), 1u);
  // Optional together with computed means that a configuration may set the ID but does not have
  // to.
  EXPECT_TRUE(b->attributes.at("id").optional);
  EXPECT_TRUE(b->attributes.at("id").computed);
  ASSERT_EQ(b->block_types.count("timeouts"), 1u);
  const configschema::NestedBlock& t = b->block_types.at("timeouts");
  EXPECT_EQ(t.nesting, configschema::NestingMode::kSingle);
  std::vector<std::string> names;
  // The check on each attribute sits inside the loop, and the names are gathered so the full list
  // can be compared afterwards.
  for (const auto& [name, attr] : t.block->attributes) {
    EXPECT_TRUE(attr.optional);
    names.push_back(name);
  }
  // Only the operations given a timeout are published: Create and Default are set, so read, update
  // and delete do not appear.
  EXPECT_THAT(names, ElementsAre("create", "default"));

  // A declared "id" stays as declared; no timeouts, no block.
  Resource own{.Schema = {{"id", MakeSchema({.Type = ValueType::kString, .Required = true})}}};
  b = own.CoreConfigSchema();
  EXPECT_TRUE(b->attributes.at("id").required);
  EXPECT_EQ(b->block_types.count("timeouts"), 0u);
}

TEST(ResourceSchemaTest, ShimAndJSONMapForms) {
  Hooks h;
  auto r = TestResource(&h);
  // The value below has to match the type implied by the published schema, which includes the
  // added id.
  const DynType type = configschema::ImpliedType(r->CoreConfigSchema());
  DynValue v = DynValue::ObjectOf(type, {{"id", DynValue::String("x")},
                                         {"name", DynValue::String("a")},
                                         {"out", DynValue::Null(DynType::String())},
                                         {"size", DynValue::NumberInt(3)}});
  Result<std::shared_ptr<InstanceState>> s = r->ShimInstanceStateFromValue(v);
  ASSERT_TRUE(s.ok()) << s.status().message();
  EXPECT_EQ((*s)->id, "x");
  // The flat state holds text, so the number 3 is stored as "3".
  EXPECT_EQ((*s)->attributes.at("size"), "3");

  Result<FlatValue::Map> m = StateValueToJSONMap(v, type);
  ASSERT_TRUE(m.ok()) << m.status().message();
  // In the map form even an integer attribute comes back as a float.
  EXPECT_EQ(m->at("size"), FlatValue::Float(3));
  // A null attribute keeps its key with an absent value; at() would throw if the key were left
  // out.
  EXPECT_TRUE(m->at("out").IsAbsent());
  Result<DynValue> back = JSONMapToStateValue(*m, *r->CoreConfigSchema());
  ASSERT_TRUE(back.ok()) << back.status().message();
  // The way back must turn the absent out into a null and the float 3 into the original number, or
  // the values would differ.
  EXPECT_TRUE(back->Equals(v)) << "round trip changed the value";
}

TEST(ResourceDiffTest, DiffFromValuesAtApplyTime) {
  Hooks h;
  auto r = TestResource(&h);
  const DynType type = configschema::ImpliedType(r->CoreConfigSchema());
  // This is the shape of a planned creation: id and out are not known yet, and size was left
  // unset.
  DynValue planned = DynValue::ObjectOf(type, {{"id", DynValue::Unknown(DynType::String())},
                                               {"name", DynValue::String("a")},
                                               {"out", DynValue::Unknown(DynType::String())},
                                               {"size", DynValue::Null(DynType::Number())}});
  // A null prior value means that nothing exists yet, so the diff describes a creation.
  zorvane::DiffResult got = DiffFromValues(DynValue::Null(type), planned, *r, {});
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_NE(got.diff, nullptr);
  // The optional is checked first, since the next line dereferences it.
  ASSERT_TRUE(got.diff->GetAttribute("name").has_value());
  EXPECT_EQ(got.diff->GetAttribute("name")->new_value, "a");
  ASSERT_TRUE(got.diff->GetAttribute("out").has_value());
  // An unknown planned value becomes an entry marked as computed, which leaves its real value to
  // the hook.
  EXPECT_TRUE(got.diff->GetAttribute("out")->new_computed);
}

TEST(ResourceDiffTest, SimpleDiffTakesOldFromThePriorState) {
  Hooks h;
  auto r = TestResource(&h);
  r->Timeouts = ResourceTimeout{.Create = std::chrono::minutes(5)};
  // Only size differs from the configuration below; name is equal, and out is computed and already
  // known.
  auto prior = State("x", {{"name", "a"}, {"size", "1"}, {"out", "made"}});
  zorvane::DiffResult got =
      r->SimpleDiff(prior, Config({{"name", S("a")}, {"size", I(2)}}), nullptr);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_NE(got.diff, nullptr);
  // No replacement pass: only the forcing attribute, with its prior value.
  ASSERT_EQ(got.diff->attributes.size(), 1u);
  EXPECT_EQ(got.diff->attributes.at("size").old_value, "1");
  EXPECT_TRUE(got.diff->attributes.at("size").requires_new);
  // The resource's declared timeouts travel with the plan in its meta, where Apply can find them.
  EXPECT_EQ(got.diff->meta.count(kTimeoutKey), 1u);

  // A timeouts block naming an undeclared operation fails the plan.
  got = r->Diff(prior, Config({{"timeouts", L({M({{"delete", S("1m")}})})}}), nullptr);
  EXPECT_EQ(got.status.message().rfind("[ERR] Error decoding timeout: ", 0), 0u)
      << got.status.message();
}

struct ValidateCase {
  const char* name;
  Resource r;
  // True checks the definition as a managed resource, false as a data source, which has rules of
  // its own.
  bool writable;
  std::string want;  // empty: valid
};

TEST(ResourceInternalValidateTest, Messages) {
  // Validation looks only at whether a hook is set, so one empty function serves for all of them.
  auto hook = [](ResourceData*, const Meta&) { return Status::Ok(); };
  // This attribute can change in place, which calls for an Update hook. Its ForceNew counterpart
  // cannot, so a resource made only of such fields must not have one.
  auto opt = MakeSchema({.Type = ValueType::kString, .Optional = true});
  auto forced = MakeSchema({.Type = ValueType::kString, .Optional = true, .ForceNew = true});
  auto upgrade = [](FlatValue::Map m, const Meta&) { return Result<FlatValue::Map>(m); };
  const DynType obj = DynType::EmptyObject();
  // Upgrader versions must run without a gap up to one below the current version. For version 3,
  // the list 0, 2 lacks 1 and the list 0 stops short; for version 1, an upgrader numbered 1 is too
  // high. Names in the missing-Update message come out sorted, whatever order the schema lists
  // them in.
  const ValidateCase cases[] = {
      {"valid", Resource{.Schema = {{"name", opt}}, .Create = hook, .Read = hook,
                         .Update = hook, .Delete = hook}, true, ""},
      {"no Update, updatable field",
       Resource{.Schema = {{"b", opt}, {"a", opt}}, .Create = hook, .Read = hook, .Delete = hook},
       true, "No Update defined, must set ForceNew on: []string{\"a\", \"b\"}"},
      {"Update over forced fields only",
       Resource{.Schema = {{"a", forced}}, .Create = hook, .Read = hook, .Update = hook,
                .Delete = hook},
       true, "All fields are ForceNew or Computed w/out Optional, Update is superfluous"},
      {"no Update, every field forced: valid",
       Resource{.Schema = {{"a", forced}}, .Create = hook, .Read = hook, .Delete = hook}, true, ""},
      {"no Read", Resource{.Schema = {{"a", forced}}, .Create = hook, .Delete = hook}, true,
       "Read must be implemented"},
      {"no Delete", Resource{.Schema = {{"a", forced}}, .Create = hook, .Read = hook}, true,
       "Delete must be implemented"},
      {"reserved resource name",
       Resource{.Schema = {{"count", forced}}, .Create = hook, .Read = hook, .Delete = hook}, true,
       "count is a reserved field name"},
      {"id on its way out is allowed",
       Resource{.Schema = {{"id", MakeSchema({.Type = ValueType::kString, .Optional = true,
                                              .ForceNew = true, .Deprecated = "gone soon"})}},
                .Create = hook, .Read = hook, .Delete = hook},
       true, ""},
      {"data source with Create", Resource{.Create = hook, .Read = hook}, false,
       "must not implement Create, Update or Delete"},
      {"data source with CustomizeDiff",
       Resource{.Read = hook, .CustomizeDiff = [](ResourceDiff*, const Meta&) {
                  return Status::Ok();
                }},
       false, "cannot implement CustomizeDiff"},
      {"data source may use id", Resource{.Schema = {{"id", opt}}, .Read = hook}, false, ""},
      {"reserved data source name", Resource{.Schema = {{"provider", opt}}, .Read = hook}, false,
       "provider is a reserved field name"},
      {"upgraders with a gap",
       Resource{.SchemaVersion = 3,
                .StateUpgraders = {{.Version = 0, .Type = obj, .Upgrade = upgrade},
                                   {.Version = 2, .Type = obj, .Upgrade = upgrade}},
                .Read = hook},
       false, "missing schema version between 0 and 2"},
      {"upgrader at the current version",
       Resource{.SchemaVersion = 1,
                .StateUpgraders = {{.Version = 0, .Type = obj, .Upgrade = upgrade},
                                   {.Version = 1, .Type = obj, .Upgrade = upgrade}},
                .Read = hook},
       false, "StateUpgrader version 1 is >= current version 1"},
      {"upgrader type not an object",
       Resource{.SchemaVersion = 1,
                .StateUpgraders = {{.Version = 0, .Type = DynType::String(), .Upgrade = upgrade}},
                .Read = hook},
       false, "StateUpgrader 0 type is not an object type"},
      {"upgrader without function",
       Resource{.SchemaVersion = 1, .StateUpgraders = {{.Version = 0, .Type = obj}}, .Read = hook},
       false, "StateUpgrader 0 missing StateUpgradeFunc"},
      {"last upgrader short of the current version",
       Resource{.SchemaVersion = 3,
                .StateUpgraders = {{.Version = 0, .Type = obj, .Upgrade = upgrade}},
                .Read = hook},
       false, "missing StateUpgrader between 0 and 3"},
      {"schema map checked last",
       Resource{.Schema = {{"a", MakeSchema({.Type = ValueType::kString})}}, .Read = hook}, false,
       "a: One of optional, required, or computed must be set"},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole message is compared, and a valid definition gives an empty one. A row with several
    // faults would therefore depend on which check comes first.
    EXPECT_EQ(c.r.InternalValidate(nullptr, c.writable).message(), c.want);
  }
}

}  // namespace
}  // namespace zv::schema
