#include "base/wire_text.h"

#include <gtest/gtest.h>

#include <utf8proc.h>

namespace zv {
namespace {

bool IsValidUtf8(const std::string& s) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
    if (n <= 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kCut(kWireTextCutMarker);

TEST(WireTextTest, RepairsAndBounds) {
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"", 32, ""},
      {"plain text", 32, "plain text"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", 32, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // A stray byte, a truncated sequence, an encoded surrogate and an
      // overlong slash each become one replacement per bad byte.
      {"a\xFF" "b", 32, "a" + kFffd + "b"},
      {"x\xE2\x82", 32, "x" + kFffd + kFffd},
      {"\xED\xA0\x80", 32, kFffd + kFffd + kFffd},
      {"\xC0\xAF", 32, kFffd + kFffd},
      // Exactly at the limit stays whole; one byte over is cut, with the
      // marker inside the limit.
      {std::string(32, 'a'), 32, std::string(32, 'a')},
      {std::string(33, 'a'), 32, std::string(32 - kCut.size(), 'a') + kCut},
      // The cut never splits a character.
      {std::string(32 - kCut.size() - 1, 'a') + "\xC3\xA9\xC3\xA9" + std::string(20, 'b'), 32,
       std::string(32 - kCut.size() - 1, 'a') + kCut},
  };
  for (const Case& c : cases) {
    std::string got = WireText(c.in, c.limit);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(got.size(), c.limit);
    EXPECT_TRUE(IsValidUtf8(got));
  }
}

TEST(WireTextTest, DefaultBoundHoldsForHugeInvalidText) {
  std::string huge(1 << 20, '\xFF');
  std::string got = WireText(huge);
  EXPECT_LE(got.size(), kWireTextLimit);
  EXPECT_TRUE(IsValidUtf8(got));
  EXPECT_EQ(got.substr(got.size() - kCut.size()), kCut);
}

}  // namespace
}  // namespace zv
