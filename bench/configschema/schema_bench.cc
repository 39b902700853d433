// The per-call costs of the schema model on a block the size of a resource
// of this provider: the adapter takes the implied type and coerces a state
// on most calls, and converts every schema once per GetSchema.
#include <benchmark/benchmark.h>

#include "configschema/coerce_value.h"
#include "configschema/implied_type.h"
#include "plugin/convert/schema.h"

namespace zv::configschema {
namespace {

Attribute Opt(DynType t) { return Attribute{.type = t, .optional = true}; }

// A database-like resource: a few attributes and a list of retention policy
// blocks, plus a timeouts block.
const Block& ResourceBlock() {
  static const Block* block = [] {
    Block policy;
    policy.attributes["name"] = Attribute{.type = DynType::String(), .required = true};
    policy.attributes["duration"] = Attribute{.type = DynType::String(), .required = true};
    policy.attributes["replication"] = Opt(DynType::Number());
    policy.attributes["shard_group_duration"] = Opt(DynType::String());
    policy.attributes["default"] = Opt(DynType::Bool());
    Block timeouts;
    timeouts.attributes["create"] = Opt(DynType::String());
    timeouts.attributes["delete"] = Opt(DynType::String());
    auto* b = new Block;
    b->attributes["id"] = Attribute{.type = DynType::String(), .optional = true, .computed = true};
    b->attributes["name"] = Attribute{.type = DynType::String(), .required = true};
    b->attributes["tags"] = Opt(DynType::Map(DynType::String()));
    b->block_types["retention_policies"] =
        NestedBlock{.block = MakeBlock(policy), .nesting = NestingMode::kList};
    b->block_types["timeouts"] =
        NestedBlock{.block = MakeBlock(timeouts), .nesting = NestingMode::kSingle};
    return b;
  }();
  return *block;
}

DynValue State(int policies) {
  std::vector<DynValue> list;
  for (int i = 0; i < policies; ++i) {
    list.push_back(DynValue::Object({
        {"name", DynValue::String("rp" + std::to_string(i))},
        {"duration", DynValue::String("1h")},
        {"replication", DynValue::NumberInt(1)},
        {"default", DynValue::Bool(i == 0)},
    }));
  }
  return DynValue::Object({{"id", DynValue::String("metrics")},
                           {"name", DynValue::String("metrics")},
                           {"retention_policies", DynValue::List(std::move(list))}});
}

void BM_ImpliedType(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ImpliedType(ResourceBlock()));
}
BENCHMARK(BM_ImpliedType);

void BM_CoerceValue(benchmark::State& state) {
  const DynValue in = State(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<DynValue> out = CoerceValue(ResourceBlock(), in);
    if (!out.ok()) state.SkipWithError(out.status().message().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CoerceValue)->Arg(1)->Arg(10)->Arg(100);

void BM_ConfigSchemaToProto(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(convert::ConfigSchemaToProto(ResourceBlock()));
}
BENCHMARK(BM_ConfigSchemaToProto);

}  // namespace
}  // namespace zv::configschema
