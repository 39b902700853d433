/*
 * Builds the fixed records that the object RPC tests send and compare, and finds the recorded
 * bytes and the Go program that belong to them. Each sample function returns a new value, so a
 * test can alter its copy without touching another's. The records stand for the same data as the
 * recorded vectors, so a value changed here alone no longer matches them. Vectors and generator
 * are both looked up below ObjRpcTestDir, which follows the environment or else the working
 * directory.
 */
#include "objrpc/samples.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zv::objrpc::testing {

namespace {
constexpr const char* kUnknown = "74D93920-ED26-11E3-AC10-0800200C9A66";
constexpr const char* kTimeoutsKey = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0";
}  // namespace

using FV = FlatValue;

zorvane::InstanceInfo SampleInfo() {
  zorvane::InstanceInfo info;
  info.id = "influxdb_database.metrics";
  info.module_path = {"root"};
  info.type = "influxdb_database";
  return info;
}

zorvane::InstanceState SampleState() {
  zorvane::InstanceState s;
  s.id = "metrics";
  s.attributes = {{"name", "metrics"}};
  s.ephemeral = {{{"type", "ssh"}}, "ssh"};
  s.meta = {{"schema_version", FlatValue::String("1")}};
  s.tainted = true;
  return s;
}

zorvane::InstanceDiff SampleDiff() {
  zorvane::ResourceAttrDiff a;
  a.new_value = "metrics";
  // One list inside a map mixes strings, whole numbers of both signs, a fraction, a bool and a
  // default-made value, so nesting and each of these kinds pass through the encoding together.
  a.new_extra = FlatValue::MakeMap(
      {{"k", FlatValue::MakeList({FlatValue::String("a"), FlatValue::Int(1), FlatValue::Float(2.5),
                                 FlatValue::Bool(true), FlatValue(), FlatValue::Int(-7)})}});
  a.requires_new = true;
  a.sensitive = true;
  a.type = 2;
  zorvane::InstanceDiff d;
  d.attributes = {{"name", a}};
  d.destroy_tainted = true;
  d.meta = {{kTimeoutsKey, FlatValue::MakeMap({{"create", FlatValue::Int(600000000000)}})}};
  return d;
}

zorvane::ResourceConfig SampleConfig() {
  zorvane::ResourceConfig c;
  // The key is the path to the value that `raw` holds below: entry 0 of the "retention_policy"
  // list, then "name".
  c.computed_keys = {"retention_policy.0.name"};
  c.raw = {{"retention_policy", FV::MakeList({FV::MakeMap({{"name", FV::String(kUnknown)}})})}};
  c.config = {{"tags", FV::MakeMap({{"env", FV::String("prod")}})}};
  return c;
}

zorvane::ProviderSchema SampleSchema() {
  configschema::Block provider;
  // The four flags are set by position, so reordering them in the struct would still compile but
  // change the sample.
  provider.attributes["url"] = {DynType::String(), "server URL", false, true, false, false};
  configschema::Block policy_block;
  policy_block.attributes["duration"] = {DynType::String(), "", true, false, true, true};
  configschema::NestedBlock policy;
  policy.block = configschema::MakeBlock(std::move(policy_block));
  policy.nesting = configschema::NestingMode::kList;
  policy.min_items = 1;
  // A negative limit, so the sign has to survive the encoding.
  policy.max_items = -2;
  configschema::Block database;
  database.block_types["retention_policy"] = policy;
  zorvane::ProviderSchema s;
  s.provider = configschema::MakeBlock(std::move(provider));
  s.resource_types["influxdb_database"] = configschema::MakeBlock(std::move(database));
  s.resource_type_schema_versions = {{"influxdb_database", 300}};
  return s;
}

std::string ObjRpcTestDir() {
  // With ZV_SOURCE_DIR set to /src this gives /src/tests/objrpc. Without it the tests have to run
  // from the source root.
  const char* root = std::getenv("ZV_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/objrpc";
}

std::string ReadVector(const std::string& file) {
  std::ifstream in(ObjRpcTestDir() + "/testdata/" + file, std::ios::binary);
  // A missing file fails the test but does not stop it: the caller goes on with an empty string.
  EXPECT_TRUE(in.good()) << "missing vector " << file;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

const std::string& GoGenerator() {
  // The static's initializer runs once, even when several threads ask at the same time. The string
  // is never freed, so the path is still there for the clean-up at exit.
  static const std::string* path = [] {
    auto* p = new std::string;
    if (std::system("command -v go >/dev/null 2>&1") != 0) return p;
    // The process id keeps test processes running side by side from overwriting each other's
    // binary.
    std::string bin = (std::filesystem::temp_directory_path() /
                       ("zv_gobgen_" + std::to_string(getpid())))
                          .string();
    std::string build = "cd '" + ObjRpcTestDir() + "/gen' && go build -o '" + bin + "' .";
    // The path is filled in only after a successful build, so a non-empty result means there is a
    // program to run. The exit handler can call GoGenerator again because the static is complete
    // by then.
    if (std::system(build.c_str()) == 0) {
      *p = bin;
      // Removed when the test process ends.
      std::atexit([] { std::filesystem::remove(GoGenerator()); });
    } else {
      // A toolchain that cannot build here (no writable cache, say) is
      // treated like none: the committed vectors still carry the tests.
      std::fprintf(stderr, "cannot build the Go generator, skipping: %s\n",
                   build.c_str());
    }
    return p;
  }();
  return *path;
}

}  // namespace zv::objrpc::testing
