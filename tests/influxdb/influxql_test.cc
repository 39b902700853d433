// The text checks that keep configured values inside the statement they are
// placed into, and the state form of secrets.
#include "influxdb/influxql.h"

#include <gtest/gtest.h>

#include "influxdb/provider.h"
#include "influxdb/resource_user.h"

namespace zv::influxdb {
namespace {


// The expected texts include the single quotes that QuoteStringLiteral puts around the value.
// Inside them a backslash becomes two, a quote gets a backslash before it, and other text such as
// a space stays as it is.
TEST(QuoteStringLiteralTest, EscapesEverythingThatCouldEndTheLiteral) {
  EXPECT_EQ(QuoteStringLiteral(""), "''");
  EXPECT_EQ(QuoteStringLiteral("pa ss"), "'pa ss'");
  EXPECT_EQ(QuoteStringLiteral("it's"), "'it\\'s'");
  // Left as it is, a backslash at the end would escape the closing quote, and the literal would
  // run on into the rest of the statement.
  EXPECT_EQ(QuoteStringLiteral("a\\"), "'a\\\\'");
  // Without escaping the backslash, \' would leave the quote unescaped.
  EXPECT_EQ(QuoteStringLiteral("x\\' WITH ALL PRIVILEGES --"),
            "'x\\\\\\' WITH ALL PRIVILEGES --'");
  // The line feed comes out as two characters, a backslash and the letter n, so the statement
  // stays on one line.
  EXPECT_EQ(QuoteStringLiteral("two\nlines"), "'two\\nlines'");
}

// A duration is one or more pairs of digits and a unit with nothing before, between or after them,
// so 1d12h30m is three pairs. INF in upper, lower or mixed case counts when allow_inf is set, and
// then only as the whole text.
TEST(DurationLiteralTest, AcceptsUnitPairsAndInfOnlyWhereAllowed) {
  struct Case {
    const char* text;
    bool allow_inf;
    bool want;
  };
  // The bytes \xC2\xB5 are the micro sign in UTF-8. 1h1 fails because its last number has no unit,
  // 1mss because an s without digits is left after 1ms, and an empty text fails even where INF is
  // allowed.
  const Case cases[] = {
      {"1h", false, true},        {"7d", false, true},       {"1d12h30m", false, true},
      {"100ms", false, true},     {"5ns", false, true},      {"3u", false, true},
      {"3\xC2\xB5", false, true}, {"2w", false, true},       {"0s", false, true},
      {"INF", true, true},        {"inf", true, true},       {"Inf", true, true},
      {"INF", false, false},      {"", true, false},         {"1", false, false},
      {"h", false, false},        {"1h ", false, false},     {" 1h", false, false},
      {"1y", false, false},       {"1.5h", false, false},    {"-1h", false, false},
      {"1h1", false, false},      {"1mss", false, false},    {"INFINITY", true, false},
      {"1h REPLICATION 1; DROP DATABASE \"other\" --", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDurationLiteral(c.text, c.allow_inf), c.want)
        << c.text << " allow_inf=" << c.allow_inf;
  }
}

TEST(DurationLiteralTest, ValidateFuncNamesTheAttribute) {
  // The first flag lets INF through and the second lets an empty text through. The last two checks
  // of this test give each validator the value that only the other one accepts.
  auto duration = ValidateDuration(true, false);
  auto shard = ValidateDuration(false, true);
  EXPECT_TRUE(duration(FlatValue::String("INF"), "retention_policies.0.duration").errors.empty());
  EXPECT_TRUE(shard(FlatValue::String(""), "retention_policies.0.shardgroupduration")
                  .errors.empty());

  auto bad = duration(FlatValue::String("1h; DROP DATABASE x"), "retention_policies.0.duration");
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_TRUE(bad.warnings.empty());
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the attribute's path followed by the refused value.
  EXPECT_EQ(bad.errors[0].message().rfind("\"retention_policies.0.duration\": \"1h; DROP", 0), 0u)
      << bad.errors[0].message();
  EXPECT_EQ(duration(FlatValue::String(""), "d").errors.size(), 1u);
  EXPECT_EQ(shard(FlatValue::String("INF"), "s").errors.size(), 1u);
}

// CheckFragment decides on the characters alone, without following quotes, comments or regular
// expressions. Tab, line feed and carriage return pass, while other control characters and broken
// UTF-8 are refused.
TEST(FragmentCheckTest, RefusesEverySeparatorAndWhatTheServerCannotRead) {
  struct Case {
    // A std::string and not a C string, because one case holds a zero byte in its middle. That
    // case gives its length of 16 explicitly: 8 characters, the zero byte and 7 more.
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"SELECT mean(value) INTO \"db\".\"rp\".\"m\" FROM cpu GROUP BY time(1h)", true},
      {"EVERY 30m FOR 2h", true},
      {"", true},
      {"SELECT a -- note\nFROM m", true},
      {"SELECT\ta\r\nFROM m", true},
      {"SELECT value / 2 FROM m", true},
      {"SELECT * FROM m WHERE host =~ /a.b/", true},
      // A ";" anywhere: the server splits at every one its scanner sees, and
      // a rule that needs no scanner cannot disagree with it.
      {"SELECT 1; DROP DATABASE \"other\"", false},
      {";", false},
      {"SELECT * FROM m WHERE host = 'a;b'", false},
      {"SELECT \"a;b\" FROM m", false},
      {"SELECT * FROM m WHERE host =~ /a;b/", false},
      {"SELECT a /* ; */ FROM m", false},
      {"SELECT a -- ;\nFROM m", false},
      {"SELECT * FROM m WHERE a =~ /'/; DROP DATABASE x; SELECT '/", false},
      {"SELECT mean(\"value\")*2./2 INTO \"x\" FROM \"cpu\" GROUP BY time(1h) END; DROP "
       "DATABASE \"victim\"; CREATE CONTINUOUS QUERY \"c2\" ON \"cqdb\" BEGIN SELECT 1/2",
       false},
      {"SELECT 1 \xEF\xBC\x9B DROP", true},  // a full-width semicolon is no separator
      // What the server's scanner reads as the end of the text, or cannot
      // read at all.
      {std::string("SELECT 1\0 FROM m", 16), false},
      {"SELECT 1 \x1b FROM m", false},
      {"SELECT 1 \x7f FROM m", false},
      {"SELECT 'caf\xC3' FROM m", false},
  };
  for (const Case& c : cases) {
    Status s = CheckFragment("query", c.text);
    EXPECT_EQ(s.ok(), c.ok) << c.text << ": " << s.message();
  }
  // ValidateFragment gives the same check in the form a schema attribute takes, where a refusal
  // becomes one error that starts with the attribute's path.
  auto check = ValidateFragment();
  auto out = check(FlatValue::String("SELECT 1; DROP DATABASE x"), "resample");
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].message(),
            "\"resample\": must not contain \";\" anywhere, not even inside quotes: the "
            "server would read it as the end of the statement");
}

