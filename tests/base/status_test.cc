/*
 * Checks how failures are combined, given a path and carried in a Result. An error list becomes
 * one text, a path error gains outer steps as it is passed up, and a Result holds either a value
 * or the Status that explains its absence.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

TEST(StatusTest, ErrorListTextForOneAndSeveral) {
  EXPECT_EQ(ErrorListText({Status::Error("boom")}),
            "1 error occurred:\n\t* boom\n\n");
  EXPECT_EQ(ErrorListText({Status::Error("a"), Status::Error("b")}),
            "2 errors occurred:\n\t* a\n\t* b\n\n");
  // No errors means success, not a failure with an empty list.
  EXPECT_TRUE(ErrorList({}).ok());
}

TEST(StatusTest, PathPrefixIsPrependedOnlyToPathErrors) {
  Status inner = Status::PathError({PathStep::IntIndex(2)}, "bad");
  Status wrapped = inner.WithPathPrefix({PathStep::Attribute("rules")});
  ASSERT_EQ(wrapped.path().size(), 2u);
  // The prefix goes in front, so the path reads from the outside in: "rules", then index 2.
  EXPECT_EQ(wrapped.path()[0].name, "rules");
  EXPECT_EQ(wrapped.path()[1].index, 2);
  EXPECT_EQ(wrapped.message(), "bad");
  Status plain = Status::Error("x").WithPathPrefix({PathStep::Attribute("a")});
  EXPECT_FALSE(plain.has_path());
}

TEST(StatusTest, ResultCarriesValueOrFailure) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Status::OfKind(Status::Kind::kTimeout, "late");
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.status().Is(Status::Kind::kTimeout));
}

// Reading a failed Result is a programming error: the process ends and
// names the failure, whichever way the value is reached.
TEST(StatusDeathTest, ReadingTheValueOfAFailedResultEndsTheProcess) {
  const std::string kWhy = "database \"metrics\" not found";
  const std::string kExpected = "value of a failed Result was read: " + kWhy;
  auto failed = [&] { return Result<std::string>(Status::Error(kWhy)); };
  // The three lines reach the value through value() on a temporary, through -> and through * on a
  // const Result.
  EXPECT_DEATH((void)failed().value().size(), kExpected);
  EXPECT_DEATH({ Result<std::string> r = failed(); (void)r->size(); }, kExpected);
  EXPECT_DEATH({ const Result<std::string> r = failed(); (void)(*r).size(); }, kExpected);
}

}  // namespace
}  // namespace zv
