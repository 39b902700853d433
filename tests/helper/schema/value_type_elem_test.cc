// Collections whose Elem is a bare ValueType, the shorthand for an element
// schema of that type, driven through every pass of the layer.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "configschema/block.h"
#include "helper/schema/config_field_reader.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/set.h"
#include "ops_fixture.h"

namespace zv::schema {
namespace {

using namespace zv::schema::testing;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using zorvane::InstanceDiff;

// tags: list of strings, ports: set of ints, flags: map of bools. Create and
// Read copy every value through the accessor, so readers and writer see them.
std::shared_ptr<Resource> ShorthandResource() {
  auto r = std::make_shared<Resource>();
  r->Schema = {
      {"tags",
       MakeSchema({.Type = ValueType::kList, .Optional = true, .Elem = ValueType::kString})},
      {"ports", MakeSchema({.Type = ValueType::kSet, .Optional = true, .Elem = ValueType::kInt})},
      {"flags", MakeSchema({.Type = ValueType::kMap, .Optional = true, .Elem = ValueType::kBool})},
  };
  // Each key is read through the accessor and written back, so a value reaches the state only if
  // both directions handle a bare element type. The first Set that fails ends the loop, and its
  // status becomes the status of the hook.
  auto copy_all = [](ResourceData* d) -> Status {
    for (const char* k : {"tags", "ports", "flags"}) ZV_RETURN_IF_ERROR(d->Set(k, d->Get(k)));
    return Status::Ok();
  };
  r->Create = [copy_all](ResourceData* d, const Meta&) {
    // Only Create gives an identifier; Read and Update leave the one already in the state.
    d->SetId("x");
    return copy_all(d);
  };
  r->Read = [copy_all](ResourceData* d, const Meta&) { return copy_all(d); };
  r->Update = [copy_all](ResourceData* d, const Meta&) { return copy_all(d); };
  r->Delete = [](ResourceData*, const Meta&) { return Status::Ok(); };
  return r;
}

// The schema makes "ports" a set, yet it is written here as a list. The expected counts below rest
// on these sizes: two tags, two ports and one flag.
FlatValue::Map FullConfig() {
  return {{"tags", L({S("a"), S("b")})},
          {"ports", L({I(80), I(443)})},
          {"flags", M({{"on", FlatValue::Bool(true)}})}};
}

// Takes a value read from a set field, not the list form used in FullConfig. Callers compare the
// result without regard to order.
std::vector<int> Ints(const FlatValue& set) {
  std::vector<int> out;
  for (const FlatValue& e : SetOf(set)->List()) out.push_back(e.AsInt());
  return out;
}

// Every key of `want` is planned with that new value.
void ExpectPlanned(const zorvane::DiffResult& planned,
                   const std::map<std::string, std::string>& want) {
  // Fatal assertions need a void function, and they end only this helper: the calling test goes on
  // with its next statement.
  ASSERT_TRUE(planned.status.ok()) << planned.status.message();
  ASSERT_NE(planned.diff, nullptr);
  // Keys planned beyond `want` are not looked at, so callers can give the count of "ports" and
  // leave out its members.
  for (const auto& [key, value] : want) {
    auto it = planned.diff->attributes.find(key);
    ASSERT_NE(it, planned.diff->attributes.end()) << key;
    EXPECT_EQ(it->second.new_value, value) << key;
  }
}

TEST(ValueTypeElemTest, InternalValidateAndCoreConfigSchema) {
  auto r = ShorthandResource();
  EXPECT_TRUE(r->InternalValidate(nullptr, true).ok());
  configschema::BlockPtr b = r->CoreConfigSchema();
  // The bare element type must come out as the element of the matching dynamic collection, with
  // kInt turning into Number.
  EXPECT_EQ(b->attributes.at("tags").type, DynType::List(DynType::String()));
  EXPECT_EQ(b->attributes.at("ports").type, DynType::Set(DynType::Number()));
  EXPECT_EQ(b->attributes.at("flags").type, DynType::Map(DynType::Bool()));
}

TEST(ValueTypeElemTest, ValidateChecksElementTypes) {
  auto r = ShorthandResource();
  EXPECT_THAT(r->Validate(*Config(FullConfig())).errors, IsEmpty());
  // Each of the two values breaks its element type once, "eighty" as an int and "maybe" as a bool,
  // hence two errors. Leaving out "tags" adds none because the field is optional.
  WarningsAndErrors bad = r->Validate(*Config(
      {{"ports", L({S("eighty")})}, {"flags", M({{"on", S("maybe")}})}}));
  EXPECT_EQ(bad.errors.size(), 2u) << ::testing::PrintToString(Messages(bad.errors));
}

TEST(ValueTypeElemTest, ConfigReaderReadsElements) {
  auto r = ShorthandResource();
  ConfigFieldReader reader(Config(FullConfig()), &r->Schema);
  // List elements are addressed by an index counted from zero, so "1" is the second tag, "b". Map
  // entries are addressed by their key, as with "on" below.
  Result<FieldReadResult> tag = reader.ReadField({"tags", "1"});
  ASSERT_TRUE(tag.ok()) << tag.status().message();
  EXPECT_EQ(tag->Value.AsString(), "b");
  Result<FieldReadResult> ports = reader.ReadField({"ports"});
  ASSERT_TRUE(ports.ok()) << ports.status().message();
  EXPECT_THAT(Ints(ports->Value), UnorderedElementsAre(80, 443));
  Result<FieldReadResult> flag = reader.ReadField({"flags", "on"});
  ASSERT_TRUE(flag.ok()) << flag.status().message();
  EXPECT_TRUE(flag->Value.AsBool());
}

// The phases form a chain: the state one Apply returns is the prior state of the next Diff, so a
// wrong value early on also upsets later steps.
TEST(ValueTypeElemTest, DiffApplyRefreshLifecycle) {
  auto r = ShorthandResource();

  // Create.
  zorvane::DiffResult planned = r->Diff(nullptr, Config(FullConfig()), nullptr);
  // Map entries are diffed as loosely converted strings: a bool reads "1".
  ExpectPlanned(planned, {{"tags.#", "2"}, {"tags.1", "b"}, {"ports.#", "2"}, {"flags.on", "1"}});
  zorvane::StateResult created = r->Apply(nullptr, planned.diff, nullptr);
  ASSERT_TRUE(created.status.ok()) << created.status.message();
  ASSERT_NE(created.state, nullptr);
  // A reference into `created.state`, which stays in place because the later results go into
  // variables of their own.
  const FlatMap& a = created.state->attributes;
  EXPECT_EQ(a.at("tags.#"), "2");
  EXPECT_EQ(a.at("tags.0"), "a");
  EXPECT_EQ(a.at("ports.#"), "2");
  EXPECT_EQ(a.at("flags.%"), "1");
  // The plan held "1" for this flag. Create reads it as a bool and sets it again, and the state
  // then holds "true".
  EXPECT_EQ(a.at("flags.on"), "true");

  // No change.
  planned = r->Diff(created.state, Config(FullConfig()), nullptr);
  ASSERT_TRUE(planned.status.ok()) << planned.status.message();
  // A missing diff and an empty one both mean that nothing changes. The "true" in the state must
  // therefore match the configured bool.
  EXPECT_TRUE(planned.diff == nullptr || planned.diff->Empty());

  // Update: one tag changed, a port dropped, a flag flipped.
  planned = r->Diff(created.state,
                    Config({{"tags", L({S("a"), S("c")})},
                            {"ports", L({I(80)})},
                            {"flags", M({{"on", FlatValue::Bool(false)}})}}),
                    nullptr);
  // The count of ports falls from 2 to 1, and the flag turned to false is planned as "0".
  ExpectPlanned(planned, {{"tags.1", "c"}, {"ports.#", "1"}, {"flags.on", "0"}});
  zorvane::StateResult updated = r->Apply(created.state, planned.diff, nullptr);
  ASSERT_TRUE(updated.status.ok()) << updated.status.message();
  EXPECT_EQ(updated.state->attributes.at("tags.1"), "c");
  EXPECT_EQ(updated.state->attributes.at("ports.#"), "1");
  EXPECT_EQ(updated.state->attributes.at("flags.on"), "false");

  // Refresh reads every collection back through the state reader.
  zorvane::StateResult refreshed = r->Refresh(updated.state, nullptr);
  ASSERT_TRUE(refreshed.status.ok()) << refreshed.status.message();
  // Whole maps are compared, so Read may neither add nor lose a key, nor write a value in another
  // form.
  EXPECT_EQ(refreshed.state->attributes, updated.state->attributes);
  std::shared_ptr<ResourceData> d = r->Data(refreshed.state);
  EXPECT_THAT(Ints(d->Get("ports")), UnorderedElementsAre(80));

  // Removal of every collection from the configuration.
  planned = r->Diff(updated.state, Config({}), nullptr);
  // Collections missing from the configuration are planned through their counts, which go to zero.
  ExpectPlanned(planned, {{"tags.#", "0"}, {"ports.#", "0"}, {"flags.%", "0"}});
  zorvane::StateResult emptied = r->Apply(updated.state, planned.diff, nullptr);
  ASSERT_TRUE(emptied.status.ok()) << emptied.status.message();
  // A zero count is not enough: the element keys themselves must be gone from the state.
  EXPECT_EQ(emptied.state->attributes.count("tags.0"), 0u);
  EXPECT_EQ(emptied.state->attributes.count("flags.on"), 0u);
}

}  // namespace
}  // namespace zv::schema
