// The InfluxDB server fixture itself: isolation, authentication and clean-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/influxd_fixture.h"

namespace zv::testing {
namespace {

TEST(InfluxdFixtureTest, ServersRunSideBySideAndLeaveNothingBehind) {
  // Both servers stay up until the loop at the end, so they must not share a port or a directory.
  Result<std::unique_ptr<InfluxdFixture>> plain = InfluxdFixture::Start();
  ASSERT_TRUE(plain.ok()) << plain.status().message();
  Result<std::unique_ptr<InfluxdFixture>> secured =
      InfluxdFixture::Start(InfluxdOptions{.auth_enabled = true});
  ASSERT_TRUE(secured.ok()) << secured.status().message();
  EXPECT_NE((*plain)->http_port(), (*secured)->http_port());
  EXPECT_NE((*plain)->dir(), (*secured)->dir());

  // Each holds only its own objects.
  ASSERT_TRUE((*plain)->Query("CREATE DATABASE only_here").ok());
  Result<std::vector<std::string>> other = (*secured)->FirstColumn("SHOW DATABASES");
  ASSERT_TRUE(other.ok()) << other.status().message();
  // The database was created on the other server, so it must not show up here.
  EXPECT_EQ(std::count(other->begin(), other->end(), "only_here"), 0);

  EXPECT_TRUE((*plain)->admin_username().empty());
  EXPECT_FALSE((*secured)->admin_username().empty());
  EXPECT_GE((*secured)->admin_password().size(), 16u);
  Result<std::vector<std::string>> users = (*secured)->FirstColumn("SHOW USERS");
  ASSERT_TRUE(users.ok()) << users.status().message();
  // The administrator must be the only user on the secured server.
  EXPECT_EQ(*users, std::vector<std::string>{(*secured)->admin_username()});

  for (Result<std::unique_ptr<InfluxdFixture>>* fixture : {&plain, &secured}) {
    // The process id and directory are copied first, because the fixture is gone after the reset.
    const pid_t pid = (**fixture)->pid();
    const std::string dir = (**fixture)->dir();
    (**fixture).reset();
    // Signal 0 sends nothing and only asks whether the process exists. A zombie would still be
    // found, so the fixture must have waited for its server as well as stopped it.
    EXPECT_EQ(kill(pid, 0), -1) << "influxd " << pid << " still runs";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  }
}

// Whether `pid` has ended (a zombie counts: it no longer runs).
bool HasEnded(pid_t pid) {
  // A failure other than ESRCH means that the process exists but may not be signalled, so it has
  // not ended.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  // The state is the third field, which holds as long as the command name has no space. If the
  // file is gone by now, the state stays empty and the answer is false; a caller that polls gets
  // its answer from kill next time.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, command, state;
  stat >> pid_field >> command >> state;
  return state == "Z";
}

TEST(InfluxdFixtureTest, WhatADeadTestProgramLeavesIsCleanedUp) {
  // A test program that dies without running destructors: a child that
  // starts a fixture and exits at once.
  struct Abandoned {
    // Stays 0 when the child could not start a server, which the parent checks after reading.
    pid_t server_pid;
    char dir[512];
  } abandoned{};
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<std::unique_ptr<InfluxdFixture>> started = InfluxdFixture::Start();
    Abandoned report{};
    if (started.ok()) {
      report.server_pid = (*started)->pid();
      // Copies at most one byte less than the array holds; the zeroed struct supplies the final
      // zero.
      std::strncpy(report.dir, (*started)->dir().c_str(), sizeof report.dir - 1);
    }
    (void)!write(pipe_fds[1], &report, sizeof report);
    // Leaves without running destructors, so the server and its directory are left behind as the
    // test needs. It also keeps the child from going on with the rest of the tests.
    _exit(0);
  }
  // With its own write end closed, the parent's read returns instead of blocking if the child dies
  // before it writes.
  close(pipe_fds[1]);
  ASSERT_EQ(read(pipe_fds[0], &abandoned, sizeof abandoned),
            static_cast<ssize_t>(sizeof abandoned));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GT(abandoned.server_pid, 0) << "the child could not start influxd";

  // The server dies with its test program...
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server is not a child of this process, so it cannot be waited for and is polled every 10
  // ms, for up to five seconds.
  while (!HasEnded(abandoned.server_pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(HasEnded(abandoned.server_pid)) << "influxd " << abandoned.server_pid;
  // ... and the next fixture removes its directory.
  ASSERT_TRUE(std::filesystem::exists(abandoned.dir));
  Result<std::unique_ptr<InfluxdFixture>> next = InfluxdFixture::Start();
  ASSERT_TRUE(next.ok()) << next.status().message();
  EXPECT_FALSE(std::filesystem::exists(abandoned.dir)) << abandoned.dir;
}

TEST(InfluxdFixtureTest, SaysSoWhenInfluxdIsMissing) {
  const char* old_path = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", "/nonexistent", 1);
  Result<std::unique_ptr<InfluxdFixture>> started = InfluxdFixture::Start();
  // Restored before the first assertion: a failed one returns at once and would leave the broken
  // PATH to later tests.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.status().message().find("influxd is not installed"), std::string::npos)
      << started.status().message();
}

}  // namespace
}  // namespace zv::testing
