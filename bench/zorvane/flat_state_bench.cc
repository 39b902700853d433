// Cost of the flat state round trip that every plan and apply pays: a
// database-like resource with N list blocks, each holding a set of grants,
// decoded from and encoded to its flat form, and a diff applied to it.
#include <benchmark/benchmark.h>

#include "config/valueshim/flatmap.h"
#include "configschema/block.h"
#include "configschema/implied_type.h"
#include "zorvane/instance_diff.h"
#include "zorvane/resource_config.h"

namespace {

using zv::DynType;
using zv::FlatMap;
using zv::configschema::Attribute;
using zv::configschema::Block;
using zv::configschema::NestingMode;

Attribute Attr(DynType type) {
  Attribute a;
  a.type = std::move(type);
  a.optional = true;
  return a;
}

// A set of grant blocks (database and privilege).
zv::configschema::NestedBlock GrantSet() {
  Block grant;
  grant.attributes["database"] = Attr(DynType::String());
  grant.attributes["privilege"] = Attr(DynType::String());
  zv::configschema::NestedBlock grants;
  grants.block = zv::configschema::MakeBlock(grant);
  grants.nesting = NestingMode::kSet;
  return grants;
}

// State writes its keys to fit this shape: rp is a list, addressed by position, and the grant set
// inside it is addressed by code. A name or nesting changed here must be changed there too,
// because decoding follows the type implied by this block.
Block ResourceBlock() {
  Block rp;
  rp.attributes["name"] = Attr(DynType::String());
  rp.attributes["duration"] = Attr(DynType::String());
  rp.block_types["grant"] = GrantSet();
  Block b;
  b.attributes["id"] = Attr(DynType::String());
  b.attributes["name"] = Attr(DynType::String());
  b.attributes["tags"] = Attr(DynType::Map(DynType::String()));
  zv::configschema::NestedBlock rps;
  rps.block = zv::configschema::MakeBlock(rp);
  rps.nesting = NestingMode::kList;
  b.block_types["rp"] = rps;
  return b;
}

// N retention policies with four grants each: about 14 entries per policy.
FlatMap State(int n) {
  // Collections carry their size in a key of their own, ".%" for a map and ".#" for a list or set.
  // Each count has to agree with the entries written under it, here one tag.
  FlatMap flat = {{"id", "db"}, {"name", "metrics"}, {"tags.%", "1"}, {"tags.env", "prod"}};
  flat["rp.#"] = std::to_string(n);
  for (int i = 0; i < n; ++i) {
    const std::string p = "rp." + std::to_string(i) + ".";
    flat[p + "name"] = "policy" + std::to_string(i);
    flat[p + "duration"] = "168h0m0s";
    flat[p + "grant.#"] = "4";
    for (int g = 0; g < 4; ++g) {
      // Set elements are keyed by a code, for which 1000 to 1003 serve here. Policies can repeat
      // the same codes because the policy's prefix keeps the keys apart, as in
      // rp.0.grant.1000.database and rp.1.grant.1000.database.
      const std::string gp = p + "grant." + std::to_string(1000 + g) + ".";
      flat[gp + "database"] = "db" + std::to_string(g);
      flat[gp + "privilege"] = "READ";
    }
  }
  return flat;
}

void BM_DynValueFromFlatmap(benchmark::State& state) {
  const FlatMap flat = State(static_cast<int>(state.range(0)));
  // The type is worked out once, before the loop, so that the time is that of decoding alone.
  const DynType type = zv::configschema::ImpliedType(ResourceBlock());
  for (auto _ : state) {
    auto value = zv::valueshim::DynValueFromFlatmap(flat, type);
    benchmark::DoNotOptimize(value);
  }
  // Lets the time be related to the size of the map: 5 entries for the resource and 11 for each
  // policy, so Arg(10) gives 115.
  state.counters["entries"] = static_cast<double>(flat.size());
}
BENCHMARK(BM_DynValueFromFlatmap)->Arg(10)->Arg(100)->Arg(1000);

void BM_FlatmapValueFromDyn(benchmark::State& state) {
  const FlatMap flat = State(static_cast<int>(state.range(0)));
  // Decoding happens once, outside the timing; the loop measures only the way back to the flat
  // form.
  const auto value = zv::valueshim::DynValueFromFlatmap(flat, zv::configschema::ImpliedType(ResourceBlock()));
  for (auto _ : state) {
    auto out = zv::valueshim::FlatmapValueFromDyn(*value);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FlatmapValueFromDyn)->Arg(10)->Arg(100)->Arg(1000);

void BM_ApplyDiff(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const FlatMap prior = State(n);
  const Block block = ResourceBlock();
  // Rename every policy: one diff entry per block element.
  zv::zorvane::InstanceDiff diff;
  for (int i = 0; i < n; ++i) {
    const std::string key = "rp." + std::to_string(i) + ".name";
    zv::zorvane::ResourceAttrDiff d;
    // at() throws on a missing key, so the key built above must be spelled exactly as State spells
    // it. For policy 3, rp.3.name goes from policy3 to policy3x.
    d.old_value = prior.at(key);
    d.new_value = d.old_value + "x";
    diff.attributes[key] = d;
  }
  for (auto _ : state) {
    auto planned = diff.Apply(prior, block);
    benchmark::DoNotOptimize(planned);
  }
}
BENCHMARK(BM_ApplyDiff)->Arg(10)->Arg(100)->Arg(1000);

// A user-like resource with a set of N grants, as a create plans it: the
// diff adds every grant under a code that orders them unlike their values.
Block UserBlock() {
  Block b;
  b.attributes["id"] = Attr(DynType::String());
  b.attributes["name"] = Attr(DynType::String());
  b.block_types["grant"] = GrantSet();
  return b;
}

// Builds 2 + 2n entries: the name, the set's count and two fields per grant.
zv::zorvane::InstanceDiff CreateGrants(int n) {
  zv::zorvane::InstanceDiff diff;
  // Only the new value is filled in, as a create has no earlier one.
  auto add = [&](const std::string& key, const std::string& value) {
    zv::zorvane::ResourceAttrDiff d;
    d.new_value = value;
    diff.attributes[key] = d;
  };
  add("name", "u");
  add("grant.#", std::to_string(n));
  for (int i = 0; i < n; ++i) {
    // The product is taken in 64 bits, as it outgrows 32 bits from i = 2. The modulus is prime and
    // doesn't divide the multiplier, so different indexes get different codes and no grant
    // overwrites another. Indexes 0, 1 and 2 give 0, 2654435761 and 1013904231, which puts grant 2
    // ahead of grant 1.
    const std::string code = std::to_string((static_cast<uint64_t>(i) * 2654435761u) % 4294967291u);
    add("grant." + code + ".database", "d" + std::to_string(i));
    add("grant." + code + ".privilege", "READ");
  }
  return diff;
}

void BM_ApplyCreateGrants(benchmark::State& state) {
  const zv::zorvane::InstanceDiff diff = CreateGrants(static_cast<int>(state.range(0)));
  const Block block = UserBlock();
  for (auto _ : state) {
    // The prior state is empty, so every planned entry has to come from the diff.
    auto planned = diff.Apply(FlatMap{}, block);
    benchmark::DoNotOptimize(planned);
  }
}
BENCHMARK(BM_ApplyCreateGrants)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GrantsFromFlatmap(benchmark::State& state) {
  const zv::zorvane::InstanceDiff diff = CreateGrants(static_cast<int>(state.range(0)));
  const Block block = UserBlock();
  // Taking the flat map from Apply gives the decoder the planned form of the grants, with the
  // scattered codes of CreateGrants as keys. This runs once and isn't timed.
  const FlatMap flat = diff.Apply(FlatMap{}, block).attributes;
  const DynType type = zv::configschema::ImpliedType(block);
  for (auto _ : state) {
    auto value = zv::valueshim::DynValueFromFlatmap(&flat, type);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_GrantsFromFlatmap)->Arg(100000)->Unit(benchmark::kMillisecond);

// The configuration tree of the same value, as the diff reads it.
void BM_ShimGrants(benchmark::State& state) {
  const zv::zorvane::InstanceDiff diff = CreateGrants(static_cast<int>(state.range(0)));
  const Block block = UserBlock();
  const FlatMap flat = diff.Apply(FlatMap{}, block).attributes;
  // Both the flat map and the decoded value are prepared ahead of the loop, which leaves only the
  // building of the configuration tree to be timed.
  const auto value = zv::valueshim::DynValueFromFlatmap(&flat, zv::configschema::ImpliedType(block));
  for (auto _ : state) {
    auto config = zv::zorvane::NewResourceConfigShimmed(*value, block);
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_ShimGrants)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
