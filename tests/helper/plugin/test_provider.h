// A small schema-level provider for in-process tests of the protocol-5
// server (its declarations pass the provider's internal validation): a
// resource with a forced-new name, a StateFunc, list and set
// blocks, a set of ints declared by a bare element type, hooks that can be told to fail or to report the object gone; a
// resource with a newer schema version and no migration; a data source.
#ifndef ZV_TESTS_HELPER_PLUGIN_TEST_PROVIDER_H_
#define ZV_TESTS_HELPER_PLUGIN_TEST_PROVIDER_H_

#include <cctype>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "configschema/coerce_value.h"
#include "configschema/implied_type.h"
#include "dyn/msgpack.h"
#include "helper/plugin/grpc_provider.h"
#include "helper/schema/provider.h"
#include "helper/schema/resource_data.h"
#include "zvhost/host_files.h"

namespace zv::testing {

using schema::MakeSchema;

// Builds a provider in memory and moves values between JSON, typed values and packed messages.
// ValueOf shapes JSON to a block, Packed encodes a value against the block's implied type, and
// Unpacked decodes with that type, so a round trip needs the same block at both ends. The resource
// hooks are steered by the configuration itself: fail, gone and fail_delete select an outcome in
// Create, Read and Delete. The hooks keep nothing outside the resource data they are given, so
// results depend on the attributes alone.
inline std::shared_ptr<const schema::Resource> Element() {
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"x",
           MakeSchema({.Type = schema::ValueType::kString, .Optional = true, .ForceNew = true})}}});
}

// Used as an element, a plain schema makes a list of strings, whereas the resource from Element
// makes a list or set of nested blocks.
inline std::shared_ptr<const schema::Schema> Text() {
  return MakeSchema({.Type = schema::ValueType::kString});
}

