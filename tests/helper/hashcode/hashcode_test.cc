#include "helper/hashcode/hashcode.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::hashcode {
namespace {

TEST(HashcodeString, KnownChecksums) {
  struct Case {
    std::string text;
    int want;
  };
  const Case cases[] = {
      {"abc", 891568578},   // CRC 0x352441C2, already non-negative
      {"a", 390611389},     // CRC 0xE8B7BE43, negative as int32: negated
      {"", 0},              // CRC of nothing is 0
      {std::string("a\0b", 3), 367556721},  // every byte counts, NUL too
      // CRC 0x80000000: the int32 minimum, whose negation overflows.
      {"zv\xc4\xd2\x83\x1b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text), c.want) << c.text;
}

TEST(HashcodeString, NeverNegative) {
  for (int i = 0; i < 2000; ++i) {
    EXPECT_GE(String("element-" + std::to_string(i)), 0) << i;
  }
}

}  // namespace
}  // namespace zv::hashcode
