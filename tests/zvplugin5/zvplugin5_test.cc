/*
 * Pins the wire contract of the zvplugin5 protocol from two sides. The schema tests read the
 * descriptors compiled into the binary and compare names, numbers, method signatures and
 * enumeration values with tables written out by hand, so an edit to the protocol definition that
 * would break peers fails here. The message tests fill in generated messages, pass them through
 * RoundTrip and compare the result, and in two cases also check the exact bytes. The tests share
 * no state of their own and can run in any order.
 */
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include "zvplugin5/zvplugin5.grpc.pb.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zvplugin5 {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::util::MessageDifferencer;

// Serialises the message and parses the bytes into a fresh one, so nothing carries over except
// what was on the wire. A failed parse is recorded without stopping the caller, since a fatal
// assertion cannot be used in a function that returns a value.
template <typename M>
M RoundTrip(const M& m) {
  M out;
  EXPECT_TRUE(out.ParseFromString(m.SerializeAsString()));
  return out;
}

// Field names and numbers in declaration order, as peers number them.
TEST(ProtocolSchemaTest, FieldNumbers) {
  // Names are relative to the package, with a dot for a message nested in another. The second
  // string is matched exactly, including case, as with Error in Stop.Response.
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"DynamicValue", "msgpack=1 json=2"},
      {"Diagnostic", "severity=1 summary=2 detail=3 attribute=4"},
      {"AttributePath", "steps=1"},
      {"AttributePath.Step", "attribute_name=1 element_key_string=2 element_key_int=3"},
      {"RawState", "json=1 flatmap=2"},
      {"Schema", "version=1 block=2"},
      {"Schema.Block", "version=1 attributes=2 block_types=3"},
      {"Schema.Attribute",
       "name=1 type=2 description=3 required=4 optional=5 computed=6 sensitive=7"},
      {"Schema.NestedBlock", "type_name=1 block=2 nesting=3 min_items=4 max_items=5"},
      {"GetProviderSchema.Request", ""},
      {"GetProviderSchema.Response",
       "provider=1 resource_schemas=2 data_source_schemas=3 diagnostics=4"},
      {"PrepareProviderConfig.Request", "config=1"},
      {"PrepareProviderConfig.Response", "prepared_config=1 diagnostics=2"},
      {"UpgradeResourceState.Request", "type_name=1 version=2 raw_state=3"},
      {"UpgradeResourceState.Response", "upgraded_state=1 diagnostics=2"},
      {"ValidateResourceTypeConfig.Request", "type_name=1 config=2"},
      {"ValidateResourceTypeConfig.Response", "diagnostics=1"},
      {"ValidateDataSourceConfig.Request", "type_name=1 config=2"},
      {"ValidateDataSourceConfig.Response", "diagnostics=1"},
      {"Configure.Request", "zorvane_version=1 config=2"},
      {"Configure.Response", "diagnostics=1"},
      {"ReadResource.Request", "type_name=1 current_state=2"},
      {"ReadResource.Response", "new_state=1 diagnostics=2"},
      {"PlanResourceChange.Request",
       "type_name=1 prior_state=2 proposed_new_state=3 config=4 prior_private=5"},
      {"PlanResourceChange.Response",
       "planned_state=1 requires_replace=2 planned_private=3 diagnostics=4 legacy_type_system=5"},
      {"ApplyResourceChange.Request",
       "type_name=1 prior_state=2 planned_state=3 config=4 planned_private=5"},
      {"ApplyResourceChange.Response", "new_state=1 private=2 diagnostics=3 legacy_type_system=4"},
      {"ImportResourceState.Request", "type_name=1 id=2"},
      {"ImportResourceState.ImportedResource", "type_name=1 state=2 private=3"},
      {"ImportResourceState.Response", "imported_resources=1 diagnostics=2"},
      {"ReadDataSource.Request", "type_name=1 config=2"},
      {"ReadDataSource.Response", "state=1 diagnostics=2"},
      {"Stop.Request", ""},
      {"Stop.Response", "Error=1"},
      {"GetProvisionerSchema.Request", ""},
      {"GetProvisionerSchema.Response", "provisioner=1 diagnostics=2"},
      {"ValidateProvisionerConfig.Request", "config=1"},
      {"ValidateProvisionerConfig.Response", "diagnostics=1"},
      {"ProvisionResource.Request", "config=1 connection=2"},
      {"ProvisionResource.Response", "output=1 diagnostics=2"},
  };
  // The generated pool holds the descriptors of the protocol code linked into this test, so the
  // checks need no .proto file at run time.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& [name, want] : messages) {
    const auto* d = pool->FindMessageTypeByName("zvplugin5." + name);
    // Fatal, because the lines below dereference the descriptor.
    ASSERT_NE(d, nullptr) << name;
    std::string got;
    // The index follows declaration order, not field number, so swapping two fields in the
    // definition fails even if both keep their numbers. Members of a oneof are counted too, which
    // is why AttributePath.Step lists three.
    for (int i = 0; i < d->field_count(); ++i) {
      if (!got.empty()) got += " ";
      got += d->field(i)->name() + "=" + std::to_string(d->field(i)->number());
    }
    EXPECT_EQ(got, want) << name;
    // The wrappers named after methods carry no fields of their own.
    if (name.find('.') != std::string::npos && name.rfind("Schema", 0) != 0 &&
        name.rfind("AttributePath", 0) != 0) {
      // The prefix tests match only at the start of the name: Schema.Block is skipped because
      // Schema has fields itself, while GetProviderSchema.Request is still checked. The dot in the
      // name means there is an outer message, so containing_type() is not null.
      EXPECT_EQ(d->containing_type()->field_count(), 0) << name;
    }
  }
  // Names and numbers would look the same if the keys were moved out of the oneof, so the grouping
  // is checked separately. The loop above has already established that this message exists.
  const auto* step = pool->FindMessageTypeByName("zvplugin5.AttributePath.Step");
  ASSERT_EQ(step->oneof_decl_count(), 1);
  EXPECT_EQ(step->oneof_decl(0)->name(), "selector");
  EXPECT_EQ(step->oneof_decl(0)->field_count(), 3);
}

