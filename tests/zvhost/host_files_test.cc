// The run description and the state file of the host tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/plugin_binary.h"
#include "zvhost/host_files.h"

namespace zv::zvhost {
namespace {

TEST(RunConfig, RejectsWhatItCannotMeanSomething) {
  struct Case {
    const char* text;
    const char* want;  // empty: accepted
  } cases[] = {
      {R"({"resources":[{"type":"t","name":"a","attributes":{"x":1}}]})", ""},
      {R"({"resources":[{"type":"t","name":"a"},{"type":"t","name":"a"}]})", "declared twice"},
      {R"({"resources":[{"type":"t"}]})", "needs a \"type\" and a \"name\""},
      {R"({"provider":[]})", "\"provider\" must be an object"},
      {R"({"providers":{}})", "unknown key"},
      {R"({"resources":)", "not valid JSON"},
  };
  for (const Case& c : cases) {
    Result<RunConfig> r = ParseRunConfig(c.text);
    if (*c.want == '\0') {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.status().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.status().message().find(c.want), std::string::npos) << r.status().message();
    }
  }
}

TEST(StateFile, SavedAtomicallyOwnerOnlyAndReadBack) {
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/run.zvstate";
  Result<StateFile> missing = LoadStateFile(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->resources.empty());

  StateFile state;
  // Exact digits beyond a double survive: the state is kept as text.
  state.Put({"influxdb_database", "a", 1, R"({"id":"a","n":12345678901234567890123})", "{\"k\":1}"});
  state.Put({"influxdb_user", "u", 0, R"({"id":"u"})", ""});
  state.Put({"influxdb_database", "a", 2, R"({"id":"a2"})", ""});  // replaces, keeps order
  ASSERT_TRUE(SaveStateFileAtomically(state, path).ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "run.zvstate") << "temporary file left behind";
  }
  Result<StateFile> back = LoadStateFile(path);
  ASSERT_TRUE(back.ok()) << back.status().message();
  ASSERT_EQ(back->resources.size(), 2u);
  EXPECT_EQ(back->resources[0].state_json, R"({"id":"a2"})");
  EXPECT_EQ(back->resources[0].schema_version, 2);
  EXPECT_EQ(back->resources[1].name, "u");

  state.Put({"influxdb_database", "a", 1, R"({"id":"a","n":12345678901234567890123})", ""});
  ASSERT_TRUE(SaveStateFileAtomically(state, path).ok());
  back = LoadStateFile(path);
  EXPECT_EQ(back->resources[0].state_json, R"({"id":"a","n":12345678901234567890123})");
}

}  // namespace
}  // namespace zv::zvhost