// Each call returns a new provider. Callers need that because it is mutable: building a server
// over it switches its protocol mode, and a stop request marks it stopped. The resources in its
// maps are const and do not change.
inline std::shared_ptr<schema::Provider> TestProvider() {
  auto p = std::make_shared<schema::Provider>();
  p->Schema = {
      {"count", MakeSchema({.Type = schema::ValueType::kInt, .Optional = true, .Default = FlatValue::Int(5)})},
      {"flag", MakeSchema({.Type = schema::ValueType::kBool,
                           .Optional = true,
                           .DefaultFunc = [] { return Result<FlatValue>(FlatValue::String("0")); }})},
      {"empty_flag",
       MakeSchema({.Type = schema::ValueType::kBool, .Optional = true, .Default = FlatValue::String("")})},
      {"label", MakeSchema({.Type = schema::ValueType::kString, .Optional = true})},
      {"tags", MakeSchema({.Type = schema::ValueType::kList, .Optional = true, .Elem = Text()})},
  };
  // The names must follow the order in which the fields are declared, as designated initialisers
  // require in C++. Fields not named keep their defaults, among them the schema version.
  p->ResourcesMap["test_thing"] = std::make_shared<const schema::Resource>(schema::Resource{
      .Schema =
          {
              {"name",
               MakeSchema(
                   {.Type = schema::ValueType::kString, .Required = true, .ForceNew = true})},
              {"upper", MakeSchema({.Type = schema::ValueType::kString,
                                    .Optional = true,
                                    .StateFunc = [](const FlatValue& v) {
                                      // The type is checked first, so a value that is not a string
                                      // yields empty text instead of being read as one.
                                      std::string s = v.IsString() ? v.AsString() : "";
                                      for (char& c : s) c = static_cast<char>(std::tolower(c));
                                      return s;
                                    }})},
              {"computed_attr", MakeSchema({.Type = schema::ValueType::kString, .Computed = true})},
              {"items", MakeSchema({.Type = schema::ValueType::kList, .Optional = true, .Elem = Element()})},
              {"members", MakeSchema({.Type = schema::ValueType::kSet, .Optional = true, .Elem = Element()})},
              {"tags", MakeSchema({.Type = schema::ValueType::kList, .Optional = true, .Elem = Text()})},
              // Elem as a bare ValueType: shorthand for an element schema.
              {"ports", MakeSchema({.Type = schema::ValueType::kSet,
                                    .Optional = true,
                                    .Elem = schema::ValueType::kInt})},
              {"fail", MakeSchema({.Type = schema::ValueType::kBool, .Optional = true})},
              {"gone", MakeSchema({.Type = schema::ValueType::kBool, .Optional = true})},
              {"fail_delete", MakeSchema({.Type = schema::ValueType::kBool, .Optional = true})},
          },
      .Create =
          [](schema::ResourceData* d, const schema::Meta&) {
            // The id must be set before the failure check. A create that fails then still has an
            // id, and the server can return a partial state: the name "half" with fail set gives
            // an error and the id "half".
            d->SetId(d->Get("name").AsString());
            // The type check comes first because the attribute is optional. AsBool is only reached
            // for a value that really is a bool.
            if (d->Get("fail").IsBool() && d->Get("fail").AsBool()) {
              return Status::Error("create failed half-way");
            }
            return Status::Ok();
          },
      .Read =
          [](schema::ResourceData* d, const schema::Meta&) {
            // The object is reported gone by changing the id, not by an error, and the read still
            // returns Ok.
            if (d->Get("gone").IsBool() && d->Get("gone").AsBool()) d->SetId("");
            return Status::Ok();
          },
      .Update = [](schema::ResourceData*, const schema::Meta&) { return Status::Ok(); },
      .Delete =
          [](schema::ResourceData* d, const schema::Meta&) {
            // The error is returned without touching the resource data, so a refused delete leaves
            // the id as it was.
            if (d->Get("fail_delete").IsBool() && d->Get("fail_delete").AsBool()) {
              return Status::Error("delete refused");
            }
            return Status::Ok();
          },
  });
  // Version 2 without a migration function lets an upgrade from an older stored version be
  // refused. The only attribute forces replacement, so there is no change that would call for an
  // Update hook.
  p->ResourcesMap["test_versioned"] = std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {{"name",
                  MakeSchema(
                      {.Type = schema::ValueType::kString, .Optional = true, .ForceNew = true})}},
      .SchemaVersion = 2,
      .Read = [](schema::ResourceData*, const schema::Meta&) { return Status::Ok(); },
      .Delete = [](schema::ResourceData*, const schema::Meta&) { return Status::Ok(); },
  });
  // The tags list matches the one in the provider block, so the same bad list can be sent to both.
  // The out attribute is computed and comes from the hook.
  p->DataSourcesMap["test_data"] = std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {{"tags",
                  MakeSchema({.Type = schema::ValueType::kList, .Optional = true, .Elem = Text()})},
                 {"out", MakeSchema({.Type = schema::ValueType::kString, .Computed = true})}},
      .Read =
          [](schema::ResourceData* d, const schema::Meta&) {
            d->SetId("data");
            // The status of the assignment becomes the result of the read, so a failed Set is
            // reported instead of lost.
            return d->Set("out", FlatValue::String("read"));
          },
  });
  return p;
}

// Values of a block from plain JSON, as a host would shape them.
inline DynValue ValueOf(const configschema::BlockPtr& block, const nlohmann::json& j) {
  // Two steps are needed: the first knows only JSON, the second fits the result to the block. From
  // {"name": "n"} this gives an object with the block's other attributes as well. A failure in
  // either step yields a default value.
  Result<DynValue> plain = zvhost::DynValueFromPlainJSON(j);
  if (!plain.ok()) return DynValue();
  Result<DynValue> shaped = configschema::CoerceValue(block, *plain);
  return shaped.ok() ? *shaped : DynValue();
}

// The value is encoded against the type implied by the block, not its own, so it has to fit that
// block. If encoding fails, the message is returned with no msgpack bytes set.
inline zvplugin5::DynamicValue Packed(const DynValue& v, const configschema::BlockPtr& block) {
  zvplugin5::DynamicValue out;
  Result<std::string> bytes = EncodeMsgpack(v, configschema::ImpliedType(block));
  if (bytes.ok()) out.set_msgpack(*bytes);
  return out;
}

// Failed decoding gives an unknown value of dynamic type, which cannot be mistaken for a null
// state.
inline DynValue Unpacked(const zvplugin5::DynamicValue& v, const configschema::BlockPtr& block) {
  Result<DynValue> out = DecodeMsgpack(v.msgpack(), configschema::ImpliedType(block));
  return out.ok() ? *out : DynValue::Unknown(DynType::Dynamic());
}

}  // namespace zv::testing

#endif  // ZV_TESTS_HELPER_PLUGIN_TEST_PROVIDER_H_
