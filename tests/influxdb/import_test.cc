// Import identifiers, the continuous query text the server lists, and the
// destinations a subscription accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "influxdb/continuous_query.h"
#include "influxdb/import.h"
#include "influxdb/resource_subscription.h"

namespace zv::influxdb {
namespace {

using ::testing::HasSubstr;

// Accepted ids go through SplitImportId, JoinImportId and SplitImportId again. A bare colon
// divides the parts, and a backslash makes a following colon or backslash part of the name, so
// a\:b:c\\d gives a:b and c\d.
TEST(ImportIdTest, SplitsEscapedPartsAndJoinsThemBack) {
  // The names of the expected parts. Their number is the number of parts an id must have, and the
  // refusals quote them, as in "it must be database:name" or "has an empty name".
  const std::vector<std::string> two = {"database", "name"};
  struct Case {
    const char* id;
    std::vector<std::string> parts;  // empty: refused
    const char* why = "";
  };
  const Case cases[] = {
      {"db:cq", {"db", "cq"}},
      {R"(a\:b:c\\d)", {"a:b", R"(c\d)"}},
      {R"(a\\:b)", {R"(a\)", "b"}},
      {"my db:my cq", {"my db", "my cq"}},
      {"db", {}, "has 1 parts: it must be database:name"},
      {"a:b:c", {}, "has 3 parts"},
      {":cq", {}, "has an empty database"},
      {"db:", {}, "has an empty name"},
      {R"(db:cq\)", {}, "a backslash before neither a colon nor a backslash"},
      {R"(d\b:cq)", {}, "a backslash before neither a colon nor a backslash"},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> parts = SplitImportId(c.id, two);
    if (c.parts.empty()) {
      // A refused id has no parts to compare, so the loop moves on after the message.
      EXPECT_THAT(parts.status().message(), HasSubstr(c.why)) << c.id;
      continue;
    }
    ASSERT_TRUE(parts.ok()) << c.id << ": " << parts.status().message();
    EXPECT_EQ(*parts, c.parts);
    EXPECT_EQ(SplitImportId(JoinImportId(*parts), two).value(), c.parts) << c.id;
  }
}

// The query is what stands between BEGIN and the closing END, and resample is what stands between
// the word RESAMPLE and BEGIN, which makes "EVERY 30m FOR 2h" of the second case.
TEST(ListedContinuousQueryTest, QueryAndResampleFromTheServersText) {
  struct Case {
    const char* listed;
    const char* query;  // null: refused
    const char* resample;
  };
  // The three refused texts lack the closing END, the closing quote of a name, and BEGIN with all
  // that follows it.
  const Case cases[] = {
      {R"(CREATE CONTINUOUS QUERY cq2 ON "d b" BEGIN SELECT max(v) INTO "d b".autogen.m2 FROM "d b".autogen."x y" GROUP BY time(10m), host END)",
       R"(SELECT max(v) INTO "d b".autogen.m2 FROM "d b".autogen."x y" GROUP BY time(10m), host)", ""},
      {R"(CREATE CONTINUOUS QUERY "c q" ON "d b" RESAMPLE EVERY 30m FOR 2h BEGIN SELECT mean(value) INTO "d b"."r:p".m FROM "d b".autogen.cpu GROUP BY time(1h) END)",
       R"(SELECT mean(value) INTO "d b"."r:p".m FROM "d b".autogen.cpu GROUP BY time(1h))",
       "EVERY 30m FOR 2h"},
      // Names that hold the words the text is cut at.
      {R"(CREATE CONTINUOUS QUERY "x BEGIN \" END" ON " RESAMPLE " BEGIN SELECT a INTO b FROM c GROUP BY time(1h) END)",
       "SELECT a INTO b FROM c GROUP BY time(1h)", ""},
      {"CREATE CONTINUOUS QUERY cq ON db BEGIN SELECT a", nullptr, ""},
      {R"(CREATE CONTINUOUS QUERY "cq ON db BEGIN x END)", nullptr, ""},
      {"CREATE CONTINUOUS QUERY cq ON db RESAMPLE EVERY 1h", nullptr, ""},
  };
  for (const Case& c : cases) {
    Result<ListedContinuousQuery> listed = ParseListedContinuousQuery(c.listed);
    if (c.query == nullptr) {
      EXPECT_THAT(listed.status().message(), HasSubstr("unexpected continuous query text"));
      continue;
    }
    ASSERT_TRUE(listed.ok()) << c.listed << ": " << listed.status().message();
    EXPECT_EQ(listed->query, c.query);
    EXPECT_EQ(listed->resample, c.resample);
  }
}

// DestinationProblem returns the reason for a refusal, or an empty text for a destination it
// accepts.
TEST(SubscriptionTest, DestinationsTheServerCanSendTo) {
  for (const char* good : {"udp://127.0.0.1:9092", "http://kapacitor.local:9092/write",
                           "https://[::1]:9092", "http://h/it's\\"}) {
    EXPECT_EQ(DestinationProblem(good), "") << good;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"tcp://127.0.0.1:9", "must start with udp://, http:// or https://"},
      {"127.0.0.1:9", "must start with"},
      {"udp://", "is not a URL with a host"},
      {"http://a b", "is not a URL with a host"},
      {"http://h/\t", "holds a control character"},
      {"http://h/\x7f", "holds a control character"},
      {"http://h/\xc3", "is not valid UTF-8"},
  };
  for (const auto& [destination, why] : bad) {
    EXPECT_THAT(DestinationProblem(destination), HasSubstr(why)) << destination;
  }
}

}  // namespace
}  // namespace zv::influxdb
