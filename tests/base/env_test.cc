/*
 * Runs MillisecondsFromEnv over a table of settings for one variable: plain digits from 0 to
 * 86400000 are read, while an unset, empty, signed, padded, suffixed or larger value gives
 * nullopt.
 */
#include "base/env.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using std::chrono::milliseconds;

TEST(MillisecondsFromEnvTest, ReadsOnlyAWholeNumberOfMilliseconds) {
  struct Case {
    const char* value;  // null: unset
    std::optional<milliseconds> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},  {"", std::nullopt},       {"0", milliseconds(0)},
      {"250", milliseconds(250)}, {"86400000", milliseconds(86400000)},
      {"86400001", std::nullopt}, {"-5", std::nullopt},   {"+5", std::nullopt},
      {"5s", std::nullopt},     {" 5", std::nullopt},     {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value) {
      // The final 1 overwrites what the previous case left.
      setenv("ZV_TEST_MILLISECONDS", c.value, 1);
    } else {
      unsetenv("ZV_TEST_MILLISECONDS");
    }
    EXPECT_EQ(MillisecondsFromEnv("ZV_TEST_MILLISECONDS"), c.want) << (c.value ? c.value : "unset");
  }
  // The environment belongs to the process, so later tests would see a leftover value.
  unsetenv("ZV_TEST_MILLISECONDS");
}

}  // namespace
}  // namespace zv
