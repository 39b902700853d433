#include "base/quote.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(QuoteTextTest, EscapesWhatWouldNotReadBackPlainly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"name", R"("name")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"bad \xff", R"("bad \xff")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // A no-break space, a zero-width space, a private-use and an
      // unassigned code point do not print.
      {"\xc2\xa0\xe2\x80\x8b\xee\x80\x80", R"("\u00a0\u200b\ue000")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zv