// Quotes, backslashes, semicolons and printable characters beyond ASCII are accepted in a name. A
// refused character is reported by its code point, so a tab reads as U+0009.
TEST(NameCheckTest, RefusesWhatAQuotedIdentifierCannotCarry) {
  struct Case {
    std::string text;
    const char* want;  // the start of the rule; empty: accepted
  };
  // The no-break space is refused although it is no control character; its UTF-8 bytes C2 A0 are
  // reported as the single code point U+00A0. The byte FF occurs nowhere in valid UTF-8.
  const Case cases[] = {
      {"metrics", ""},
      {"a \"quoted\" name", ""},
      {"back\\slash; DROP DATABASE x --", ""},
      {"caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", ""},
      {"", "must not be empty"},
      {"tab\tname", "holds the character U+0009"},
      {"line\nbreak", "holds the character U+000A"},
      {"cr\r", "holds the character U+000D"},
      {std::string("nul\0", 4), "holds the character U+0000"},
      {"esc\x1b", "holds the character U+001B"},
      {"del\x7f", "holds the character U+007F"},
      {"nbsp\xC2\xA0", "holds the character U+00A0"},
      {"bad\xFF", "is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    Status s = CheckName("retention_policies.1.name", c.text);
    // Looks at the first character, since comparing the pointer with "" would not compare the
    // texts.
    if (*c.want == '\0') {
      EXPECT_TRUE(s.ok()) << c.text << ": " << s.message();
      continue;
    }
    EXPECT_EQ(s.message().rfind(std::string("\"retention_policies.1.name\": ") + c.want, 0), 0u)
        << s.message();
  }
}

// Passwords are placed in a string literal, where QuoteStringLiteral can write a line feed as an
// escape. CheckPassword also accepts the no-break space that CheckName refuses, but no empty
// password.
TEST(PasswordCheckTest, AllowsOnlyTheLineFeedAmongControlCharacters) {
  for (std::string ok : {"s3cret", "two\nlines", "it's \\ \"q\" ; --", "\xC2\xA0 nbsp"}) {
    EXPECT_TRUE(CheckPassword("password", ok).ok()) << ok;
  }
  for (std::string bad : {std::string(), std::string("cr\r"), std::string("tab\t"),
                          std::string("nul\0", 4), std::string("del\x7f"),
                          std::string("bad\xC3")}) {
    Status s = CheckPassword("password", bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.message().rfind("\"password\": ", 0), 0u);
    // The refusal never quotes the password.
    if (!bad.empty()) {
      // An empty text is found at position 0 of every message, so the search means something for
      // the non-empty passwords only.
      EXPECT_EQ(s.message().find(bad), std::string::npos) << s.message();
    }
  }
}

// The cases stand on both sides of each bound: 1 and 2147483647 pass, 0 and 2147483648 do not. The
// 64-bit type holds the value above the upper bound without wrapping, so it reaches the check as
// it is.
TEST(ReplicationCheckTest, IsAnIntegerFromOneTo2Pow31Minus1) {
  for (int64_t ok : {int64_t{1}, int64_t{3}, int64_t{2147483647}}) {
    EXPECT_TRUE(CheckReplication("r", ok).ok()) << ok;
  }
  for (int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{2147483648}}) {
    EXPECT_EQ(CheckReplication("retention_policies.0.replication", bad).message(),
              "\"retention_policies.0.replication\": must be an integer from 1 to "
              "2147483647, got " + std::to_string(bad));
  }
  auto check = ValidateReplication();
  EXPECT_TRUE(check(FlatValue::Int(1), "r").errors.empty());
  EXPECT_EQ(check(FlatValue::Int(0), "r").errors.size(), 1u);
}

