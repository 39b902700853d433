// Running the cases of a table at once, for tests whose cases each own a
// process or server and spend their time waiting out a time-out.
#ifndef ZV_TESTS_SUPPORT_SIDE_BY_SIDE_H_
#define ZV_TESTS_SUPPORT_SIDE_BY_SIDE_H_

#include <initializer_list>
#include <thread>
#include <vector>

namespace zv::testing {

// Calls `check` on every element of `cases`, each in a thread of its own,
// and returns when all have returned. The checks must share nothing but
// what is safe to share between threads (GoogleTest's assertions are).
template <typename Cases, typename Check>
void RunSideBySide(const Cases& cases, const Check& check) {
  std::vector<std::thread> threads;
  for (const auto& c : cases) threads.emplace_back([&check, &c] { check(c); });
  for (std::thread& t : threads) t.join();
}

template <typename T, typename Check>
void RunSideBySide(std::initializer_list<T> cases, const Check& check) {
  RunSideBySide<std::initializer_list<T>, Check>(cases, check);
}

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_SIDE_BY_SIDE_H_
