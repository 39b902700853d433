/*
 * Checks JSON string quoting, including bytes that are not valid UTF-8, and the decoder and
 * encoder for single code points.
 */
#include "base/json_string.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace zv {
namespace {

TEST(JsonStringTest, EscapesWhatJsonAndHtmlReadersNeed) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\b\f\x1f", 4), R"("\u0000\u0008\u000c\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9", "\"caf\xc3\xa9 \\u2028\\u2029\""},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the function appends and does not overwrite.
    std::string out = "prefix:";
    AppendJsonString(&out, c.in);
    EXPECT_EQ(out, "prefix:" + c.want) << c.in;
  }
}

TEST(Utf8Test, DecodesAndEncodesOneCodePoint) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80\xff";
  size_t pos = 0;
  EXPECT_EQ(DecodeUtf8(text, &pos), 'a');
  EXPECT_EQ(DecodeUtf8(text, &pos), 0xe9);
  EXPECT_EQ(DecodeUtf8(text, &pos), 0x1f600);
  // The three characters take 1 + 2 + 4 = 7 bytes.
  EXPECT_EQ(pos, 7u);
  // A bad byte gives -1 but still advances by one, so a decoding loop cannot stall on it.
  EXPECT_EQ(DecodeUtf8(text, &pos), -1);
  EXPECT_EQ(pos, text.size());

  std::string out;
  AppendUtf8(&out, 0xe9);
  AppendUtf8(&out, 0x1f600);
  EXPECT_EQ(out, "\xc3\xa9\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace zv