// Checks both directions: each row must exist in the schema with the right types and streaming,
// and each service must have no methods beyond its rows.
TEST(ProtocolSchemaTest, Services) {
  // The request member names the wrapper message, which can differ from the method: GetSchema uses
  // GetProviderSchema in one service and GetProvisionerSchema in the other.
  struct Method {
    const char* service;
    const char* name;
    const char* request;
    bool server_streaming;
  };
  const std::vector<Method> methods = {
      {"Provider", "GetSchema", "GetProviderSchema", false},
      {"Provider", "PrepareProviderConfig", "PrepareProviderConfig", false},
      {"Provider", "ValidateResourceTypeConfig", "ValidateResourceTypeConfig", false},
      {"Provider", "ValidateDataSourceConfig", "ValidateDataSourceConfig", false},
      {"Provider", "UpgradeResourceState", "UpgradeResourceState", false},
      {"Provider", "Configure", "Configure", false},
      {"Provider", "ReadResource", "ReadResource", false},
      {"Provider", "PlanResourceChange", "PlanResourceChange", false},
      {"Provider", "ApplyResourceChange", "ApplyResourceChange", false},
      {"Provider", "ImportResourceState", "ImportResourceState", false},
      {"Provider", "ReadDataSource", "ReadDataSource", false},
      {"Provider", "Stop", "Stop", false},
      {"Provisioner", "GetSchema", "GetProvisionerSchema", false},
      {"Provisioner", "ValidateProvisionerConfig", "ValidateProvisionerConfig", false},
      {"Provisioner", "ProvisionResource", "ProvisionResource", true},
      {"Provisioner", "Stop", "Stop", false},
  };
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // Rows seen per service, keyed by full name; the table above gives 12 for Provider and 4 for
  // Provisioner.
  std::map<std::string, int> counts;
  for (const Method& m : methods) {
    const std::string service = std::string("zvplugin5.") + m.service;
    const auto* s = pool->FindServiceByName(service);
    ASSERT_NE(s, nullptr) << service;
    const auto* method = s->FindMethodByName(m.name);
    ASSERT_NE(method, nullptr) << m.name;
    const std::string wrapper = std::string("zvplugin5.") + m.request;
    EXPECT_EQ(method->input_type()->full_name(), wrapper + ".Request");
    EXPECT_EQ(method->output_type()->full_name(), wrapper + ".Response");
    EXPECT_FALSE(method->client_streaming());
    EXPECT_EQ(method->server_streaming(), m.server_streaming) << m.name;
    ++counts[service];
  }
  // Catches a method added to the schema but not to the table, which the loop alone would never
  // visit.
  EXPECT_EQ(pool->FindServiceByName("zvplugin5.Provider")->method_count(),
            counts["zvplugin5.Provider"]);
  EXPECT_EQ(pool->FindServiceByName("zvplugin5.Provisioner")->method_count(),
            counts["zvplugin5.Provisioner"]);
  // gRPC builds call paths from this name, as in /zvplugin5.Provider/GetSchema, so a different
  // package or service name would make calls fail to match.
  EXPECT_EQ(std::string(Provider::service_full_name()), "zvplugin5.Provider");
  // Peers know the file by its bare name.
  const auto* file = pool->FindFileByName("zvplugin5.proto");
  // The pool looks files up by the path they were compiled under, so a directory prefix there
  // would make this lookup return null.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "zvplugin5");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
}

