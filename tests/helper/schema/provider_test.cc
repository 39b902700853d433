/*
 * Exercises a Provider from its internal check through validation, configuration, diff, apply,
 * import and data source reads. TestProvider() gives each test a fresh provider with two resources
 * and one data source whose callbacks do nothing, and a test then replaces map entries or hooks to
 * reach the behaviour it needs. The value returned by ConfigureFunc is kept as the provider's meta
 * and handed to resource callbacks, which the concurrency test relies on. Planning comes before
 * applying: the diff from Diff or ReadDataDiff is the input to Apply or ReadDataApply.
 */
#include "helper/schema/provider.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper/schema/resource_data.h"
#include "ops_fixture.h"

namespace zv::schema {
namespace {

using namespace zv::schema::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Status NoOp(ResourceData*, const Meta&) { return Status::Ok(); }

// Without an argument the resource has no importer and cannot be imported. An empty
// ResourceImporter{} is different: it allows import and leaves the State function unset.
std::shared_ptr<const Resource> Thing(std::optional<ResourceImporter> importer = std::nullopt) {
  return std::make_shared<const Resource>(Resource{
      .Schema = {{"name", MakeSchema({.Type = ValueType::kString, .Optional = true})}},
      .Create = NoOp, .Read = NoOp, .Update = NoOp, .Delete = NoOp,
      .Importer = std::move(importer)});
}

std::unique_ptr<Provider> TestProvider() {
  auto p = std::make_unique<Provider>();
  p->Schema = {{"url", MakeSchema({.Type = ValueType::kString, .Required = true})}};
  // Entered in reverse name order, while Resources() is expected to list aa_plain before zz_thing.
  p->ResourcesMap = {{"zz_thing", Thing(ResourceImporter{})}, {"aa_plain", Thing()}};
  p->DataSourcesMap = {{"zz_info", std::make_shared<const Resource>(Resource{
                                       .Schema = {{"name", MakeSchema({.Type = ValueType::kString,
                                                                       .Optional = true})}},
                                       .Read = NoOp})}};
  return p;
}

TEST(ProviderInternalValidateTest, ErrorListText) {
  auto p = TestProvider();
  EXPECT_TRUE(p->InternalValidate().ok()) << p->InternalValidate().message();

  // Update is absent as well as Read, but the only error expected is about Read; the one attribute
  // has ForceNew set.
  p->ResourcesMap["bad"] = std::make_shared<const Resource>(Resource{
      .Schema = {{"name",
                  MakeSchema({.Type = ValueType::kString, .Optional = true, .ForceNew = true})}},
      .Create = NoOp,
      .Delete = NoOp});
  EXPECT_EQ(p->InternalValidate().message(),
            "1 error occurred:\n\t* resource bad: Read must be implemented\n\n");

  p->DataSourcesMap["worse"] = std::make_shared<const Resource>(Resource{
      .Create = NoOp, .Read = NoOp});
  p->ResourcesMap["nil"] = nullptr;
  // Resource errors come first and data source errors after them, and the heading changes to the
  // plural. The null entry becomes one more error in the list and does not stop the check.
  EXPECT_EQ(p->InternalValidate().message(),
            "3 errors occurred:\n"
            "\t* resource bad: Read must be implemented\n"
            "\t* resource nil: resource is nil\n"
            "\t* data source worse: must not implement Create, Update or Delete\n\n");

  // A reserved provider name replaces the whole list.
  p->Schema["alias"] = MakeSchema({.Type = ValueType::kString, .Optional = true});
  EXPECT_EQ(p->InternalValidate().message(), "alias is a reserved field name for a provider");

  // Validate reports internal failures as a bug of the provider.
  zorvane::ValidateResult v = p->Validate(Config({}));
  // The config also lacks the required url, yet the internal failure is the sole error, so user
  // input is not judged against a broken schema.
  ASSERT_EQ(v.errors.size(), 1u);
  EXPECT_EQ(v.errors[0].message(),
            "Internal validation of the provider failed! This is always a bug\n"
            "with the provider itself, and not a user issue. Please report\n"
            "this bug:\n\nalias is a reserved field name for a provider");
}

TEST(ProviderTest, ValidationDispatch) {
  auto p = TestProvider();
  EXPECT_THAT(Messages(p->Validate(Config({})).errors),
              ElementsAre("\"url\": required field is not set"));
  EXPECT_THAT(p->ValidateResource("zz_thing", Config({{"name", S("x")}})).errors, IsEmpty());
  EXPECT_THAT(Messages(p->ValidateResource("nope", Config({})).errors),
              ElementsAre("Provider doesn't support resource: nope"));
  EXPECT_THAT(Messages(p->ValidateDataSource("nope", Config({})).errors),
              ElementsAre("Provider doesn't support data source: nope"));

  // Thing() returns a pointer to const, so the resource is copied to get one that can be edited.
  auto deprecated = std::make_shared<Resource>(*Thing());
  deprecated->DeprecationMessage = "use zz_thing";
  p->ResourcesMap["old_thing"] = deprecated;
  EXPECT_THAT(p->ValidateResource("old_thing", Config({})).warnings, ElementsAre("use zz_thing"));
}

TEST(ProviderTest, ConfigureStoresTheMeta) {
  auto p = TestProvider();
  std::string seen;
  // Captures `seen` by reference, so the hook may run only while that local is alive. Reading url
  // here shows that the configuration is available before the meta is made.
  p->ConfigureFunc = [&seen](ResourceData* d) -> Result<Meta> {
    seen = d->Get("url").AsString();
    return Meta(std::make_shared<std::string>("client for " + seen));
  };
  ASSERT_TRUE(p->Configure(Config({{"url", S("http://db")}})).ok());
  EXPECT_EQ(seen, "http://db");
  ASSERT_NE(p->Meta(), nullptr);
  // static_pointer_cast does not check the stored type, so the string type must match what the
  // hook put in.
  EXPECT_EQ(*std::static_pointer_cast<std::string>(p->Meta()), "client for http://db");

  // A failing hook keeps the previous meta.
  p->ConfigureFunc = [](ResourceData*) -> Result<Meta> { return Status::Error("no route"); };
  EXPECT_EQ(p->Configure(Config({{"url", S("x")}})).message(), "no route");
  EXPECT_EQ(*std::static_pointer_cast<std::string>(p->Meta()), "client for http://db");
}

TEST(ProviderTest, UnknownTypes) {
  auto p = TestProvider();
  zorvane::InstanceInfo info{.type = "nope"};
  // Null states and diffs are enough here, since the unknown type is what gets reported. The last
  // two calls look among the data sources and so expect the other wording.
  EXPECT_EQ(p->Apply(info, nullptr, nullptr).status.message(), "unknown resource type: nope");
  EXPECT_EQ(p->Diff(info, nullptr, Config({})).status.message(), "unknown resource type: nope");
  EXPECT_EQ(p->SimpleDiff(info, nullptr, Config({})).status.message(),
            "unknown resource type: nope");
  EXPECT_EQ(p->Refresh(info, nullptr).status.message(), "unknown resource type: nope");
  EXPECT_EQ(p->ImportState(info, "x").status.message(), "unknown resource type: nope");
  EXPECT_EQ(p->ReadDataDiff(info, Config({})).status.message(), "unknown data source: nope");
  EXPECT_EQ(p->ReadDataApply(info, nullptr).status.message(), "unknown data source: nope");
}

TEST(ProviderTest, ImportState) {
  auto p = TestProvider();
  zorvane::ImportResult got = p->ImportState({.type = "aa_plain"}, "x");
  EXPECT_EQ(got.status.message(), "resource aa_plain doesn't support import");

  // Without a State function the accessor itself is the result; it carries
  // the schema version that Data gives it.
  got = p->ImportState({.type = "zz_thing"}, "db-1");
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_EQ(got.states.size(), 1u);
  EXPECT_EQ(got.states[0]->id, "db-1");
  EXPECT_EQ(got.states[0]->ephemeral.type, "zz_thing");
  EXPECT_EQ(got.states[0]->meta.at("schema_version"), FlatValue::String("0"));

  // A State function may return several objects, but no empty one.
  p->ResourcesMap["zz_multi"] = Thing(ResourceImporter{
      .State = [](std::shared_ptr<ResourceData> d, const Meta&)
          -> Result<std::vector<std::shared_ptr<ResourceData>>> {
        // Without an ID an accessor has no state to give.
        auto other = ResourceData::FromStateAndDiff(SchemaMap{}, nullptr, nullptr);
        // The first accessor is usable and the second has no ID. One bad entry fails the whole
        // import, which is why the states are expected to be empty below instead of holding the
        // first.
        return std::vector<std::shared_ptr<ResourceData>>{d, other};
      }});
  got = p->ImportState({.type = "zz_multi"}, "db-1");
  EXPECT_EQ(got.status.message(),
            "nil entry in ImportState results. This is always a bug with\n"
            "the resource that is being imported. Please report this as\n"
            "a bug to Zorvane.");
  EXPECT_THAT(got.states, IsEmpty());

  // A raw value that does not read as its attribute's type is an error,
  // not a state that silently lacks it.
  p->ResourcesMap["zz_raw"] = std::make_shared<const Resource>(Resource{
      .Schema = {{"port", MakeSchema({.Type = ValueType::kInt, .Optional = true})}},
      .Create = NoOp, .Read = NoOp, .Update = NoOp, .Delete = NoOp,
      .Importer = ResourceImporter{
          .State = [](std::shared_ptr<ResourceData> d, const Meta&)
              -> Result<std::vector<std::shared_ptr<ResourceData>>> {
            // The hook still returns success, so the error has to come from the later step that
            // turns the accessor into a state.
            d->UnsafeSetFieldRaw("port", "eighty");
            return std::vector<std::shared_ptr<ResourceData>>{d};
          }}});
  got = p->ImportState({.type = "zz_raw"}, "db-1");
  EXPECT_FALSE(got.status.ok());
  EXPECT_THAT(got.states, IsEmpty());
}

TEST(ProviderTest, DataSourceRead) {
  auto p = TestProvider();
  p->DataSourcesMap["zz_info"] = std::make_shared<const Resource>(Resource{
      .Schema = {{"name", MakeSchema({.Type = ValueType::kString, .Required = true})},
                 {"size", MakeSchema({.Type = ValueType::kInt, .Computed = true})}},
      .Read = [](ResourceData* d, const Meta&) {
        d->SetId("info-" + d->Get("name").AsString());
        return d->Set("size", I(4));
      }});
  zorvane::DiffResult planned = p->ReadDataDiff({.type = "zz_info"}, Config({{"name", S("a")}}));
  ASSERT_TRUE(planned.status.ok()) << planned.status.message();
  ASSERT_NE(planned.diff, nullptr);
  // The config is not passed again: name "a" reaches Read through the planned diff, which gives
  // the ID "info-a". The integer 4 comes back as the text "4" because state attributes are flat
  // strings.
  zorvane::StateResult got = p->ReadDataApply({.type = "zz_info"}, planned.diff);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_NE(got.state, nullptr);
  EXPECT_EQ(got.state->id, "info-a");
  EXPECT_EQ(got.state->attributes.at("size"), "4");
}

TEST(ProviderTest, ListingsAndSchema) {
  auto p = TestProvider();
  std::vector<zorvane::ResourceType> rs = p->Resources();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].name, "aa_plain");
  EXPECT_FALSE(rs[0].importable);
  EXPECT_EQ(rs[1].name, "zz_thing");
  EXPECT_TRUE(rs[1].importable);
  EXPECT_TRUE(rs[1].schema_available);
  ASSERT_EQ(p->DataSources().size(), 1u);
  EXPECT_EQ(p->DataSources()[0].name, "zz_info");

