/*
 * Checks when work given to DeferredWork runs: at once with no scope open, otherwise collected by
 * the innermost open scope. A scope's work is either handed over by Take, to be called later, or
 * run as the scope closes. Noted objects write their destruction into a log, so running and
 * freeing show up in one ordered list.
 */
#include "base/deferred_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zv {
namespace {

// Records its destruction in `log`.
struct Noted {
  explicit Noted(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  // Clearing the source's log makes a moved-from object silent, so each name is logged once, by
  // its last holder.
  Noted(Noted&& other) noexcept : log(other.log), name(std::move(other.name)) { other.log = nullptr; }
  ~Noted() {
    if (log) log->push_back("freed " + name);
  }
  std::vector<std::string>* log;
  std::string name;
};

TEST(DeferredWorkTest, OutsideAScopeWorkRunsAtOnce) {
  std::vector<std::string> log;
  DeferredWork::Defer([&] { log.push_back("ran"); });
  DeferredWork::Release(Noted(&log, "a"));
  EXPECT_EQ(log, (std::vector<std::string>{"ran", "freed a"}));
}

TEST(DeferredWorkTest, InAScopeWorkWaitsForTakeAndRunsInOrder) {
  std::vector<std::string> log;
  // Declared outside the block because the taken work outlives the scope; its lambdas refer to
  // log, which must live until work() has run.
  std::function<void()> work;
  {
    DeferredWork scope;
    DeferredWork::Defer([&] { log.push_back("first"); });
    DeferredWork::Release(Noted(&log, "a"));
    DeferredWork::Defer([&] { log.push_back("last"); });
    work = scope.Take();
    EXPECT_EQ(scope.Take(), nullptr) << "taken work is taken once";
  }
  EXPECT_TRUE(log.empty()) << "closing the scope ran work that was taken";
  ASSERT_NE(work, nullptr);
  work();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "freed a", "last"}));
}

TEST(DeferredWorkTest, TheInnermostScopeCollectsAndRunsWhatIsLeftWhenItCloses) {
  std::vector<std::string> log;
  DeferredWork outer;
  {
    DeferredWork inner;
    DeferredWork::Defer([&] { log.push_back("inner"); });
  }
  EXPECT_EQ(log, (std::vector<std::string>{"inner"}));
  DeferredWork::Defer([&] { log.push_back("outer"); });
  // Still 1: with inner closed, outer collects again.
  EXPECT_EQ(log.size(), 1u);
  outer.Take()();
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
}

TEST(DeferredWorkTest, ReleasedAtExitMovesItsVariablesOutBeforeTheyDie) {
  std::vector<std::string> log;
  DeferredWork scope;
  {
    Noted kept(&log, "kept");
    auto shared = std::make_shared<Noted>(&log, "shared");
    // Declared last, so destroyed first, while kept and shared are still alive to be moved from.
    ReleasedAtExit released(kept, shared);
  }
  EXPECT_TRUE(log.empty()) << "the variables were freed with their scope";
  scope.Take()();
  // Sorted so that the test does not depend on which of the two is freed first.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"freed kept", "freed shared"}));
}

}  // namespace
}  // namespace zv
