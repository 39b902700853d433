// The protocol-5 server in process, over the small test provider.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/valueshim/unknown.h"
#include "helper/plugin/test_provider.h"
#include "helper/schema/schema_map.h"
#include "plugin/convert/path.h"

namespace zv::testing {
namespace {

using helper_plugin::GRPCProviderServer;
using nlohmann::json;

// Calls the provider server's request methods directly as C++ functions with a null context, so no
// transport takes part. Values begin as JSON, are shaped to a block, packed into requests and
// unpacked from responses with that same block. Plan and Apply form a chain: Apply forwards the
// planned state and private bytes of a plan response, and Created runs both from a null prior to
// give later steps a starting state. The test framework builds a new fixture for each test, so
// provider and server state does not carry over between tests.
class GRPCProviderTest : public ::testing::Test {
 protected:
  GRPCProviderTest()
      : provider_(TestProvider()),
        server_(provider_),
        thing_(provider_->ResourcesMap.at("test_thing")->CoreConfigSchema()),
        provider_block_(schema::CoreConfigSchema(provider_->Schema)) {}

  // The proposed value is sent as the configuration too, so a null proposal also means a null
  // configuration. A null prior asks for a create, a null proposal for a destroy, and two non-null
  // values for an update.
  zvplugin5::PlanResourceChange::Response Plan(const DynValue& prior, const DynValue& proposed,
                                               const std::string& prior_private = "") {
    zvplugin5::PlanResourceChange::Request req;
    req.set_type_name("test_thing");
    *req.mutable_prior_state() = Packed(prior, thing_);
    *req.mutable_proposed_new_state() = Packed(proposed, thing_);
    *req.mutable_config() = Packed(proposed, thing_);
    req.set_prior_private(prior_private);
    zvplugin5::PlanResourceChange::Response resp;
    server_.PlanResourceChange(nullptr, &req, &resp);
    return resp;
  }

  // The planned state and private bytes are copied from the plan as they came, unknown values
  // included, so a test can alter the plan response first to see how apply takes it.
  zvplugin5::ApplyResourceChange::Response Apply(const DynValue& prior,
                                                 const zvplugin5::PlanResourceChange::Response& plan) {
    zvplugin5::ApplyResourceChange::Request req;
    req.set_type_name("test_thing");
    *req.mutable_prior_state() = Packed(prior, thing_);
    *req.mutable_planned_state() = plan.planned_state();
    req.set_planned_private(plan.planned_private());
    zvplugin5::ApplyResourceChange::Response resp;
    server_.ApplyResourceChange(nullptr, &req, &resp);
    return resp;
  }

  // A created instance: its state, as the server returned it.
  DynValue Created(const json& config) {
    DynValue cfg = ValueOf(thing_, config);
    // A null of the configuration's own type stands for the missing prior state, which makes this
    // a create.
    auto plan = Plan(DynValue::Null(cfg.type()), cfg);
    // EXPECT is needed here: a fatal ASSERT expands to a plain return, which does not compile in a
    // function that returns a value.
    EXPECT_EQ(plan.diagnostics_size(), 0) << plan.DebugString();
    auto applied = Apply(DynValue::Null(cfg.type()), plan);
    EXPECT_EQ(applied.diagnostics_size(), 0) << applied.DebugString();
    return Unpacked(applied.new_state(), thing_);
  }