  // The unknown name "nope" is left out of the result without an error, so two requested resource
  // types give one entry.
  zorvane::SchemaResult s =
      p->GetSchema({.resource_types = {"zz_thing", "nope"}, .data_sources = {"zz_info"}});
  ASSERT_TRUE(s.status.ok());
  EXPECT_TRUE(s.schema->provider->attributes.at("url").required);
  EXPECT_EQ(s.schema->resource_types.size(), 1u);
  // Thing() declares only name, so the id attribute is added on the way to this schema.
  EXPECT_EQ(s.schema->resource_types.at("zz_thing")->attributes.count("id"), 1u);
  EXPECT_EQ(s.schema->data_sources.size(), 1u);
}

TEST(ProviderTest, ConcurrentCallsSeeOneWholeMeta) {
  auto p = TestProvider();
  // Each configure installs a meta whose two halves must always agree.
  p->ConfigureFunc = [](ResourceData* d) -> Result<Meta> {
    const std::string url = d->Get("url").AsString();
    return Meta(std::make_shared<std::pair<std::string, std::string>>(url, url));
  };
  auto checked = std::make_shared<Resource>(*Thing());
  // Shared by the threads through the reference in Create, so it is atomic, and the final read
  // waits for the joins.
  std::atomic<int> torn{0};
  checked->Create = [&torn](ResourceData* d, const Meta& meta) {
    // A create may run before the first Configure has finished, when there is no meta yet.
    if (meta) {
      auto halves = std::static_pointer_cast<std::pair<std::string, std::string>>(meta);
      // Both halves come from one url, such as "u7" and "u7"; a difference would mean that a
      // create saw parts of two configurations.
      if (halves->first != halves->second) ++torn;
    }
    d->SetId("made");
    return Status::Ok();
  };
  // Entered before the threads start, so the map does not change while they run.
  p->ResourcesMap["zz_checked"] = checked;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while earlier threads still run. Thread 0
    // configures 50 times; the other three plan and apply 50 times each, 150 creates in total, and
    // also poll Stopped().
    threads.emplace_back([&p, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) {
          EXPECT_TRUE(p->Configure(Config({{"url", S("u" + std::to_string(i))}})).ok());
          continue;
        }
        zorvane::InstanceInfo info{.type = "zz_checked"};
        zorvane::DiffResult d = p->Diff(info, nullptr, Config({{"name", S("n")}}));
        EXPECT_EQ(p->Apply(info, nullptr, d.diff).state->id, "made");
        p->Stopped();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(ProviderTest, StopSignal) {
  auto p = TestProvider();
  // Keeping this pointer past the reset holds the old context alive, so the later comparison is
  // between two live objects and the old one can still be queried.
  std::shared_ptr<StopContext> ctx = p->StopContext();
  EXPECT_EQ(ctx, p->StopContext());
  EXPECT_FALSE(p->Stopped());
  // A waiter sees the cancellation.
  std::thread waiter([ctx] { ctx->Wait(); });
  EXPECT_TRUE(p->Stop().ok());
  // The join returns only if Wait() did, so a lost cancellation would hang the test. Stop() may
  // also run before the thread reaches Wait(), which must then return at once.
  waiter.join();
  EXPECT_TRUE(p->Stopped());
  EXPECT_TRUE(ctx->WaitFor(std::chrono::milliseconds(1)));

  int resets = 0;
  p->MetaReset = [&resets] {
    ++resets;
    return Status::Ok();
  };
  // TestReset() runs the MetaReset hook once and leaves the provider with a new context that is
  // not cancelled, so whoever still holds the old one must fetch the context again.
  EXPECT_TRUE(p->TestReset().ok());
  EXPECT_EQ(resets, 1);
  EXPECT_FALSE(p->Stopped());
  EXPECT_NE(p->StopContext(), ctx);
  EXPECT_TRUE(ctx->IsCancelled());  // cancellation is final
}

}  // namespace
}  // namespace zv::schema
