// A small resource schema that exercises every attribute kind, shared by
// the reader, writer and accessor tests.
#ifndef ZV_TESTS_HELPER_SCHEMA_ACCESS_FIXTURE_H_
#define ZV_TESTS_HELPER_SCHEMA_ACCESS_FIXTURE_H_

#include <memory>
#include <string>

#include "helper/schema/resource.h"
#include "helper/schema/schema.h"
#include "helper/schema/set.h"
#include "zorvane/resource_config.h"

namespace zv::schema::testing {

inline FlatValue S(std::string s) { return FlatValue::String(std::move(s)); }
inline FlatValue I(int i) { return FlatValue::Int(i); }
inline FlatValue B(bool b) { return FlatValue::Bool(b); }
inline FlatValue L(FlatValue::List l) { return FlatValue::MakeList(std::move(l)); }
inline FlatValue M(FlatValue::Map m) { return FlatValue::MakeMap(std::move(m)); }

inline std::shared_ptr<const Schema> Prim(ValueType t, bool computed = false) {
  return MakeSchema({.Type = t, .Optional = true, .Computed = computed});
}

// Set codes of integers are the integers themselves.
inline int IntHash(const FlatValue& v) { return v.AsInt(); }
// Set codes of grants are the length of the database name.
inline int GrantHash(const FlatValue& v) {
  return static_cast<int>(v.AsMap().at("database").AsString().size());
}

// name, count, ratio, enabled: primitives; tags: list of strings; labels:
// map of strings; limits: map of ints; ports: set of ints hashing to
// themselves; grant: set of {database, privilege} hashing to the name's
// length; rule: list of {name, value}; single: promoted list of strings;
// computed_id: computed string; password: string kept as "hash:<text>".
inline SchemaMap AccessSchema() {
  auto grant = std::make_shared<Resource>();
  grant->Schema = {{"database", MakeSchema({.Type = ValueType::kString, .Required = true})},
                   {"privilege", Prim(ValueType::kString)}};
  auto rule = std::make_shared<Resource>();
  rule->Schema = {{"name", Prim(ValueType::kString)}, {"value", Prim(ValueType::kInt)}};
  return {
      {"name", Prim(ValueType::kString)},
      {"count", Prim(ValueType::kInt)},
      {"ratio", Prim(ValueType::kFloat)},
      {"enabled", Prim(ValueType::kBool)},
      {"tags",
       MakeSchema({.Type = ValueType::kList, .Optional = true, .Elem = Prim(ValueType::kString)})},
      {"labels", MakeSchema({.Type = ValueType::kMap, .Optional = true})},
      {"limits", MakeSchema({.Type = ValueType::kMap, .Optional = true, .Elem = ValueType::kInt})},
      {"ports", MakeSchema({.Type = ValueType::kSet,
                            .Optional = true,
                            .Elem = MakeSchema({.Type = ValueType::kInt}),
                            .Set = IntHash})},
      {"grant", MakeSchema({.Type = ValueType::kSet,
                            .Optional = true,
                            .Elem = std::shared_ptr<const Resource>(grant),
                            .Set = GrantHash})},
      {"rule", MakeSchema({.Type = ValueType::kList,
                           .Optional = true,
                           .Elem = std::shared_ptr<const Resource>(rule)})},
      {"single", MakeSchema({.Type = ValueType::kList,
                             .Optional = true,
                             .Elem = Prim(ValueType::kString),
                             .PromoteSingle = true})},
      {"computed_id", Prim(ValueType::kString, true)},
      {"password", MakeSchema({.Type = ValueType::kString, .Optional = true,
                               .StateFunc = [](const FlatValue& v) {
                                 return "hash:" + v.AsString();
                               }})},
      {"with_default", MakeSchema({.Type = ValueType::kInt, .Optional = true, .Default = I(7)})},
  };
}

// A configuration whose raw and interpolated trees are both `config`.
inline std::shared_ptr<zorvane::ResourceConfig> Config(FlatValue::Map config) {
  auto c = std::make_shared<zorvane::ResourceConfig>();
  c->raw = config;
  c->config = std::move(config);
  return c;
}

}  // namespace zv::schema::testing

#endif  // ZV_TESTS_HELPER_SCHEMA_ACCESS_FIXTURE_H_