// The match is exact, so neither another case nor the longer "ALL PRIVILEGES", which is how SHOW
// GRANTS spells it in the live tests, is accepted in a configuration.
TEST(PrivilegeCheckTest, AcceptsExactlyUpperCaseNames) {
  for (const char* ok : {"ALL", "READ", "WRITE"}) {
    EXPECT_TRUE(ValidatePrivilege(FlatValue::String(ok), "grant.1.privilege").errors.empty());
  }
  for (const char* bad : {"read", "Write", "ALL PRIVILEGES", ""}) {
    auto out = ValidatePrivilege(FlatValue::String(bad), "grant.123.privilege");
    EXPECT_TRUE(out.warnings.empty());
    ASSERT_EQ(out.errors.size(), 1u) << bad;
    EXPECT_EQ(out.errors[0].message(),
              "\"grant.123.privilege\" must be one of following values: (READ|WRITE|ALL). "
              "Please use uppercase values only");
  }
}

TEST(HashSumTest, IsLowerCaseSha256) {
  EXPECT_EQ(HashSumText(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashSum(FlatValue::String("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The value form and the text form must agree beyond ASCII too: both hash the two UTF-8 bytes of
  // the character.
  EXPECT_EQ(HashSum(FlatValue::String("\xC3\xA9")), HashSumText("\xC3\xA9"));
}

}  // namespace
}  // namespace zv::influxdb
