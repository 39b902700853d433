// Speed of the diff of a new object whose configuration holds a large set
// of object elements (a user's grants): the set's read of the
// configuration, its codes, and an entry per field of every element.
// items_per_second counts elements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "helper/schema/diff.h"
#include "helper/schema/resource.h"

namespace zv::schema {
namespace {

SchemaMap GrantSchema() {
  auto grant = std::make_shared<const Resource>(Resource{.Schema = {
      {"database", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"privilege", MakeSchema({.Type = ValueType::kString, .Required = true})},
  }});
  return {{"name", MakeSchema({.Type = ValueType::kString, .Required = true})},
          {"grant", MakeSchema({.Type = ValueType::kSet, .Optional = true, .Elem = grant})}};
}

std::shared_ptr<zorvane::ResourceConfig> GrantConfig(int n) {
  FlatValue::List grants;
  for (int i = 0; i < n; ++i) {
    grants.push_back(FlatValue::MakeMap({
        {"database", FlatValue::String("db" + std::to_string(i))},
        {"privilege", FlatValue::String(i % 2 ? "READ" : "WRITE")},
    }));
  }
  auto c = std::make_shared<zorvane::ResourceConfig>();
  c->config = {{"name", FlatValue::String("u")}, {"grant", FlatValue::MakeList(grants)}};
  c->raw = c->config;
  return c;
}

void BM_DiffNewObjectSet(benchmark::State& state) {
  const SchemaMap schema = GrantSchema();
  const auto config = GrantConfig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    zorvane::DiffResult r = Diff(schema, nullptr, config, {}, nullptr, false);
    benchmark::DoNotOptimize(r.diff);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiffNewObjectSet)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv::schema
