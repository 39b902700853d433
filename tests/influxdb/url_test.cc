#include "influxdb/url.h"

#include <gtest/gtest.h>

namespace zv::influxdb {
namespace {

TEST(ParseUrlTest, SplitsAbsoluteUrls) {
  Result<Url> url = ParseUrl("HTTPS://us%40er:p%3Ass@db.example:8443/influx/x?a=1&b=2#frag");
  ASSERT_TRUE(url.ok()) << url.status().message();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_TRUE(url->has_authority);
  ASSERT_TRUE(url->user.has_value());
  EXPECT_EQ(url->user->username, "us@er");
  EXPECT_EQ(url->user->password, "p:ss");
  EXPECT_TRUE(url->user->has_password);
  EXPECT_EQ(url->host, "db.example");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/influx/x");
  EXPECT_EQ(url->query, "a=1&b=2");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->ToStringWithoutUser(), "https://db.example:8443/influx/x?a=1&b=2#frag");
}

TEST(ParseUrlTest, KeepsWhatIsAbsentApart) {
  Result<Url> url = ParseUrl("http://u@[::1]");
  ASSERT_TRUE(url.ok()) << url.status().message();
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->port, "");
  EXPECT_EQ(url->path, "");
  EXPECT_FALSE(url->query.has_value());
  EXPECT_FALSE(url->fragment.has_value());
  ASSERT_TRUE(url->user.has_value());
  EXPECT_EQ(url->user->username, "u");
  EXPECT_FALSE(url->user->has_password);

  // The last "@" ends the user information, as a password with an "@"
  // written unescaped needs.
  Result<Url> at_sign = ParseUrl("http://admin:p@ss@h/");
  ASSERT_TRUE(at_sign.ok()) << at_sign.status().message();
  EXPECT_EQ(at_sign->host, "h");
  ASSERT_TRUE(at_sign->user.has_value());
  EXPECT_EQ(at_sign->user->password, "p@ss");

  Result<Url> empty_query = ParseUrl("http://h/?");
  ASSERT_TRUE(empty_query.ok());
  EXPECT_EQ(empty_query->query, "");
}

TEST(ParseUrlTest, AcceptsReferencesThatCannotBeSentLater) {
  // Relative references and other schemes are valid URLs; the client
  // refuses them when it sends.
  struct Case {
    const char* text;
    const char* scheme;
    bool has_authority;
    const char* host;
    const char* path;
  };
  for (const Case& c : {Case{"influx/db", "", false, "", "influx/db"},
                        Case{"//h:1/p", "", true, "h", "/p"},
                        Case{"localhost:8086", "localhost", false, "", "8086"},
                        Case{"ftp://files.example/x", "ftp", true, "files.example", "/x"},
                        Case{"http://[fe80::1%25eth0]:8086/x", "http", true, "[fe80::1%25eth0]",
                             "/x"},
                        Case{"http://h:/x", "http", true, "h", "/x"},
                        Case{"", "", false, "", ""}}) {
    Result<Url> url = ParseUrl(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.status().message();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->has_authority, c.has_authority) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
}

TEST(ParseUrlTest, RefusesMalformedReferencesWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the message
  };
  for (const Case& c : {Case{"http://h:99999/", "Port number"},
                        Case{"http://h:8o86/", "Port number"},
                        Case{"http://h:1:2/", "Bad hostname"},
                        Case{"http://h\"x/", "Bad hostname"},
                        Case{"http://[::1/", "Bad IPv6 address"},
                        Case{"http://[::1]x/", "Bad IPv6 address"},
                        Case{"http://[zz::1]/", "Bad IPv6 address"},
                        Case{"http://h/%zz", "invalid URL escape \"%zz\""},
                        Case{"http://h/%4", "invalid URL escape \"%4\""},
                        Case{"http://h/a b", "invalid space"},
                        Case{"http://h/\n", "invalid control character"},
                        Case{"://h", "missing protocol scheme"},
                        Case{"1a:b", "first path segment"}}) {
    Result<Url> url = ParseUrl(c.text);
    ASSERT_FALSE(url.ok()) << c.text;
    EXPECT_NE(url.status().message().find(c.reason), std::string::npos)
        << c.text << ": " << url.status().message();
  }
}

TEST(QueryStringTest, FormEncodingEscapesAllButUnreservedBytes) {
  EXPECT_EQ(FormEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(FormEscape("a b+c/d?e&f=g;h\"i'j%k"), "a+b%2Bc%2Fd%3Fe%26f%3Dg%3Bh%22i%27j%25k");
  EXPECT_EQ(FormEscape("\xc3\xa9\x01\x7f\xff"), "%C3%A9%01%7F%FF");
}

TEST(QueryStringTest, DecodesPairsAndWritesKeysInAscendingOrder) {
  QueryParams params = ParseQueryString("z=1&&a=x+y%20z&b&c=%zz&a=2&=v");
  EXPECT_EQ(params, (QueryParams{{"", {"v"}}, {"a", {"x y z", "2"}}, {"b", {""}}, {"z", {"1"}}}));
  EXPECT_EQ(EncodeQueryString(params), "=v&a=x+y+z&a=2&b=&z=1");
}

TEST(WithEndpointTest, JoinsTheEndpointToThePathAndDropsUserAndFragment) {
  Result<Url> base = ParseUrl("http://u:p@h:1/x/y/?a=1#f");
  ASSERT_TRUE(base.ok());
  Url ping = WithEndpoint(*base, "ping", std::nullopt);
  EXPECT_EQ(ping.ToStringWithoutUser(), "http://h:1/x/y/ping?a=1");
  EXPECT_FALSE(ping.user.has_value());
  EXPECT_EQ(WithEndpoint(*base, "query", "db=").ToStringWithoutUser(), "http://h:1/x/y/query?db=");

  struct Case {
    const char* base;
    const char* query;  // the query endpoint's address
  };
  for (const Case& c : {Case{"http://h", "http://h/query"},
                        Case{"http://h/", "http://h/query"},
                        Case{"http://h/influx", "http://h/influx/query"},
                        Case{"http://h/influx/", "http://h/influx/query"},
                        Case{"http://h/a%20b//", "http://h/a%20b//query"},
                        Case{"x/y", "x/y/query"},
                        Case{"", "query"}}) {
    Result<Url> url = ParseUrl(c.base);
    ASSERT_TRUE(url.ok()) << c.base;
    EXPECT_EQ(WithEndpoint(*url, "query", std::nullopt).ToStringWithoutUser(), c.query) << c.base;
  }
}

}  // namespace
}  // namespace zv::influxdb
