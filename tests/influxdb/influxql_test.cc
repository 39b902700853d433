// The text checks that keep configured values inside the statement they are
// placed into, and the state form of secrets.
#include "influxdb/influxql.h"

#include <gtest/gtest.h>

#include "influxdb/provider.h"
#include "influxdb/resource_user.h"

namespace zv::influxdb {
namespace {

using schema::FieldValue;

TEST(QuoteStringLiteralTest, EscapesEverythingThatCouldEndTheLiteral) {
  EXPECT_EQ(QuoteStringLiteral(""), "''");
  EXPECT_EQ(QuoteStringLiteral("pa ss"), "'pa ss'");
  EXPECT_EQ(QuoteStringLiteral("it's"), "'it\\'s'");
  EXPECT_EQ(QuoteStringLiteral("a\\"), "'a\\\\'");
  // Without escaping the backslash, \' would leave the quote unescaped.
  EXPECT_EQ(QuoteStringLiteral("x\\' WITH ALL PRIVILEGES --"),
            "'x\\\\\\' WITH ALL PRIVILEGES --'");
  EXPECT_EQ(QuoteStringLiteral("two\nlines"), "'two\\nlines'");
}

TEST(DurationLiteralTest, AcceptsUnitPairsAndInfOnlyWhereAllowed) {
  struct Case {
    const char* text;
    bool allow_inf;
    bool want;
  };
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
  auto duration = ValidateDuration(true, false);
  auto shard = ValidateDuration(false, true);
  EXPECT_TRUE(duration(FieldValue::String("INF"), "retention_policies.0.duration").errors.empty());
  EXPECT_TRUE(shard(FieldValue::String(""), "retention_policies.0.shardgroupduration")
                  .errors.empty());

  auto bad = duration(FieldValue::String("1h; DROP DATABASE x"), "retention_policies.0.duration");
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_TRUE(bad.warnings.empty());
  EXPECT_EQ(bad.errors[0].message().rfind("\"retention_policies.0.duration\": \"1h; DROP", 0), 0u)
      << bad.errors[0].message();
  EXPECT_EQ(duration(FieldValue::String(""), "d").errors.size(), 1u);
  EXPECT_EQ(shard(FieldValue::String("INF"), "s").errors.size(), 1u);
}

TEST(FragmentProblemTest, RefusesSeparatorsOnlyWhereTheServerSeesThem) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"SELECT mean(value) INTO \"db\".\"rp\".\"m\" FROM cpu GROUP BY time(1h)", true},
      {"EVERY 30m FOR 2h", true},
      {"", true},
      {"SELECT * FROM m WHERE host = 'a;b'", true},
      {"SELECT \"a;b\" FROM m", true},
      {"SELECT * FROM m WHERE host = 'it\\'s;'", true},
      {"SELECT * FROM m WHERE host =~ /a;b/", true},
      {"SELECT * FROM /cpu;.*/", true},
      {"SELECT * FROM \"db\".\"rp\"./x;y/", true},
      {"SELECT a /* ; */ FROM m", true},
      {"SELECT a -- ;\nFROM m", true},
      {"SELECT value / 2 FROM m", true},
      {"SELECT count(value) / 2 FROM m", true},
      // Separators the server would obey.
      {"SELECT 1; DROP DATABASE \"other\"", false},
      {";", false},
      {"SELECT * FROM m WHERE host = 'a'; DROP USER x", false},
      // A quote inside a regular expression opens no string for the server.
      {"SELECT * FROM m WHERE a =~ /'/; DROP DATABASE x; SELECT '/", false},
      {"SELECT * FROM m WHERE a !~ /\"/ ; DROP DATABASE x --\"/", false},
      // Division: the second "/" does not close a regular expression.
      {"SELECT a / 2 ; DROP DATABASE x /", false},
      // Tokens that do not end inside the fragment would run on into the
      // text after it.
      {"SELECT 'abc", false},
      {"SELECT \"abc", false},
      {"SELECT 'a\n; DROP DATABASE x'", false},
      {"SELECT * FROM m --", false},
      {"SELECT * /* ", false},
      {"SELECT * FROM m WHERE a =~ /x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FragmentProblem(c.text).empty(), c.ok) << c.text << ": " << FragmentProblem(c.text);
  }
  auto check = ValidateSingleStatementFragment();
  auto out = check(FieldValue::String("SELECT 1; DROP DATABASE x"), "query");
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].message(),
            "\"query\": holds a statement separator \";\" outside quoted strings, "
            "identifiers, regular expressions and comments");
}

TEST(PrivilegeCheckTest, AcceptsExactlyUpperCaseNames) {
  for (const char* ok : {"ALL", "READ", "WRITE"}) {
    EXPECT_TRUE(ValidatePrivilege(FieldValue::String(ok), "grant.1.privilege").errors.empty());
  }
  for (const char* bad : {"read", "Write", "ALL PRIVILEGES", ""}) {
    auto out = ValidatePrivilege(FieldValue::String(bad), "grant.123.privilege");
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
  EXPECT_EQ(HashSum(FieldValue::String("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashSum(FieldValue::String("\xC3\xA9")), HashSumText("\xC3\xA9"));
}

}  // namespace
}  // namespace zv::influxdb