// Only the number of an enumerator travels on the wire, so renumbering breaks peers while the code
// still compiles. In proto3 an unset enumeration field reads as 0, so a severity or nesting nobody
// filled in comes out as INVALID.
TEST(ProtocolSchemaTest, EnumerationNumbers) {
  EXPECT_EQ(Diagnostic::INVALID, 0);
  EXPECT_EQ(Diagnostic::ERROR, 1);
  EXPECT_EQ(Diagnostic::WARNING, 2);
  EXPECT_EQ(Schema::NestedBlock::INVALID, 0);
  EXPECT_EQ(Schema::NestedBlock::SINGLE, 1);
  EXPECT_EQ(Schema::NestedBlock::LIST, 2);
  EXPECT_EQ(Schema::NestedBlock::SET, 3);
  EXPECT_EQ(Schema::NestedBlock::MAP, 4);
  EXPECT_EQ(Schema::NestedBlock::GROUP, 5);
}

// With no field set the message takes zero bytes. The field is declared as Error, but the
// generated accessors are lower case.
TEST(ProtocolMessagesTest, StopResponseWithoutErrorIsEmptyOnTheWire) {
  Stop::Response none;
  EXPECT_EQ(none.SerializeAsString(), "");
  Stop::Response failed;
  failed.set_error("boom");
  EXPECT_EQ(RoundTrip(failed).error(), "boom");
}

// A oneof records which member was set, so a key of 0 is written out, unlike a plain proto3
// integer, which is dropped at zero. Without that, a path to element 0 would arrive with no
// selector.
TEST(ProtocolMessagesTest, ZeroIntegerKeyKeepsItsSelector) {
  AttributePath path;
  path.add_steps()->set_element_key_int(0);
  // steps (1, length-delimited) holding element_key_int (3, varint) = 0.
  EXPECT_EQ(path.SerializeAsString(), std::string("\x0a\x02\x18\x00", 4));
  const AttributePath back = RoundTrip(path);
  ASSERT_EQ(back.steps_size(), 1);
  EXPECT_EQ(back.steps(0).selector_case(), AttributePath::Step::kElementKeyInt);
}

// Fills nested messages, maps, repeated fields and binary data, since each is encoded differently.
// Messages are compared field by field and not as bytes, because the serialised order of map
// entries is not fixed.
TEST(ProtocolMessagesTest, RoundTrips) {
  GetProviderSchema::Response schema;
  Schema::Attribute* attr = schema.mutable_provider()->mutable_block()->add_attributes();
  attr->set_name("url");
  attr->set_type("\"string\"");
  attr->set_required(true);
  // Indexing the map inserts the entry, and the reference then edits it in place inside the
  // response.
  Schema& db = (*schema.mutable_resource_schemas())["influxdb_database"];
  db.set_version(1);
  Schema::NestedBlock* rp = db.mutable_block()->add_block_types();
  rp->set_type_name("retention_policies");
  rp->set_nesting(Schema::NestedBlock::SET);
  rp->set_max_items(3);
  Diagnostic* d = schema.add_diagnostics();
  d->set_severity(Diagnostic::WARNING);
  d->mutable_attribute()->add_steps()->set_attribute_name("url");
  const GetProviderSchema::Response schema_back = RoundTrip(schema);
  EXPECT_TRUE(MessageDifferencer::Equals(schema, schema_back));
  EXPECT_TRUE(schema_back.data_source_schemas().empty());

  PlanResourceChange::Response plan;
  // The length is explicit because the data ends in two zero bytes; built from the bare literal,
  // the string would stop after five of the seven.
  plan.mutable_planned_state()->set_msgpack(std::string("\x81\xa2id\xd4\x00\x00", 7));
  plan.add_requires_replace()->add_steps()->set_attribute_name("name");
  plan.set_planned_private("{\"schema_version\":\"1\"}");
  plan.set_legacy_type_system(true);
  EXPECT_TRUE(MessageDifferencer::Equals(plan, RoundTrip(plan)));

  UpgradeResourceState::Request upgrade;
  upgrade.set_type_name("influxdb_user");
  upgrade.set_version(0);
  (*upgrade.mutable_raw_state()->mutable_flatmap())["id"] = "u";
  (*upgrade.mutable_raw_state()->mutable_flatmap())["grant.#"] = "0";
  // The flatmap keys are ordinary strings, so the dot and # in "grant.#" must come back unchanged.
  const UpgradeResourceState::Request upgrade_back = RoundTrip(upgrade);
  EXPECT_TRUE(MessageDifferencer::Equals(upgrade, upgrade_back));
  EXPECT_EQ(upgrade_back.raw_state().flatmap().at("grant.#"), "0");
}

}  // namespace
}  // namespace zvplugin5
