// The InfluxDB server fixture itself: isolation, authentication and clean-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/influxd_fixture.h"

namespace zv::testing {
namespace {

TEST(InfluxdFixtureTest, ServersRunSideBySideAndLeaveNothingBehind) {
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
  EXPECT_EQ(std::count(other->begin(), other->end(), "only_here"), 0);

  EXPECT_TRUE((*plain)->admin_username().empty());
  EXPECT_FALSE((*secured)->admin_username().empty());
  EXPECT_GE((*secured)->admin_password().size(), 16u);
  Result<std::vector<std::string>> users = (*secured)->FirstColumn("SHOW USERS");
  ASSERT_TRUE(users.ok()) << users.status().message();
  EXPECT_EQ(*users, std::vector<std::string>{(*secured)->admin_username()});

  for (Result<std::unique_ptr<InfluxdFixture>>* fixture : {&plain, &secured}) {
    const pid_t pid = (**fixture)->pid();
    const std::string dir = (**fixture)->dir();
    (**fixture).reset();
    EXPECT_EQ(kill(pid, 0), -1) << "influxd " << pid << " still runs";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  }
}

TEST(InfluxdFixtureTest, SaysSoWhenInfluxdIsMissing) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", "/nonexistent", 1);
  Result<std::unique_ptr<InfluxdFixture>> started = InfluxdFixture::Start();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.status().message().find("influxd is not installed"), std::string::npos)
      << started.status().message();
}

}  // namespace
}  // namespace zv::testing
