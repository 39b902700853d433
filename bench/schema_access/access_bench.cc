// Reads and state building of the resource accessor on a user-sized record:
// a few primitives and a set of grant objects.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "helper/schema/config_field_reader.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/set.h"

namespace zv::schema {
namespace {

// The grant element is a whole Resource, not a primitive, so each member of the set is an object
// with its own database and privilege fields. A read therefore goes through three steps: the set,
// the element's code, then the field name.
SchemaMap UserSchema() {
  auto grant = std::make_shared<Resource>();
  grant->Schema = {
      {"database", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"privilege", MakeSchema({.Type = ValueType::kString, .Required = true})},
  };
  return {
      {"name", MakeSchema({.Type = ValueType::kString, .Required = true, .ForceNew = true})},
      {"password", MakeSchema({.Type = ValueType::kString, .Optional = true, .Sensitive = true})},
      {"admin", MakeSchema({.Type = ValueType::kBool, .Optional = true, .Computed = true})},
      {"grant", MakeSchema({.Type = ValueType::kSet, .Optional = true,
                            .Elem = std::shared_ptr<const Resource>(grant)})},
  };
}

// The index goes into the database name so that no two objects are equal; a set would merge equal
// ones and hold fewer than n. Grants(2) gives db0/ALL and db1/ALL.
FlatValue Grants(int n) {
  FlatValue::List l;
  for (int i = 0; i < n; ++i) {
    l.push_back(FlatValue::MakeMap({{"database", FlatValue::String("db" + std::to_string(i))},
                                     {"privilege", FlatValue::String("ALL")}}));
  }
  return FlatValue::MakeList(std::move(l));
}

// The flat state a previous call left behind.
std::shared_ptr<zorvane::InstanceState> PriorState(const SchemaMap& schema, int grants) {
  // With neither state nor diff to start from, the record holds just what the calls below set.
  auto d = ResourceData::FromStateAndDiff(schema, nullptr, nullptr);
  d->SetId("u");
  (void)d->Set("name", FlatValue::String("u"));
  (void)d->Set("admin", FlatValue::Bool(true));
  (void)d->Set("grant", Grants(grants));
  return d->State();
}

void BM_StateOfPriorAndSet(benchmark::State& st) {
  const SchemaMap schema = UserSchema();
  auto prior = PriorState(schema, static_cast<int>(st.range(0)));
  for (auto _ : st) {
    // Built anew in each iteration, since a reused accessor would already carry the previous Set.
    // admin is true in the prior state and becomes false here, so State() has to combine one
    // changed field with a name and grants that come from the prior state alone.
    auto d = ResourceData::FromStateAndDiff(schema, prior, nullptr);
    (void)d->Set("admin", FlatValue::Bool(false));
    benchmark::DoNotOptimize(d->State());
  }
}
BENCHMARK(BM_StateOfPriorAndSet)->Arg(1)->Arg(10)->Arg(100);

void BM_GetSetFromState(benchmark::State& st) {
  const SchemaMap schema = UserSchema();
  auto prior = PriorState(schema, static_cast<int>(st.range(0)));
  for (auto _ : st) {
    // A new accessor each time keeps one iteration's read from helping the next; its construction
    // is part of the measured time.
    auto d = ResourceData::FromStateAndDiff(schema, prior, nullptr);
    benchmark::DoNotOptimize(d->Get("grant"));
  }
}
BENCHMARK(BM_GetSetFromState)->Arg(1)->Arg(10)->Arg(100);

// Every element's field read by code through the configuration: the code
// table is built once per reader.
void BM_ConfigFieldsByCode(benchmark::State& st) {
  const SchemaMap schema = UserSchema();
  auto config = std::make_shared<zorvane::ResourceConfig>();
  config->config = {{"grant", Grants(static_cast<int>(st.range(0)))}};
  config->raw = config->config;
  // This reader serves only to learn the element codes, which depend on the set and can't be
  // written down as 0, 1, 2 like list positions. It stays outside the timed loop.
  ConfigFieldReader probe(config, &schema);
  auto set = probe.ReadField({"grant"});
  const auto codes = SetOf(set->Value)->ListCode();
  for (auto _ : st) {
    // One iteration is one new reader plus a read per code, so Arg(100) reports the time of 100
    // reads and the table build together, not of a single field.
    ConfigFieldReader r(config, &schema);
    for (const auto& code : codes) benchmark::DoNotOptimize(r.ReadField({"grant", code, "database"}));
  }
}
BENCHMARK(BM_ConfigFieldsByCode)->Arg(10)->Arg(100);

}  // namespace
}  // namespace zv::schema
