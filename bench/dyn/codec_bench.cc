// Encode and decode speed of the MessagePack and JSON value forms for three
// shapes: a wide object, a long list of strings and a large set of numbers.
// items_per_second counts the values inside the container (attributes or
// elements); bytes_per_second counts the encoded bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "dyn/json_value.h"
#include "dyn/msgpack.h"

namespace zv {
namespace {

// Measures each codec by passing one ready-made value through it again and again. A maker function
// builds the value with its type and element count, and RunEncode and RunDecode call it before
// their timed loop, so building costs nothing in the results. ZV_CODEC_BENCH joins a maker to the
// MessagePack and JSON functions, while BuildSet stands apart and times set construction itself.
// The count has to match the container, because the item rate uses it as is.
struct Fixture {
  DynValue value;
  DynType type;
  size_t count;
};

Fixture WideObject() {
  std::map<std::string, DynValue> attributes;
  for (int i = 0; i < 1000; ++i) {
    // "attribute_0999" is 14 characters plus the terminator, which fits in 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "attribute_%04d", i);
    // The kind rotates with i % 3: 0 gives "value number 0", 1 gives the number 1000, 2 gives
    // true.
    DynValue v = i % 3 == 0   ? DynValue::String("value number " + std::to_string(i))
                 : i % 3 == 1 ? DynValue::NumberInt(i * 1000)
                              : DynValue::Bool(i % 2 == 0);
    attributes.emplace(name, v);
  }
  DynValue value = DynValue::Object(std::move(attributes));
  // An object type lists every attribute's own type, so it is taken from the value instead of
  // being spelled out.
  return {value, value.type(), 1000};
}

Fixture StringList() {
  std::vector<DynValue> elements;
  // The largest product, 9999 * 7919 = 79182081, still fits an int.
  for (int i = 0; i < 10000; ++i) elements.push_back(DynValue::String("element-" + std::to_string(i * 7919)));
  return {DynValue::List(std::move(elements)), DynType::List(DynType::String()), 10000};
}

Fixture NumberSet() {
  std::vector<DynValue> elements;
  for (int i = 0; i < 10000; ++i) {
    // Integers, doubles and decimals that are neither: all three wire forms.
    if (i % 3 == 0) elements.push_back(DynValue::NumberInt(i * 31));
    if (i % 3 == 1) elements.push_back(DynValue::NumberFloat(i + 0.25));
    if (i % 3 == 2) {
      elements.push_back(DynValue::Number(*BigNumber::Parse(std::to_string(i) + ".1")));
    }
  }
  // The count of 10000 relies on no two elements being equal: whole numbers, n.25 and n.1 cannot
  // meet.
  return {DynValue::Set(std::move(elements)), DynType::Set(DynType::Number()), 10000};
}

using Encoder = std::function<Result<std::string>(const DynValue&, const DynType&)>;
using Decoder = std::function<Result<DynValue>(std::string_view, const DynType&)>;

void RunEncode(benchmark::State& state, Fixture (*make)(), const Encoder& encode) {
  Fixture f = make();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = encode(f.value, f.type);
    if (!out.ok()) {
      state.SkipWithError(out.status().message().c_str());
      return;
    }
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.count));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void RunDecode(benchmark::State& state, Fixture (*make)(), const Encoder& encode,
               const Decoder& decode) {
  Fixture f = make();
  // Encoded once, outside the timing, with the encoder that matches the decoder under test.
  auto bytes = encode(f.value, f.type);
  if (!bytes.ok()) {
    state.SkipWithError(bytes.status().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto v = decode(*bytes, f.type);
    if (!v.ok()) {
      state.SkipWithError(v.status().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.count));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
}

const Encoder kMsgpackEncode = EncodeMsgpack;
const Decoder kMsgpackDecode = DecodeMsgpack;
const Encoder kJsonEncode = EncodeJSON;
const Decoder kJsonDecode = DecodeJSON;

// The shape is pasted into the benchmark's name, as in RunEncode/json_encode_list_10000_strings.
// The last line has no semicolon; the place of use supplies it.
#define ZV_CODEC_BENCH(shape, make)                                                       \
  BENCHMARK_CAPTURE(RunEncode, msgpack_encode_##shape, make, kMsgpackEncode);              \
  BENCHMARK_CAPTURE(RunDecode, msgpack_decode_##shape, make, kMsgpackEncode, kMsgpackDecode); \
  BENCHMARK_CAPTURE(RunEncode, json_encode_##shape, make, kJsonEncode);                    \
  BENCHMARK_CAPTURE(RunDecode, json_decode_##shape, make, kJsonEncode, kJsonDecode)

// Building a set from shuffled elements with duplicates: O(n log n).
void BuildSet(benchmark::State& state) {
  std::vector<DynValue> elements;
  // Halving makes pairs (0, 0, 1, 1, ...), so 1000 inputs hold 500 distinct values.
  for (int64_t i = 0; i < state.range(0); ++i) elements.push_back(DynValue::NumberInt(i / 2));
  std::shuffle(elements.begin(), elements.end(), std::mt19937(7));
  for (auto _ : state) {
    // Not moved from, so each iteration starts from the same shuffled list.
    DynValue set = DynValue::Set(elements);
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // The complexity fit requested at registration needs this size from each run.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BuildSet)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oNLogN);

ZV_CODEC_BENCH(object_1000_attributes, WideObject);
ZV_CODEC_BENCH(list_10000_strings, StringList);
ZV_CODEC_BENCH(set_10000_numbers, NumberSet);

}  // namespace
}  // namespace zv
