#include <gtest/gtest.h>

#include "influxdb/statements.h"

namespace zv::influxdb {
namespace {

TEST(QuoteIdentifierTest, EscapesEachCharacterOnce) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  for (const Case& c : {
           Case{"", R"("")"},
           Case{"metrics", R"("metrics")"},
           Case{"a b", R"("a b")"},
           Case{"a\"b", R"("a\"b")"},  // one backslash, not three
           Case{"a\\b", R"("a\\b")"},
           Case{"\\\"", R"("\\\"")"},
           Case{"semi;colon'quote", R"("semi;colon'quote")"},
           Case{"a\tb\nc\rd", R"("a\tb\nc\rd")"},
           Case{std::string("\a\b\f\v", 4), R"("\a\b\f\v")"},
           Case{std::string("\0\x01\x1f", 3), R"("\x00\x01\x1f")"},
           Case{"\x7f", R"("\u007f")"},
           Case{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
           Case{"nb\xc2\xa0sp", R"("nb\u00a0sp")"},          // a separator, not the ASCII space
           Case{"\xe2\x80\x8b", R"("\u200b")"},              // zero-width space, a format character
           Case{"\xf3\xa0\x80\x81", R"("\U000e0001")"},      // a tag character beyond U+FFFF
           Case{"bad\xff\xc3", R"("bad\xff\xc3")"},           // bytes that are not UTF-8
           Case{"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // an encoded surrogate is not UTF-8
       }) {
    EXPECT_EQ(QuoteIdentifier(c.name), c.quoted);
  }
}

}  // namespace
}  // namespace zv::influxdb