  // Members are initialised in the order declared here, not in the order of the constructor's
  // list. The provider must stay first, since the server and both blocks are built from it.
  std::shared_ptr<schema::Provider> provider_;
  GRPCProviderServer server_;
  configschema::BlockPtr thing_;
  configschema::BlockPtr provider_block_;
};

// Turns a path into short text that can be compared as a string: the steps name items, index 0,
// name x become ".items[0].x". String keys are quoted, so the key "0" and the index 0 stay
// distinct.
std::string Render(const zvplugin5::AttributePath& p) {
  std::string out;
  for (const auto& s : p.steps()) {
    if (s.has_attribute_name()) out += "." + s.attribute_name();
    if (s.has_element_key_int()) out += "[" + std::to_string(s.element_key_int()) + "]";
    if (s.has_element_key_string()) out += "[\"" + s.element_key_string() + "\"]";
  }
  return out;
}

// Sorting makes the comparison independent of the order in which the server reports paths.
// Expected lists must therefore be in byte order, as in ".id" before ".items[0].x", because 'd'
// sorts before 't'.
std::vector<std::string> Paths(const google::protobuf::RepeatedPtrField<zvplugin5::AttributePath>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(Render(p));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(GRPCProviderTest, GetSchemaPublishesVersionsAndTheServerSetsProtocolFiveMode) {
  EXPECT_TRUE(server_.provider()->Options.Proto5);
  // A provider that no server was built over is the control: it shows that the flag is off by
  // default and that building the server turned it on.
  auto unserved = std::make_shared<schema::Provider>();
  EXPECT_FALSE(unserved->Options.Proto5);
  zvplugin5::GetProviderSchema::Request req;
  zvplugin5::GetProviderSchema::Response resp;
  server_.GetSchema(nullptr, &req, &resp);
  EXPECT_EQ(resp.provider().version(), 0);
  // The published number is the resource's declared SchemaVersion. test_thing declares none and is
  // published as 0.
  EXPECT_EQ(resp.resource_schemas().at("test_versioned").version(), 2);
  EXPECT_EQ(resp.resource_schemas().at("test_thing").version(), 0);
  EXPECT_EQ(resp.data_source_schemas().size(), 1u);
  EXPECT_EQ(resp.diagnostics_size(), 0);
}

TEST_F(GRPCProviderTest, PrepareProviderConfigFillsDefaults) {
  zvplugin5::PrepareProviderConfig::Request req;
  *req.mutable_config() = Packed(ValueOf(provider_block_, json::object()), provider_block_);
  zvplugin5::PrepareProviderConfig::Response resp;
  server_.PrepareProviderConfig(nullptr, &req, &resp);
  // The empty configuration itself is accepted. The single entry is a warning about how a bool
  // default was read, and a prepared configuration is still returned with it.
  ASSERT_EQ(resp.diagnostics_size(), 1) << resp.DebugString();
  EXPECT_EQ(resp.diagnostics(0).severity(), zvplugin5::Diagnostic::WARNING);
  EXPECT_EQ(resp.diagnostics(0).summary(),
            "provider set empty string as default value for bool empty_flag");
  DynValue prepared = Unpacked(resp.prepared_config(), provider_block_);
  struct Case {
    const char* attr;
    DynValue want;
  } cases[] = {
      {"count", DynValue::NumberInt(5)},          // an integer default
      {"flag", DynValue::Bool(false)},            // the text "0" read as a bool
      {"empty_flag", DynValue::Bool(false)},      // the empty text, with the warning
      {"label", DynValue::Null(DynType::String())},  // no default: stays null
  };
  // Each attribute was absent from the request, so whatever is found here was filled in by the
  // server or left null.
  for (const Case& c : cases) {
    EXPECT_TRUE(prepared.GetAttr(c.attr).Equals(c.want))
        << c.attr << ": " << prepared.GetAttr(c.attr).DebugString();
  }
}

TEST_F(GRPCProviderTest, NullListElementsAreRefusedExceptByResourceValidation) {
  // The null sits at index 1, behind a good element, so a path that always named the first element
  // would be noticed.
  const DynValue tags = DynValue::List({DynValue::String("a"), DynValue::Null(DynType::String())});
  // Starts from the shaped empty object so that the attributes other than tags keep the types the
  // block gives them, then swaps in the list. Packing needs a value that fits the whole block.
  auto with_tags = [&](const configschema::BlockPtr& block) {
    DynValue v = ValueOf(block, json::object());
    std::map<std::string, DynValue> attrs = v.Entries();
    attrs["tags"] = tags;
    return Packed(DynValue::Object(attrs), block);
  };
  auto data_block = provider_->DataSourcesMap.at("test_data")->CoreConfigSchema();
  // Every request type has its own response class, so each case wraps one call and hands back just
  // the diagnostics, which the loop can then check alike.
  struct Case {
    const char* call;
    std::function<google::protobuf::RepeatedPtrField<zvplugin5::Diagnostic>()> run;
  } cases[] = {
      {"PrepareProviderConfig",
       [&] {
         zvplugin5::PrepareProviderConfig::Request req;
         *req.mutable_config() = with_tags(provider_block_);
         zvplugin5::PrepareProviderConfig::Response resp;
         server_.PrepareProviderConfig(nullptr, &req, &resp);
         // A refusal must leave the prepared configuration unset, so that the caller cannot go on
         // with a half-checked value.
         EXPECT_FALSE(resp.has_prepared_config());
         return resp.diagnostics();
       }},
      {"Configure",
       [&] {
         zvplugin5::Configure::Request req;
         *req.mutable_config() = with_tags(provider_block_);
         zvplugin5::Configure::Response resp;
         server_.Configure(nullptr, &req, &resp);
         return resp.diagnostics();
       }},
      {"ValidateDataSourceConfig",
       [&] {
         zvplugin5::ValidateDataSourceConfig::Request req;
         req.set_type_name("test_data");
         *req.mutable_config() = with_tags(data_block);
         zvplugin5::ValidateDataSourceConfig::Response resp;
         server_.ValidateDataSourceConfig(nullptr, &req, &resp);
         return resp.diagnostics();
       }},
      {"ReadDataSource",
       [&] {
         zvplugin5::ReadDataSource::Request req;
         req.set_type_name("test_data");
         *req.mutable_config() = with_tags(data_block);
         zvplugin5::ReadDataSource::Response resp;
         server_.ReadDataSource(nullptr, &req, &resp);
         // As with preparing, a refused read returns no state next to its error.
         EXPECT_FALSE(resp.has_state());
         return resp.diagnostics();
       }},
  };
  for (const Case& c : cases) {
    auto diags = c.run();
    // Preparing also warns about the provider's empty bool default first.
    if (diags.size() == 2 && diags[0].severity() == zvplugin5::Diagnostic::WARNING) {
      // Only a leading warning is dropped. Two errors in a row are left as they are and fail the
      // size check below, so a null reported twice is still caught.
      diags.DeleteSubrange(0, 1);
    }
    ASSERT_EQ(diags.size(), 1) << c.call;
    EXPECT_EQ(diags[0].summary(), "Null value found in list") << c.call;
    EXPECT_EQ(diags[0].detail(), "Null values are not allowed for this attribute value.");
    EXPECT_EQ(Render(diags[0].attribute()), ".tags[1]") << c.call;
  }
  // Resource validation is the exception: it gets the same list, but must not report the null.
  zvplugin5::ValidateResourceTypeConfig::Request req;
  req.set_type_name("test_thing");
  // The name is given because test_thing requires it.
  DynValue v = ValueOf(thing_, {{"name", "n"}});
  std::map<std::string, DynValue> attrs = v.Entries();
  attrs["tags"] = tags;
  *req.mutable_config() = Packed(DynValue::Object(attrs), thing_);
  zvplugin5::ValidateResourceTypeConfig::Response resp;
  server_.ValidateResourceTypeConfig(nullptr, &req, &resp);
  // Only the absence of this one summary is checked. Other diagnostics would not fail the test.
  for (const auto& d : resp.diagnostics()) EXPECT_NE(d.summary(), "Null value found in list");
}

TEST_F(GRPCProviderTest, CreatePlanMarksIdUnknownAndCarriesNewExtra) {
  // The upper-case text differs from what the StateFunc makes of it, so the two forms can be told
  // apart in the plan and in the private data.
  DynValue cfg = ValueOf(thing_, {{"name", "n"}, {"upper", "ABC"}});
  auto plan = Plan(DynValue::Null(cfg.type()), cfg);
  ASSERT_EQ(plan.diagnostics_size(), 0) << plan.DebugString();
  EXPECT_TRUE(plan.legacy_type_system());
  DynValue planned = Unpacked(plan.planned_state(), thing_);
  // Neither value can be known before the create has run, so the plan has to mark both unknown
  // instead of leaving them null.
  EXPECT_FALSE(planned.GetAttr("id").IsKnown());
  EXPECT_FALSE(planned.GetAttr("computed_attr").IsKnown());
  // The plan already shows the StateFunc's result: "ABC" is lowered to "abc".
  EXPECT_EQ(planned.GetAttr("upper").AsString(), "abc");
  // The forced-new name is new too, so it is among the replacement paths.
  EXPECT_EQ(Paths(plan.requires_replace()), (std::vector<std::string>{".id", ".name"}));
  json priv = json::parse(plan.planned_private());
  // The planned value no longer holds the configured text, so the plan's private JSON carries
  // "ABC" under the attribute's name for apply to pick up.
  EXPECT_EQ(priv.at("_new_extra_shim"), json({{"upper", "ABC"}})) << priv.dump();

  // Apply hands the NewExtra back: the state keeps the StateFunc's form.
  auto applied = Apply(DynValue::Null(cfg.type()), plan);
  ASSERT_EQ(applied.diagnostics_size(), 0) << applied.DebugString();
  DynValue state = Unpacked(applied.new_state(), thing_);
  // The unknown id of the plan is now settled: the Create hook sets it to the name.
  EXPECT_EQ(state.GetAttr("id").AsString(), "n");
  EXPECT_EQ(state.GetAttr("upper").AsString(), "abc");
  EXPECT_TRUE(applied.legacy_type_system());
  EXPECT_FALSE(applied.private_().empty());
}

// Sets have no order to rely on, so the numbers are sorted before comparison. A number that does
// not fit 64 bits becomes -1, which no expected list contains, so it shows up as a mismatch.
std::vector<int64_t> Ints(const DynValue& set) {
  std::vector<int64_t> out;
  for (const DynValue& e : set.Elements()) out.push_back(e.AsNumber().ToInt64().value_or(-1));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(GRPCProviderTest, SetWithABareElementTypePlansAndApplies) {
  // The ports are given in descending order while the expected list is ascending, which works
  // because Ints sorts what it reads.
  DynValue state = Created({{"name", "n"}, {"ports", json::array({443, 80})}});
  EXPECT_EQ(Ints(state.GetAttr("ports")), (std::vector<int64_t>{80, 443}));

  // One port stays, one goes and one is new: {80, 443} becomes {80, 8080}. A plan that merged old
  // and new would give three elements.
  DynValue cfg = ValueOf(thing_, {{"name", "n"}, {"ports", json::array({80, 8080})}});
  auto plan = Plan(state, cfg);
  ASSERT_EQ(plan.diagnostics_size(), 0) << plan.DebugString();
  // The ports attribute does not force a new resource, so the change is an update in place.
  EXPECT_EQ(plan.requires_replace_size(), 0);
  EXPECT_EQ(Ints(Unpacked(plan.planned_state(), thing_).GetAttr("ports")),
            (std::vector<int64_t>{80, 8080}));
  auto applied = Apply(state, plan);
  ASSERT_EQ(applied.diagnostics_size(), 0) << applied.DebugString();
  EXPECT_EQ(Ints(Unpacked(applied.new_state(), thing_).GetAttr("ports")),
            (std::vector<int64_t>{80, 8080}));
}

// Comparing encoded bytes is stricter than comparing values: a plan that decoded and rebuilt the
// state would have to reproduce the same encoding to pass.
TEST_F(GRPCProviderTest, PlansThatReturnTheRequestBytes) {
  DynValue state = Created({{"name", "n"}, {"tags", json::array({"a"})}});
  // Destroy: the proposed null comes back byte for byte.
  auto destroy = Plan(state, DynValue::Null(state.type()));
  EXPECT_EQ(destroy.planned_state().msgpack(), Packed(DynValue::Null(state.type()), thing_).msgpack());
  // A destroy plan carries nothing for apply to use besides the null itself.
  EXPECT_TRUE(destroy.planned_private().empty());
  EXPECT_EQ(destroy.requires_replace_size(), 0);
  // No change: the prior state's bytes, no private data, no replacement.
  auto same = Plan(state, state);
  ASSERT_EQ(same.diagnostics_size(), 0) << same.DebugString();
  EXPECT_EQ(same.planned_state().msgpack(), Packed(state, thing_).msgpack());
  EXPECT_TRUE(same.planned_private().empty());
  EXPECT_EQ(same.requires_replace_size(), 0);
}

// A forced-new attribute nested in a block must be reported with a path the protocol can express.
// A list element can be named by its index, a set element cannot, so the path for members ends at
// the set.
TEST_F(GRPCProviderTest, RequiresReplaceThroughListAndSetBlocks) {
  const json base = {{"name", "n"},
                     {"items", json::array({{{"x", "1"}}})},
                     {"members", json::array({{{"x", "1"}}})}};
  DynValue state = Created(base);
  struct Case {
    const char* what;
    json change;
    std::vector<std::string> want;
  } cases[] = {
      {"list block element", {{"items", json::array({{{"x", "2"}}})}}, {".id", ".items[0].x"}},
      {"set block element", {{"members", json::array({{{"x", "2"}}})}}, {".id", ".members"}},
      {"forced-new attribute", {{"name", "m"}}, {".id", ".name"}},
  };
  for (const Case& c : cases) {
    // The update replaces whole top-level keys: a new items array takes the place of the old one,
    // while name and members keep their base values. Each case thus changes exactly one thing.
    json config = base;
    config.update(c.change);
    auto plan = Plan(state, ValueOf(thing_, config));
    ASSERT_EQ(plan.diagnostics_size(), 0) << c.what << plan.DebugString();
    // Each expected list also holds ".id", since replacing the object changes its id as well.
    EXPECT_EQ(Paths(plan.requires_replace()), c.want) << c.what;
  }
}

TEST_F(GRPCProviderTest, ApplyDestroyAndFailingCreate) {
  DynValue state = Created({{"name", "n"}});
  // The destroy plan is put together by hand: a null planned state is all that apply needs to take
  // the delete path.
  zvplugin5::PlanResourceChange::Response destroy_plan;
  *destroy_plan.mutable_planned_state() = Packed(DynValue::Null(state.type()), thing_);
  auto destroyed = Apply(state, destroy_plan);
  EXPECT_EQ(destroyed.diagnostics_size(), 0);
  // 0xc0 is the msgpack encoding of nil, so the new state must be exactly that one byte.
  EXPECT_EQ(destroyed.new_state().msgpack(), std::string("\xc0", 1));
  EXPECT_TRUE(destroyed.private_().empty());
  // The flag is set on the create answers checked in this test, but not on a destroy.
  EXPECT_FALSE(destroyed.legacy_type_system());

  // A destroy that fails leaves the prior state in place: the object may
  // well still exist.
  DynValue stuck = Created({{"name", "stuck"}, {"fail_delete", true}});
  // The plan holds nothing but a null of the shared type, so the one built for the first instance
  // serves this one too.
  auto refused = Apply(stuck, destroy_plan);
  ASSERT_EQ(refused.diagnostics_size(), 1);
  EXPECT_EQ(refused.diagnostics(0).summary(), "delete refused");
  // The state must come back with the same bytes, otherwise the host would forget or alter an
  // object that was not deleted.
  EXPECT_EQ(refused.new_state().msgpack(), Packed(stuck, thing_).msgpack());

  // The Create hook sets the id before it fails, which imitates an object that was made but not
  // finished.
  DynValue cfg = ValueOf(thing_, {{"name", "half"}, {"fail", true}});
  auto plan = Plan(DynValue::Null(cfg.type()), cfg);
  auto failed = Apply(DynValue::Null(cfg.type()), plan);
  ASSERT_EQ(failed.diagnostics_size(), 1);
  EXPECT_EQ(failed.diagnostics(0).summary(), "create failed half-way");
  DynValue partial = Unpacked(failed.new_state(), thing_);
  // The error and a usable state must arrive together. With a null state the host would lose track
  // of the object made so far. This is fatal because the next line reads an attribute.
  ASSERT_FALSE(partial.IsNull());
  EXPECT_EQ(partial.GetAttr("id").AsString(), "half");
  EXPECT_TRUE(failed.legacy_type_system());
  EXPECT_FALSE(failed.private_().empty());
}

TEST_F(GRPCProviderTest, UpgradeResourceState) {
  // A stored state arrives either as JSON text or as a flat string map. The helper fills both
  // fields, and each call below gives content to at most one of them.
  auto upgrade = [&](const std::string& type, int64_t version, const std::string& json_state,
                     std::map<std::string, std::string> flat) {
    zvplugin5::UpgradeResourceState::Request req;
    req.set_type_name(type);
    req.set_version(version);
    req.mutable_raw_state()->set_json(json_state);
    req.mutable_raw_state()->mutable_flatmap()->insert(flat.begin(), flat.end());
    zvplugin5::UpgradeResourceState::Response resp;
    server_.UpgradeResourceState(nullptr, &req, &resp);
    return resp;
  };
  // With neither form present there is nothing to upgrade, and the answer is no state and no
  // error.
  auto empty = upgrade("test_thing", 0, "", {});
  EXPECT_FALSE(empty.has_upgraded_state());
  EXPECT_EQ(empty.diagnostics_size(), 0);

  // A JSON state with an attribute the schema dropped and one it lacks.
  auto from_json = upgrade("test_thing", 0, R"({"id":"n","name":"n","retired":1})", {});
  ASSERT_EQ(from_json.diagnostics_size(), 0) << from_json.DebugString();
  DynValue v = Unpacked(from_json.upgraded_state(), thing_);
  EXPECT_EQ(v.GetAttr("name").AsString(), "n");
  // The schema has upper but the stored JSON does not, so it is filled with null. The extra key
  // "retired" raised no diagnostic above.
  EXPECT_TRUE(v.GetAttr("upper").IsNull());

  // A flat state of the current version; set elements keyed by hash codes.
  auto from_flat = upgrade("test_thing", 0, "",
                           {{"id", "n"}, {"name", "n"}, {"members.#", "2"},
                            {"members.1234.x", "a"}, {"members.99.x", "b"},
                            {"tags.#", "1"}, {"tags.0", "t"}});
  ASSERT_EQ(from_flat.diagnostics_size(), 0) << from_flat.DebugString();
  v = Unpacked(from_flat.upgraded_state(), thing_);
  // Flat keys only hold text, so the set type must come from the schema. The count under
  // "members.#" is 2, and both keyed elements, x = "a" and x = "b", must survive.
  EXPECT_TRUE(v.GetAttr("members").type().IsSet());
  EXPECT_EQ(v.GetAttr("members").Length(), 2u);
  EXPECT_EQ(v.GetAttr("tags").Index(0).AsString(), "t");

  // The stored version 0 is behind the declared version 2 and the resource has no migration
  // function. The states above were at test_thing's own version 0 and needed none.
  auto unmigrated = upgrade("test_versioned", 0, "", {{"id", "x"}, {"name", "x"}});
  ASSERT_EQ(unmigrated.diagnostics_size(), 1);
  EXPECT_EQ(unmigrated.diagnostics(0).summary(),
            "cannot upgrade state, missing MigrateState function");
}

TEST_F(GRPCProviderTest, ReadOfAVanishedObjectGivesNullState) {
  // The create succeeds even with gone set, since only the Read hook looks at that attribute.
  DynValue state = Created({{"name", "n"}, {"gone", true}});
  zvplugin5::ReadResource::Request req;
  req.set_type_name("test_thing");
  *req.mutable_current_state() = Packed(state, thing_);
  zvplugin5::ReadResource::Response resp;
  server_.ReadResource(nullptr, &req, &resp);
  EXPECT_EQ(resp.diagnostics_size(), 0);
  // A vanished object is not an error: the answer is msgpack nil with no diagnostics, which tells
  // the host to drop it from its state.
  EXPECT_EQ(resp.new_state().msgpack(), std::string("\xc0", 1));
}

// What the host never sends still gets an answer, never a crash.
TEST_F(GRPCProviderTest, MalformedRequestsAnswerWithAnError) {
  DynValue cfg = ValueOf(thing_, {{"name", "n"}});
  // Each case sends one bad request and returns its diagnostics. The last field is a fragment that
  // the error summary must contain.
  struct Case {
    const char* what;
    std::function<google::protobuf::RepeatedPtrField<zvplugin5::Diagnostic>()> run;
    const char* want;
  } cases[] = {
      {"unknown type",
       [&] {
         zvplugin5::ReadResource::Request req;
         req.set_type_name("no_such");
         zvplugin5::ReadResource::Response resp;
         server_.ReadResource(nullptr, &req, &resp);
         return resp.diagnostics();
       },
       "unknown resource type \"no_such\""},
      {"absent value",
       [&] {
         zvplugin5::PlanResourceChange::Request req;
         req.set_type_name("test_thing");
         zvplugin5::PlanResourceChange::Response resp;
         server_.PlanResourceChange(nullptr, &req, &resp);
         // The flag is expected even on an answer that carries only an error, so it must be set
         // before the request is decoded.
         EXPECT_TRUE(resp.legacy_type_system());
         return resp.diagnostics();
       },
       "missing prior_state"},
      {"malformed prior_private",
       [&] { return Plan(cfg, cfg, "{not json").diagnostics(); },
       "invalid prior_private"},
      {"wholly unknown configuration",
       [&] {
         zvplugin5::ValidateResourceTypeConfig::Request req;
         req.set_type_name("test_thing");
         *req.mutable_config() = Packed(DynValue::Unknown(cfg.type()), thing_);
         zvplugin5::ValidateResourceTypeConfig::Response resp;
         server_.ValidateResourceTypeConfig(nullptr, &req, &resp);
         return resp.diagnostics();
       },
       "the configuration is wholly unknown"},
      {"new-extra data that is no object",
       [&] {
         // Starts from a real plan and spoils only the private data. The text is valid JSON and
         // has the right key, but a string where an object belongs, so the check behind the JSON
         // parser is what gets tested.
         auto plan = Plan(DynValue::Null(cfg.type()), cfg);
         plan.set_planned_private(R"({"_new_extra_shim":"x"})");
         return Apply(DynValue::Null(cfg.type()), plan).diagnostics();
       },
       "_new_extra_shim is not an object"},
      {"garbage value",
       [&] {
         zvplugin5::Configure::Request req;
         // 0xc1 is the one lead byte that msgpack leaves unused, so decoding fails at the first
         // byte.
         req.mutable_config()->set_msgpack("\xc1");
         zvplugin5::Configure::Response resp;
         server_.Configure(nullptr, &req, &resp);
         return resp.diagnostics();
       },
       ""},
  };
  for (const Case& c : cases) {
    auto diags = c.run();
    // Exactly one error per request: processing must end at the first fault instead of piling up
    // follow-on errors.
    ASSERT_EQ(diags.size(), 1) << c.what;
    EXPECT_EQ(diags[0].severity(), zvplugin5::Diagnostic::ERROR) << c.what;
    EXPECT_NE(diags[0].summary().find(c.want), std::string::npos)
        << c.what << ": " << diags[0].summary();
  }
}

TEST_F(GRPCProviderTest, StopSucceedsQuietly) {
  zvplugin5::Stop::Request req;
  zvplugin5::Stop::Response resp;
  server_.Stop(nullptr, &req, &resp);
  EXPECT_TRUE(resp.error().empty());
  // The fixture's own pointer is asked, which shows that the stop reached the shared provider and
  // not just the server object.
  EXPECT_TRUE(provider_->Stopped());
}

}  // namespace
}  // namespace zv::testing
