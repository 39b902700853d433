// The run description and the state file of the host tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/plugin_binary.h"
#include "zvhost/host_files.h"

namespace zv::zvhost {
namespace {

// Each text is parsed on its own and judged by a fragment of the error message, so the parser may
// word the rest freely. The misspelt key "providers" has to fail rather than be ignored, since
// otherwise the provider settings would be silently dropped.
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
      // Stops the test here, because the next check reads a failure message that an accepted text
      // does not have.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.status().message().find(c.want), std::string::npos) << r.status().message();
    }
  }
}

TEST(StateFile, SavedAtomicallyOwnerOnlyAndReadBack) {
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/run.zvstate";
  // Nothing has been written in the scratch directory yet. A file that does not exist loads as an
  // empty state, not as an error, so a first run needs no preparation.
  Result<StateFile> missing = LoadStateFile(path);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->resources.empty());

  StateFile state;
  // Exact digits beyond a double survive: the state is kept as text.
  state.Put({"influxdb_database", "a", 1, R"({"id":"a","n":12345678901234567890123})", "{\"k\":1}"});
  state.Put({"influxdb_user", "u", 0, R"({"id":"u"})", ""});
  // Put matches on type and name together. The list goes from [a, u] to [a at version 2, u], which
  // is why two entries are expected below and "a" is still at index 0.
  state.Put({"influxdb_database", "a", 2, R"({"id":"a2"})", ""});  // replaces, keeps order
  ASSERT_TRUE(SaveStateFileAtomically(state, path).ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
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

  // The 23-digit number put first was replaced before any save, so it is put again here to reach
  // the disk. A double keeps about 17 significant digits, so parsing and reprinting the number
  // would change it. This save also goes over an existing file.
  state.Put({"influxdb_database", "a", 1, R"({"id":"a","n":12345678901234567890123})", ""});
  ASSERT_TRUE(SaveStateFileAtomically(state, path).ok());
  back = LoadStateFile(path);
  EXPECT_EQ(back->resources[0].state_json, R"({"id":"a","n":12345678901234567890123})");
}

TEST(StateFile, TextReadsBackExactlyAndRefusesWhatIsNotUtf8) {
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/run.zvstate";
  StateFile state;
  // The name needs escaping for its quote and backslash. The state text holds a raw newline inside
  // a string, so it is not valid JSON itself and survives only if it is stored as an opaque
  // string. The private data mixes a control byte, a tab and a four-byte character.
  state.Put({"influxdb_user", "q\"uo\\te", 3,
             "{\"password\":\"<&>\\u0000\u00e9\u2028\\\"\n\"}", "\x01\t\xf0\x9f\x98\x80"});
  ASSERT_TRUE(SaveStateFileAtomically(state, path).ok());
  Result<StateFile> back = LoadStateFile(path);
  ASSERT_TRUE(back.ok()) << back.status().message();
  ASSERT_EQ(back->resources.size(), 1u);
  EXPECT_EQ(back->resources[0].name, state.resources[0].name);
  EXPECT_EQ(back->resources[0].schema_version, 3);
  EXPECT_EQ(back->resources[0].state_json, state.resources[0].state_json);
  EXPECT_EQ(back->resources[0].private_data, state.resources[0].private_data);

  // Bytes that are not UTF-8 cannot be kept as JSON text: the save fails
  // and the file keeps what it had.
  state.Put({"influxdb_user", "bad", 0, "{}", "\xff\xfe"});
  Status refused = SaveStateFileAtomically(state, path);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("not UTF-8"), std::string::npos) << refused.message();
  back = LoadStateFile(path);
  ASSERT_TRUE(back.ok());
  // The state in memory now has two resources, so finding one shows that the file is still the
  // earlier save.
  EXPECT_EQ(back->resources.size(), 1u);
}

// Many resources finishing at once: each caller goes on only once the
// file on disk holds its change, and every change ends up in the file.
TEST(StateFileSaver, EveryChangeIsOnDiskWhenItsWaitReturns) {
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/run.zvstate";
  std::mutex state_mu;
  StateFile state;
  // The saver works on the caller's state and mutex through pointers, so both are declared before
  // it and outlive it.
  StateFileSaver saver(path, &state_mu, &state);
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::string> missing;  // guarded by missing_mu
  std::mutex missing_mu;
  std::vector<std::thread> threads;  // joined below
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "_" + std::to_string(i);
        uint64_t change;
        {
          // The change is made and numbered under one lock, so the number stands for a state that
          // includes it. The lock is released before the wait, letting other threads add their
          // changes meanwhile.
          std::lock_guard<std::mutex> lock(state_mu);
          state.Put({"influxdb_database", name, 0, "{\"id\":\"" + name + "\"}", ""});
          change = saver.Changed();
        }
        Status saved = saver.WaitSaved(change);
        // This read can overlap a save made for another thread, so it also checks that a reader
        // never meets a half-written file.
        Result<StateFile> on_disk = LoadStateFile(path);
        std::lock_guard<std::mutex> lock(missing_mu);
        if (!saved.ok() || !on_disk.ok() || !on_disk->Find("influxdb_database", name)) {
          missing.push_back(name);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The message is built only when the check fails, so missing[0] is not read from an empty
  // vector.
  EXPECT_TRUE(missing.empty()) << missing.size() << " changes not on disk, first " << missing[0];
  Result<StateFile> final_state = LoadStateFile(path);
  ASSERT_TRUE(final_state.ok());
  // Names are built from thread and step, so 8 times 25 gives 200 distinct resources and none
  // replaces another.
  EXPECT_EQ(final_state->resources.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace zv::zvhost
