// Round trips of every legacy-protocol record against vectors written by
// Go's own encoding/gob (testdata/, made by gen/main.go): Go's bytes decode
// to the sample, the sample encodes to Go's bytes, and, where Go leaves the
// order of map entries open or when a Go toolchain is at hand, Go decodes
// our bytes back to its sample.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

#include "objrpc/gob_decoder.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/memory_stream.h"
#include "objrpc/records.h"
#include "objrpc/samples.h"

namespace zv::objrpc {
namespace {

using testing::ReadVector;
using testing::SampleConfig;
using testing::SampleDiff;
using testing::SampleInfo;
using testing::SampleSchema;
using testing::SampleState;

// How a sample's encoding is held to Go's bytes.
enum class Match {
  // Maps in the sample have at most one entry, so Go's bytes are the only
  // possible encoding.
  kExact,
  // Go leaves the order of map entries open: the value must survive and the
  // size is fixed.
  kAnyOrder,
  // Go's sample holds free-form values of Go types the flat records do not
  // keep apart (SampleDiff, SampleConfig): ours name them as the plugin
  // always does, so the value must survive, and Go's bytes must come out
  // of our decoder and encoder unchanged.
  kGoTypedValues,
};

struct VectorCase {
  std::string name;
  Match match;
  // The sample, as we write it.
  std::function<Result<std::string>()> encode;
  // `bytes` read as gob values of the sample's type and written again.
  std::function<Result<std::string>(const std::string& bytes)> reencode;
  std::function<::testing::AssertionResult(const std::string& bytes)> decodes;
};

// How many values the vector holds: "twice_" vectors carry the sample twice
// on one stream (types defined once).
int Repeats(const std::string& name) { return name.rfind("twice_", 0) == 0 ? 2 : 1; }

template <typename T>
VectorCase Case(std::string name, T sample, Match match = Match::kExact) {
  int times = Repeats(name);
  auto encode = [sample, times]() -> Result<std::string> {
    GobEncoder enc;
    std::string out;
    for (int i = 0; i < times; ++i) {
      ZV_RETURN_IF_ERROR(enc.Encode(GobTypeOf<T>(), ToGob(sample), &out));
    }
    return out;
  };
  auto reencode = [times](const std::string& bytes) -> Result<std::string> {
    MemoryByteStream stream(bytes);
    GobDecoder dec(&stream);
    GobEncoder enc;
    std::string out;
    for (int i = 0; i < times; ++i) {
      ZV_ASSIGN_OR_RETURN(GobValue raw, dec.Decode(GobTypeOf<T>()));
      ZV_RETURN_IF_ERROR(enc.Encode(GobTypeOf<T>(), raw, &out));
    }
    return out;
  };
  auto decodes = [sample, times](const std::string& bytes) {
    MemoryByteStream stream(bytes);
    stream.set_chunk(7);  // short reads must not matter
    GobDecoder dec(&stream);
    for (int i = 0; i < times; ++i) {
      Result<GobValue> raw = dec.Decode(GobTypeOf<T>());
      if (!raw.ok()) return ::testing::AssertionFailure() << raw.status().message();
      Result<T> got = FromGob<T>(*raw);
      if (!got.ok()) return ::testing::AssertionFailure() << got.status().message();
      if (!testing::SameOnWire(*got, sample)) {
        return ::testing::AssertionFailure() << "decoded value differs";
      }
    }
    Result<GobValue> more = dec.Decode(GobTypeOf<T>());
    if (more.ok() || !more.status().Is(Status::Kind::kEndOfStream)) {
      return ::testing::AssertionFailure() << "stream does not end after the sample";
    }
    return ::testing::AssertionSuccess();
  };
  return {std::move(name), match, encode, reencode, decodes};
}

zorvane::InstanceState UnorderedState() {
  zorvane::InstanceState s = SampleState();
  s.attributes = {{"name", "metrics"}, {"id", "metrics"}, {"retention_policy.#", "0"}};
  s.meta = {{"schema_version", FlatValue::String("1")},
            {"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0",
             FlatValue::MakeMap({{"create", FlatValue::Int(1)}, {"delete", FlatValue::Float(2)}})}};
  return s;
}

// A nil interface, as Go sends for calls that take nothing.
VectorCase NothingCase() {
  auto reencode = [](const std::string& bytes) -> Result<std::string> {
    MemoryByteStream stream(bytes);
    GobDecoder dec(&stream);
    ZV_ASSIGN_OR_RETURN(GobValue raw, dec.Decode(NothingArgType()));
    GobEncoder enc;
    std::string out;
    ZV_RETURN_IF_ERROR(enc.Encode(NothingArgType(), raw, &out));
    return out;
  };
  return {"nothing", Match::kExact,
          []() -> Result<std::string> {
            GobEncoder enc;
            std::string out;
            ZV_RETURN_IF_ERROR(enc.Encode(NothingArgType(), NothingArg(), &out));
            return out;
          },
          reencode,
          [](const std::string& bytes) {
            MemoryByteStream stream(bytes);
            GobDecoder dec(&stream);
            Result<GobValue> v = dec.Decode(NothingArgType());
            if (!v.ok()) return ::testing::AssertionFailure() << v.status().message();
            return v->IsNull() ? ::testing::AssertionSuccess()
                               : ::testing::AssertionFailure() << "not nil";
          }};
}

std::vector<VectorCase> AllCases() {
  using namespace plugin;  // the records of the provider service
  constexpr Match kTyped = Match::kGoTypedValues;
  auto state = [] { return testing::Shared(SampleState()); };
  auto diff = [] { return testing::Shared(SampleDiff()); };
  auto config = [] { return testing::Shared(SampleConfig()); };
  zorvane::InstanceState other;
  other.id = "b";
  zorvane::ProviderSchemaRequest request;
  request.resource_types = {"influxdb_database"};
  WireBasicError err{"input failed"};
  std::vector<VectorCase> cases = {
      Case("state", SampleState()),
      Case("twice_state", SampleState()),
      Case("unordered_state", UnorderedState(), Match::kAnyOrder),
      Case("diff", SampleDiff(), kTyped),
      Case("config", SampleConfig(), kTyped),
      Case("info", SampleInfo()),
      Case("schema", SampleSchema()),
      Case("input_opts", zorvane::InputOpts{"var.x", "x?", "the x", "1"}),
      Case("get_schema_args", WireResourceProviderGetSchemaArgs{request}),
      Case("get_schema_response",
           WireResourceProviderGetSchemaResponse{testing::Shared(SampleSchema()), std::nullopt}),
      Case("input_args", WireResourceProviderInputArgs{7, config()}, kTyped),
      Case("input_response", WireResourceProviderInputResponse{config(), err}, kTyped),
      Case("validate_args", WireResourceProviderValidateArgs{config()}, kTyped),
      Case("validate_response", WireResourceProviderValidateResponse{{"w1", "w2"}, {{"e1"}}}),
      Case("validate_resource_args",
           WireResourceProviderValidateResourceArgs{config(), "influxdb_user"}, kTyped),
      Case("validate_resource_response",
           WireResourceProviderValidateResourceResponse{{"w"}, {{"a"}, {""}}}),
      Case("configure_response", WireResourceProviderConfigureResponse{WireBasicError{"bad url"}}),
      Case("apply_args", WireResourceProviderApplyArgs{SampleInfo(), state(), diff()}, kTyped),
      Case("apply_response", WireResourceProviderApplyResponse{state(), std::nullopt}),
      Case("diff_args", WireResourceProviderDiffArgs{SampleInfo(), state(), config()}, kTyped),
      Case("diff_response", WireResourceProviderDiffResponse{diff(), std::nullopt}, kTyped),
      Case("refresh_args", WireResourceProviderRefreshArgs{SampleInfo(), state()}),
      Case("refresh_response",
           WireResourceProviderRefreshResponse{nullptr, WireBasicError{"gone"}}),
      Case("import_state_args", WireResourceProviderImportStateArgs{SampleInfo(), "metrics"}),
      Case(
          "import_state_response",
          WireResourceProviderImportStateResponse{{state(), testing::Shared(other)}, std::nullopt}),
      Case("read_data_diff_args", WireResourceProviderReadDataDiffArgs{SampleInfo(), config()},
           kTyped),
      Case("read_data_diff_response",
           WireResourceProviderReadDataDiffResponse{diff(), std::nullopt}, kTyped),
      Case("read_data_apply_args", WireResourceProviderReadDataApplyArgs{SampleInfo(), diff()},
           kTyped),
      Case("read_data_apply_response",
           WireResourceProviderReadDataApplyResponse{state(), std::nullopt}),
      Case("stop_response", WireResourceProviderStopResponse{}),
      Case("ui_input_response", WireUIInputInputResponse{"yes", std::nullopt}),
      Case("resources", std::vector<zorvane::ResourceType>{{"influxdb_database", true, true},
                                                           {"influxdb_user", false, false}}),
      Case("data_sources", std::vector<zorvane::DataSource>{{"influxdb_x", true}}),
      Case("empty", WireEmpty{}),
      Case("bool_arg", true),
      Case("dispense_id", uint32_t{1}),
      Case("plugin_name", std::string("provider")),
      NothingCase(),
  };
  return cases;
}

TEST(GobVectorsTest, GoBytesDecodeToTheSamples) {
  for (const VectorCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.decodes(ReadVector(c.name + ".gob")));
  }
}

TEST(GobVectorsTest, SamplesEncodeAsGoDoes) {
  for (const VectorCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    const std::string go = ReadVector(c.name + ".gob");
    Result<std::string> ours = c.encode();
    ASSERT_TRUE(ours.ok()) << ours.status().message();
    switch (c.match) {
      case Match::kExact:
        EXPECT_EQ(*ours, go);
        break;
      case Match::kAnyOrder:
        // Entries may come in another order; the value must survive.
        EXPECT_TRUE(c.decodes(*ours));
        EXPECT_EQ(ours->size(), go.size());
        break;
      case Match::kGoTypedValues:
        EXPECT_TRUE(c.decodes(*ours));
        break;
    }
    // Types, field names and order, and values as Go named them all come
    // back out as they went in.
    Result<std::string> again = c.reencode(go);
    ASSERT_TRUE(again.ok()) << again.status().message();
    EXPECT_EQ(*again, go);
  }
}

// What the records hold beyond Go's fields stays behind: an instance's
// internal uniqueness text, and a null state in a list (which Go cannot
// send).
TEST(GobVectorsTest, WhatGoCannotHoldStaysBehind) {
  zorvane::InstanceInfo info = SampleInfo();
  info.unique_id = "internal";
  zorvane::InstanceState other;
  other.id = "b";
  plugin::WireResourceProviderImportStateResponse imported{
      {testing::Shared(SampleState()), nullptr, testing::Shared(other)}, std::nullopt};
  const struct {
    const char* vector;
    const GobType* type;
    GobValue value;
  } kCases[] = {
      {"info", GobTypeOf<zorvane::InstanceInfo>(), ToGob(info)},
      {"import_state_response", GobTypeOf<decltype(imported)>(), ToGob(imported)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    GobEncoder enc;
    std::string out;
    ASSERT_TRUE(enc.Encode(c.type, c.value, &out).ok());
    EXPECT_EQ(out, ReadVector(std::string(c.vector) + ".gob"));
  }
}

// With a Go toolchain present, Go's decoder reads what we wrote.
TEST(GobVectorsTest, GoDecodesOurBytes) {
  const std::string& gen = testing::GoGenerator();
  if (gen.empty()) GTEST_SKIP() << "no Go toolchain";
  for (const VectorCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    // Go's sample keeps its typed values only in Go's own bytes, which we
    // then send as we read them.
    Result<std::string> ours =
        c.match == Match::kGoTypedValues ? c.reencode(ReadVector(c.name + ".gob")) : c.encode();
    ASSERT_TRUE(ours.ok());
    std::string cmd = "'" + gen + "' -check " + c.name;
    FILE* p = popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    fwrite(ours->data(), 1, ours->size(), p);
    EXPECT_EQ(pclose(p), 0) << "Go rejects our encoding of " << c.name;
  }
}

// With a Go toolchain present, the committed vectors are what the generator
// makes now (so that a change to gen/ cannot leave them stale).
TEST(GobVectorsTest, CommittedVectorsMatchTheGenerator) {
  const std::string& gen = testing::GoGenerator();
  if (gen.empty()) GTEST_SKIP() << "no Go toolchain";
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("zv_gobvec_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd = "'" + gen + "' -out '" + dir.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(entry.path(), std::ios::binary);
    std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Go writes map entries in random order: only the size is stable there.
    if (name.rfind("unordered_", 0) == 0) {
      EXPECT_EQ(fresh.size(), ReadVector(name).size());
    } else {
      EXPECT_EQ(fresh, ReadVector(name));
    }
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<size_t>(std::distance(
                          std::filesystem::directory_iterator(testing::ObjRpcTestDir() + "/testdata"),
                          std::filesystem::directory_iterator())));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv::objrpc
