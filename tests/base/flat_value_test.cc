/*
 * Checks the value tree's equality, copying, set removal and debug text. Lists and maps are
 * compared and copied by content, while a set is held through a shared pointer, which is where
 * shallow and deep copies part. LengthSet supplies a small concrete set, so that the tests can
 * build, change and print one.
 */
#include "base/flat_value.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace zv {
namespace {

// A set whose elements are texts keyed by their length, enough to stand
// for the schema layer's sets here.
class LengthSet final : public FlatSet {
 public:
  static std::shared_ptr<LengthSet> Of(std::initializer_list<const char*> texts) {
    auto set = std::make_shared<LengthSet>();
    for (const char* text : texts) set->Add(text);
    return set;
  }
  void Add(const std::string& text) {
    // emplace keeps the first text of each length: adding "a" and then "b" leaves only "a", under
    // the code "1".
    elements_.emplace(std::to_string(text.size()), FlatValue::String(text));
  }
  const std::map<std::string, FlatValue>& Elements() const override { return elements_; }
  std::shared_ptr<FlatSet> DeepCopySet() const override {
    auto copy = std::make_shared<LengthSet>();
    // Elements are deep-copied too, so a set nested inside an element would not stay shared with
    // the original.
    for (const auto& [code, e] : elements_) copy->elements_.emplace(code, DeepCopy(e));
    return copy;
  }

 private:
  std::map<std::string, FlatValue> elements_;
};

TEST(FlatValueTest, DeepEquality) {
  using FV = FlatValue;
  auto list = [](FV a, FV b) { return FV::MakeList({std::move(a), std::move(b)}); };
  struct Case {
    FV a, b;
    bool equal;
  };
  // Neighbouring rows differ in one respect. The 1 << 40 row against 0 would come out equal if
  // only the low 32 bits were compared, and a null set differs from an empty one.
  const Case cases[] = {
      {FV(), FV(), true},
      {FV(), FV::String(""), false},
      {FV::Int(1), FV::Float(1), false},  // kinds differ
      {FV::Bool(false), FV::Int(0), false},
      {FV::Int(int64_t{1} << 40), FV::Int(int64_t{1} << 40), true},  // all 64 bits kept
      {FV::Int(int64_t{1} << 40), FV::Int(0), false},
      {FV::Float(0.5), FV::Float(0.5), true},
      {list(FV::Int(1), FV::String("a")), list(FV::Int(1), FV::String("a")), true},
      {list(FV::Int(1), FV::String("a")), list(FV::String("a"), FV::Int(1)), false},
      {FV::MakeMap({{"k", list(FV(), FV::Bool(true))}}),
       FV::MakeMap({{"k", list(FV(), FV::Bool(true))}}), true},
      {FV::MakeMap({{"k", FV()}}), FV::MakeMap({}), false},  // absent entry counts
      // Sets compare by codes and elements, not by identity.
      {FV::SetRef(LengthSet::Of({"a"})), FV::SetRef(LengthSet::Of({"a"})), true},
      {FV::SetRef(LengthSet::Of({"a"})), FV::SetRef(LengthSet::Of({"b"})), false},
      {FV::SetRef(nullptr), FV::SetRef(nullptr), true},
      {FV::SetRef(nullptr), FV::SetRef(LengthSet::Of({})), false},
  };
  for (const auto& c : cases) {
    // Each pair is compared both ways round, so an equality that looks only at the left side's
    // entries fails on the map with "k" against the empty map.
    EXPECT_EQ(c.a == c.b, c.equal) << DebugString(c.a) << " vs " << DebugString(c.b);
    EXPECT_EQ(c.b == c.a, c.equal) << DebugString(c.b) << " vs " << DebugString(c.a);
  }
}

TEST(FlatValueTest, CopiesShareSetsButDeepCopiesDoNot) {
  auto set = LengthSet::Of({"a"});
  FlatValue v = FlatValue::MakeMap({{"s", FlatValue::SetRef(set)}});
  FlatValue shallow = v;
  FlatValue deep = DeepCopy(v);
  // The set is changed after both copies exist: the shallow copy points to the same set and sees 2
  // elements, the deep copy has its own and stays at 1.
  set->Add("bb");
  EXPECT_EQ(shallow.AsMap().at("s").AsSet()->Elements().size(), 2u);
  EXPECT_EQ(deep.AsMap().at("s").AsSet()->Elements().size(), 1u);
  // A null set has nothing to copy and must come back as a null set, not as a nil value.
  EXPECT_EQ(DeepCopy(FlatValue::SetRef(nullptr)), FlatValue::SetRef(nullptr));
}

TEST(FlatValueTest, WithoutSetsDropsEverySetAndKeepsTheRest) {
  const FlatValue tree = FlatValue::MakeMap(
      {{"l", FlatValue::MakeList({FlatValue::Bool(true), FlatValue::String("s")})},
       {"i", FlatValue::Int(int64_t{1} << 40)}});
  EXPECT_EQ(WithoutSets(tree), tree);
  const FlatValue with_sets = FlatValue::MakeMap(
      {{"s", FlatValue::SetRef(LengthSet::Of({"a"}))},
       {"l", FlatValue::MakeList({FlatValue::SetRef(nullptr), FlatValue::Int(1)})}});
  // A dropped set leaves nil in its place, so the map key "s" stays and the list keeps its length
  // and positions; the null set is replaced as well.
  EXPECT_EQ(WithoutSets(with_sets),
            FlatValue::MakeMap({{"s", FlatValue()},
                                {"l", FlatValue::MakeList({FlatValue(), FlatValue::Int(1)})}}));
}

TEST(FlatValueTest, DebugString) {
  // The keys are given out of order on purpose: the text lists them sorted, b, f, i, l, n, s. The
  // float 1e6 prints without an exponent, and the quote inside the string is escaped.
  FlatValue v = FlatValue::MakeMap({
      {"l", FlatValue::MakeList({FlatValue::Int(1), FlatValue::String("x\"y"), FlatValue()})},
      {"s", FlatValue::SetRef(LengthSet::Of({"ab"}))},
      {"f", FlatValue::Float(1e6)},
      {"b", FlatValue::Bool(false)},
      {"n", FlatValue::SetRef(nullptr)},
      {"i", FlatValue::Int(-9'000'000'000'000'000'000LL)},
  });
  EXPECT_EQ(DebugString(v),
            "map{\"b\": false, \"f\": 1000000, \"i\": -9000000000000000000, "
            "\"l\": list[1, \"x\\\"y\", nil], \"n\": set(nil), \"s\": set{\"2\": \"ab\"}}");
}

}  // namespace
}  // namespace zv
