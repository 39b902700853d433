/*
 * Fixes which pairs of values ValuesSDKEquivalent treats as the same, using one table run in both
 * argument orders. The relation is looser than equality: an empty string or empty list matches
 * null, zero matches false, and two unknowns match even when their types differ. The same
 * looseness has to hold inside lists, sets and objects.
 */
#include "config/valueshim/equivalent.h"

#include <gtest/gtest.h>

namespace zv::valueshim {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid number.
DynValue Num(const char* text) { return DynValue::Number(*BigNumber::Parse(text)); }

TEST(ValuesSDKEquivalentTest, Cases) {
  // Wraps a value in an object, so that a row only passes if the comparison looks inside its
  // elements.
  auto o = [](DynValue a) { return DynValue::Object({{"a", std::move(a)}}); };
  struct Case {
    const char* name;
    // An empty optional means no value at all, which is not the same as a null DynValue: the first
    // two rows separate them.
    std::optional<DynValue> a, b;
    bool want;
  };
  // In "sets by containment" the "x" objects pair up, and the object holding an empty string pairs
  // with the one holding null, whatever their order. The looseness has limits: a list never
  // matches a tuple here despite equal contents, and the text "1" does not match the number 1.
  const Case cases[] = {
      {"no values", std::nullopt, std::nullopt, true},
      {"no value and null", std::nullopt, DynValue::Null(DynType::String()), false},
      {"empty list and null", DynValue::ListEmpty(DynType::String()),
       DynValue::Null(DynType::List(DynType::String())), true},
      {"one and one point zero", DynValue::NumberInt(1), Num("1.0"), true},
      {"empty string and null", DynValue::String(""), DynValue::Null(DynType::String()), true},
      {"zero and false", DynValue::NumberInt(0), DynValue::Bool(false), true},
      {"zero and one", DynValue::NumberInt(0), DynValue::NumberInt(1), false},
      {"unknowns of different types", DynValue::Unknown(DynType::String()),
       DynValue::Unknown(DynType::Number()), true},
      {"unknown and null", DynValue::Unknown(DynType::String()), DynValue::Null(DynType::String()), false},
      {"different integers", DynValue::NumberInt(1), DynValue::NumberInt(2), false},
      {"integer and fraction", DynValue::NumberInt(1), Num("1.5"), false},
      {"fractions equal as doubles", Num("0.1"), DynValue::NumberFloat(0.1), true},
      {"fractions unequal as doubles", Num("0.1"), Num("0.2"), false},
      {"lists pairwise", DynValue::List({DynValue::String(""), DynValue::String("x")}),
       DynValue::List({DynValue::Null(DynType::String()), DynValue::String("x")}), true},
      {"lists of different length", DynValue::List({DynValue::String("x")}),
       DynValue::List({DynValue::String("x"), DynValue::String("y")}), false},
      {"sets by containment", DynValue::Set({o(DynValue::String("")), o(DynValue::String("x"))}),
       DynValue::Set({o(DynValue::String("x")), o(DynValue::Null(DynType::String()))}), true},
      {"sets differing", DynValue::Set({o(DynValue::String("x"))}), DynValue::Set({o(DynValue::String("y"))}),
       false},
      {"objects by attribute", o(DynValue::String("")), o(DynValue::Null(DynType::String())), true},
      {"maps with different keys", DynValue::Map({{"a", DynValue::String("x")}}),
       DynValue::Map({{"b", DynValue::String("x")}}), false},
      {"list and tuple", DynValue::List({DynValue::String("x")}), DynValue::Tuple({DynValue::String("x")}),
       false},
      {"string and number", DynValue::String("1"), DynValue::NumberInt(1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValuesSDKEquivalent(c.a, c.b), c.want) << c.name;
    // Catches a comparison that looks at one side only, such as testing containment in a single
    // direction.
    EXPECT_EQ(ValuesSDKEquivalent(c.b, c.a), c.want) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace zv::valueshim
