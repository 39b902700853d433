#include "base/status.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(StatusTest, ErrorListTextForOneAndSeveral) {
  EXPECT_EQ(ErrorListText({Status::Error("boom")}),
            "1 error occurred:\n\t* boom\n\n");
  EXPECT_EQ(ErrorListText({Status::Error("a"), Status::Error("b")}),
            "2 errors occurred:\n\t* a\n\t* b\n\n");
  EXPECT_TRUE(ErrorList({}).ok());
}

TEST(StatusTest, PathPrefixIsPrependedOnlyToPathErrors) {
  Status inner = Status::PathError({PathStep::IntIndex(2)}, "bad");
  Status wrapped = inner.WithPathPrefix({PathStep::Attribute("rules")});
  ASSERT_EQ(wrapped.path().size(), 2u);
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

}  // namespace
}  // namespace zv
