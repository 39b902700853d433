/*
 * Checks that field values compare by kind and content at any depth, that copies share their sets
 * until deep-copied, and that the debug text is stable. Sets are built with a simple length hash,
 * so the codes can be worked out by hand.
 */
#include "helper/schema/field_value.h"

#include <gtest/gtest.h>

#include "helper/schema/set.h"

namespace zv::schema {
namespace {

// Gives "a" and "b" the same code, 1, so the unequal row with these two shows that elements are
// compared and not just codes. "bb" gets code 2.
int ByLength(const FieldValue& v) { return static_cast<int>(v.AsString().size()); }

TEST(FieldValueTest, DeepEquality) {
  using FV = FieldValue;
  auto list = [](FV a, FV b) { return FV::MakeList({std::move(a), std::move(b)}); };
  struct Case {
    FV a, b;
    bool equal;
  };
  const Case cases[] = {
      {FV(), FV(), true},
      {FV(), FV::String(""), false},
      {FV::Int(1), FV::Float(1), false},  // kinds differ
      {FV::Bool(false), FV::Int(0), false},
      {FV::Float(0.5), FV::Float(0.5), true},
      {list(FV::Int(1), FV::String("a")), list(FV::Int(1), FV::String("a")), true},
      {list(FV::Int(1), FV::String("a")), list(FV::String("a"), FV::Int(1)), false},
      {FV::MakeMap({{"k", list(FV(), FV::Bool(true))}}),
       FV::MakeMap({{"k", list(FV(), FV::Bool(true))}}), true},
      {FV::MakeMap({{"k", FV()}}), FV::MakeMap({}), false},  // absent entry counts
      // Sets compare by codes and elements, not by identity.
      {FV::SetRef(Set::New(ByLength, {FV::String("a")})),
       FV::SetRef(Set::New(ByLength, {FV::String("a")})), true},
      {FV::SetRef(Set::New(ByLength, {FV::String("a")})),
       FV::SetRef(Set::New(ByLength, {FV::String("b")})), false},
      {FV::SetRef(nullptr), FV::SetRef(nullptr), true},
      {FV::SetRef(nullptr), FV::SetRef(Set::New(ByLength)), false},
  };
  for (const auto& c : cases) {
    // Each pair is compared in both directions, so an equality that looks only at what the left
    // side contains would be caught, as with a map that has an extra entry.
    EXPECT_EQ(c.a == c.b, c.equal) << DebugString(c.a) << " vs " << DebugString(c.b);
    EXPECT_EQ(c.b == c.a, c.equal) << DebugString(c.b) << " vs " << DebugString(c.a);
  }
}

TEST(FieldValueTest, CopiesShareSetsButDeepCopiesDoNot) {
  auto set = Set::New(ByLength, {FieldValue::String("a")});
  FieldValue v = FieldValue::MakeMap({{"s", FieldValue::SetRef(set)}});
  FieldValue shallow = v;
  FieldValue deep = DeepCopy(v);
  // The set is changed after both copies exist. "bb" has a code of its own and so adds a second
  // element, which the shallow copy sees through the shared set and the deep copy does not.
  set->Add(FieldValue::String("bb"));
  EXPECT_EQ(shallow.AsMap().at("s").AsSet()->Len(), 2);
  EXPECT_EQ(deep.AsMap().at("s").AsSet()->Len(), 1);
}

TEST(FieldValueTest, DebugString) {
  auto set = Set::New(ByLength, {FieldValue::String("ab")});
  FieldValue v = FieldValue::MakeMap({
      {"l", FieldValue::MakeList({FieldValue::Int(1), FieldValue::String("x\"y"), FieldValue()})},
      {"s", FieldValue::SetRef(set)},
      {"f", FieldValue::Float(1e6)},
      {"b", FieldValue::Bool(false)},
  });
  // Map keys come out sorted, not in the order written above, and set elements are shown under
  // their codes. The float prints as 1000000 without an exponent, quotes inside text are escaped,
  // and an absent value prints as nil.
  EXPECT_EQ(DebugString(v),
            "map{\"b\": false, \"f\": 1000000, \"l\": list[1, \"x\\\"y\", nil], "
            "\"s\": set{\"2\": \"ab\"}}");
}

}  // namespace
}  // namespace zv::schema
