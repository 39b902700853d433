// Speed of building sets of object elements with the default hash (the
// canonical text and its CRC-32 per insertion), of listing them, and of
// comparing two equal sets. items_per_second counts elements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "helper/schema/resource.h"
#include "helper/schema/set.h"

namespace zv::schema {
namespace {

// Elements shaped like a user's database privileges.
struct Grants {
  std::shared_ptr<const Resource> resource;
  std::vector<FlatValue> elements;
};

Grants MakeGrants(int n) {
  auto r = std::make_shared<Resource>();
  r->Schema["database"] = MakeSchema({.Type = ValueType::kString, .Required = true});
  r->Schema["privilege"] = MakeSchema({.Type = ValueType::kString, .Required = true});
  r->Schema["note"] = MakeSchema({.Type = ValueType::kString, .Computed = true});
  Grants g{r, {}};
  for (int i = 0; i < n; ++i) {
    g.elements.push_back(FlatValue::MakeMap({
        {"database", FlatValue::String("database_" + std::to_string(i))},
        {"privilege", FlatValue::String(i % 2 ? "READ" : "WRITE")},
        {"note", FlatValue::String("not hashed")},
    }));
  }
  return g;
}

void BM_SetAddObjects(benchmark::State& state) {
  Grants g = MakeGrants(static_cast<int>(state.range(0)));
  SchemaSetFunc hash = HashResource(g.resource);
  for (auto _ : state) {
    Set s(hash);
    for (const auto& e : g.elements) s.Add(e);
    benchmark::DoNotOptimize(s.Len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetAddObjects)->Arg(10)->Arg(1000);

void BM_SetListAndEqual(benchmark::State& state) {
  Grants g = MakeGrants(static_cast<int>(state.range(0)));
  auto a = Set::New(HashResource(g.resource), g.elements);
  auto b = Set::New(HashResource(g.resource), g.elements);
  FlatValue other = FlatValue::SetRef(b);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a->List());
    benchmark::DoNotOptimize(a->Equal(other));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetListAndEqual)->Arg(10)->Arg(1000);

}  // namespace
}  // namespace zv::schema
