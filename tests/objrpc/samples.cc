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

WireInstanceInfo SampleInfo() {
  return {"influxdb_database.metrics", {"root"}, "influxdb_database"};
}

WireInstanceState SampleState() {
  WireInstanceState s;
  s.ID = "metrics";
  s.Attributes = {{"name", "metrics"}};
  s.Ephemeral = {{{"type", "ssh"}}, "ssh"};
  s.Meta = {{"schema_version", WireAny::String("1")}};
  s.Tainted = true;
  return s;
}

WireInstanceDiff SampleDiff() {
  WireResourceAttrDiff a;
  a.New = "metrics";
  a.NewExtra = WireAny::Map(
      {{"k", WireAny::List({WireAny::String("a"), WireAny::Int(1),
                            WireAny::Float(2.5), WireAny::Bool(true), WireAny(),
                            WireAny::Int(-7, "int64")})}});
  a.RequiresNew = true;
  a.Sensitive = true;
  a.Type = 2;
  WireInstanceDiff d;
  d.Attributes = {{"name", a}};
  d.DestroyTainted = true;
  d.Meta = {{kTimeoutsKey,
             WireAny::Map({{"create", WireAny::Int(600000000000, "int64")}})}};
  return d;
}

WireResourceConfig SampleConfig() {
  WireResourceConfig c;
  c.ComputedKeys = {"retention_policy.0.name"};
  c.Raw = {{"retention_policy",
            WireAny::List({WireAny::Map({{"name", WireAny::String(kUnknown)}})},
                          "[]map[string]interface {}")}};
  c.Config = {{"tags", WireAny::Map({{"env", WireAny::String("prod")}},
                                    "map[string]string")}};
  return c;
}

WireProviderSchema SampleSchema() {
  WireDynType str{"\"string\""};
  WireProviderSchema s;
  s.Provider.emplace();
  s.Provider->Attributes["url"] = {str, "server URL", false, true, false, false};
  WireNestedBlock policy;
  policy.Block.Attributes["duration"] = {str, "", true, false, true, true};
  policy.Nesting = 3;
  policy.MinItems = 1;
  policy.MaxItems = -2;
  s.ResourceTypes["influxdb_database"].BlockTypes["retention_policy"] = policy;
  s.ResourceTypeSchemaVersions = {{"influxdb_database", 300}};
  return s;
}

std::string ObjRpcTestDir() {
  const char* root = std::getenv("ZV_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/objrpc";
}

std::string ReadVector(const std::string& file) {
  std::ifstream in(ObjRpcTestDir() + "/testdata/" + file, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing vector " << file;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

const std::string& GoGenerator() {
  static const std::string* path = [] {
    auto* p = new std::string;
    if (std::system("command -v go >/dev/null 2>&1") != 0) return p;
    std::string bin = (std::filesystem::temp_directory_path() /
                       ("zv_gobgen_" + std::to_string(getpid())))
                          .string();
    std::string build = "cd '" + ObjRpcTestDir() + "/gen' && go build -o '" + bin + "' .";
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
