/*
 * Pins the value model and the two operations built on it. The first tests fix what equality,
 * normalisation, set order and knownness mean for DynValue, and when one DynType conforms to
 * another. Later tests rely on those rules: Transform rebuilds a value from its leaves upwards
 * through a callback, and Convert turns a value into a wanted type or returns an error with the
 * path to the failing element. Expected results are mostly compared with Equals, which tells apart
 * types and null or unknown states as well as contents.
 */
#include "dyn/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zv {
namespace {

DynValue Str(const char* s) { return DynValue::String(s); }
DynValue Num(int64_t n) { return DynValue::NumberInt(n); }
// Dereferences the parse result unchecked, so the text must be a valid decimal number.
DynValue Parsed(const char* text) { return DynValue::Number(*BigNumber::Parse(text)); }

// Equals gives a plain yes or no even for unknowns: two unknowns of one type are equal because
// their state and type agree, not because their eventual values would.
TEST(DynValueTest, EqualityIsExact) {
  EXPECT_TRUE(Num(5).Equals(Parsed("5.0")));  // numbers by value
  EXPECT_TRUE(DynValue::NumberFloat(0.5).Equals(Parsed("0.5")));
  // The double nearest to 0.1 and the 512-bit value parsed from the text differ far behind the
  // point; 0.5 is exact in both, so the pair above is equal.
  EXPECT_FALSE(DynValue::NumberFloat(0.1).Equals(Parsed("0.1")));
  EXPECT_TRUE(DynValue::Unknown(DynType::String()).Equals(DynValue::Unknown(DynType::String())));
  EXPECT_FALSE(DynValue::Unknown(DynType::String()).Equals(DynValue::Unknown(DynType::Number())));
  EXPECT_FALSE(DynValue::Null(DynType::String()).Equals(DynValue::Unknown(DynType::String())));
  EXPECT_FALSE(DynValue::Null(DynType::String()).Equals(Str("")));
  // Both are empty, so the collection kind alone makes the difference.
  EXPECT_FALSE(DynValue::ListEmpty(DynType::String()).Equals(DynValue::SetEmpty(DynType::String())));
  EXPECT_FALSE(DynValue::List({Str("a"), Str("b")}).Equals(DynValue::List({Str("b"), Str("a")})));
  EXPECT_TRUE(DynValue::Set({Str("a"), Str("b")}).Equals(DynValue::Set({Str("b"), Str("a")})));
  EXPECT_FALSE(DynValue::Object({{"a", Num(1)}}).Equals(DynValue::Object({{"a", Str("1")}})));
}

TEST(DynValueTest, StringsAreNormalisedButKeysAreNot) {
  const char* decomposed = "e\xcc\x81";  // e + combining acute
  const char* composed = "\xc3\xa9";
  EXPECT_EQ(DynValue::String(decomposed).AsString(), composed);
  // StringRaw keeps the bytes as given, the way to hold text that String would compose.
  EXPECT_EQ(DynValue::StringRaw(decomposed).AsString(), decomposed);
  auto object = DynValue::Object({{decomposed, Num(1)}});
  // Attribute names are matched byte by byte, so the lookup must use the same form the object was
  // built with.
  EXPECT_TRUE(object.HasAttr(decomposed));
  EXPECT_FALSE(object.HasAttr(composed));
  // Invalid UTF-8 cannot be normalised and is kept.
  EXPECT_EQ(DynValue::String("a\xff").AsString(), "a\xff");
}

TEST(DynValueTest, SetsMergeEqualElementsAndIterateInOneOrder) {
  std::vector<DynValue> elements;
  // Gives the numbers 0 to 49, four times each.
  for (int i = 0; i < 200; ++i) elements.push_back(Num(i % 50));
  elements.push_back(Parsed("7.0"));  // equal to 7 at another precision
  elements.push_back(DynValue::Unknown(DynType::Number()));
  elements.push_back(DynValue::Unknown(DynType::Number()));
  elements.push_back(DynValue::Null(DynType::Number()));
  auto set = DynValue::Set(elements);
  // 50 distinct numbers, with 7.0 merged into 7, plus one unknown and one null: the two equal
  // unknowns merge like other duplicates.
  EXPECT_EQ(set.Length(), 52u);
  EXPECT_FALSE(set.IsWhollyKnown());

  // A fixed seed keeps the shuffled order, and so any failure, repeatable.
  std::mt19937 rng(42);
  std::shuffle(elements.begin(), elements.end(), rng);
  auto again = DynValue::Set(elements);
  // Stops here on a mismatch, since the loop indexes both sets up to the first one's length.
  ASSERT_EQ(again.Length(), set.Length());
  for (size_t i = 0; i < set.Length(); ++i) {
    EXPECT_TRUE(set.Elements()[i].Equals(again.Elements()[i])) << i;
  }
  EXPECT_TRUE(set.SetContains(Parsed("49")));
  EXPECT_TRUE(set.SetContains(DynValue::Unknown(DynType::Number())));
  EXPECT_FALSE(set.SetContains(Num(50)));
  // is_sorted accepts equal neighbours, so it checks the order only; the length above is what
  // shows that duplicates were merged.
  EXPECT_TRUE(std::is_sorted(set.Elements().begin(), set.Elements().end(), DynValueLess));

  // Sets of collections deduplicate by content too.
  auto nested = DynValue::Set({DynValue::Set({Str("x"), Str("y")}), DynValue::Set({Str("y"), Str("x")})});
  // The inner sets were given their elements in opposite orders, yet count as one element.
  EXPECT_EQ(nested.Length(), 1u);
}

// Sets of strings and of objects led by a string attribute are ordered
// and merged exactly as the element order says, with ties on the leading
// string, duplicates, and elements whose order starts elsewhere (unknown,
// null, an object led by a null) mixed in.
TEST(DynValueTest, SetsOfStringLedElementsFollowTheElementOrder) {
  // Takes the database as a value rather than text, so that a case can pass a null there.
  auto grant = [](DynValue database, const char* privilege) {
    return DynValue::Object({{"database", std::move(database)}, {"privilege", Str(privilege)}});
  };
  // Read off a real grant so that the unknown and null elements have the same type as the
  // generated ones, as one set needs.
  const DynType object_type = grant(Str(""), "").type();
  struct Case {
    const char* name;
    std::vector<DynValue> extra;  // added to the generated elements
  };
  const std::vector<Case> cases = {
      {"all led by strings", {}},
      {"an unknown element", {DynValue::Unknown(object_type)}},
      {"a null element", {DynValue::Null(object_type)}},
      {"an element led by a null", {grant(DynValue::Null(DynType::String()), "READ")}},
  };
  // Short texts, and long ones whose first bytes are all alike.
  for (const std::string prefix : {"d", "shared_prefix_d"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(prefix);
      std::vector<DynValue> objects = c.extra;
      std::vector<DynValue> strings;
      for (int i = 0; i < 300; ++i) {
        const std::string database = prefix + std::to_string(i % 100);  // each three times
        // 100 leaves remainder 1 when divided by 3, so the three uses of a database have three
        // different remainders and exactly one is READ. Database 5 comes up at 5, 105 and 205 as
        // WRITE, READ, WRITE: two distinct objects and one duplicate.
        objects.push_back(grant(Str(database.c_str()), i % 3 == 0 ? "READ" : "WRITE"));
        strings.push_back(Str(database.c_str()));
      }
      std::mt19937 rng(7);
      std::shuffle(objects.begin(), objects.end(), rng);
      // 100 databases with two privileges each make 200 objects, and each extra element adds one;
      // the strings shrink to 100. The size_t{100} gives both pairs the same type, which the
      // braced list needs.
      for (const auto& [elements, length] :
           {std::pair{objects, 200 + c.extra.size()}, std::pair{strings, size_t{100}}}) {
        auto set = DynValue::Set(elements);
        EXPECT_EQ(set.Length(), length) << c.name;
        const auto& sorted = set.Elements();
        for (size_t i = 1; i < sorted.size(); ++i) {
          // Demands strictly less between neighbours, so it fails on a wrong order and also on a
          // duplicate left unmerged.
          EXPECT_TRUE(DynValueLess(sorted[i - 1], sorted[i])) << c.name << " at " << i;
        }
      }
    }
  }
}

TEST(DynValueTest, KnownnessAndAttributesOfNullAndUnknownObjects) {
  auto type = DynType::Object({{"a", DynType::String()}, {"b", DynType::List(DynType::Number())}});
  auto object = DynValue::Object({{"a", Str("x")}, {"b", DynValue::List({Num(1), DynValue::Unknown(DynType::Number())})}});
  EXPECT_EQ(object.type(), type);
  EXPECT_TRUE(object.IsKnown());
  // IsKnown looks at the object itself, IsWhollyKnown at everything inside it: the unknown number
  // within "b" is enough to make this false.
  EXPECT_FALSE(object.IsWhollyKnown());
  EXPECT_TRUE(object.GetAttr("a").IsWhollyKnown());

  auto unknown = DynValue::Unknown(type);
  // An attribute of an unknown object is itself unknown but keeps its declared type, so callers
  // can walk into it without checking first.
  EXPECT_FALSE(unknown.GetAttr("b").IsKnown());
  EXPECT_EQ(unknown.GetAttr("b").type(), DynType::List(DynType::Number()));
  auto null = DynValue::Null(type);
  EXPECT_TRUE(null.GetAttr("a").IsNull());
  // Null is a settled state, not a missing answer, so it counts as known.
  EXPECT_TRUE(null.IsWhollyKnown());
  EXPECT_EQ(null.Length(), 0u);
}

TEST(DynValueTest, CheckedCollections) {
  EXPECT_FALSE(DynValue::ListChecked({Str("a"), Num(1)}).ok());
  // A mix of types comes back as an error status that names the collection kind.
  EXPECT_EQ(DynValue::SetChecked({Str("a"), Num(1)}).status().message(),
            "inconsistent set element types");
  // Nulls and unknowns of the dynamic type take the shared element type.
  auto list = DynValue::ListChecked({DynValue(), Str("a"), DynValue::Unknown(DynType::Dynamic())});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->type(), DynType::List(DynType::String()));
  // A default DynValue is a null of the dynamic type; "a" is the only element here that settles
  // the shared type.
  EXPECT_TRUE(list->Index(0).IsNull());
  EXPECT_EQ(list->Index(0).type(), DynType::String());
  EXPECT_EQ(list->Index(2).type(), DynType::String());
}

TEST(DynTypeTest, ConformanceAndNames) {
  auto list_dyn = DynType::List(DynType::Dynamic());
  // Conformance runs one way: dynamic in the wanted type accepts anything at that place, while a
  // dynamic type does not conform to a concrete one, as the next check shows.
  EXPECT_TRUE(DynType::List(DynType::String()).ConformsTo(list_dyn));
  EXPECT_FALSE(list_dyn.ConformsTo(DynType::List(DynType::String())));
  EXPECT_FALSE(DynType::Set(DynType::String()).ConformsTo(list_dyn));
  auto obj = DynType::Object({{"a", DynType::Dynamic()}});
  EXPECT_TRUE(DynType::Object({{"a", DynType::Number()}}).ConformsTo(obj));
  // Dynamic stands in for an attribute's type, not for its name or its presence.
  EXPECT_FALSE(DynType::Object({{"b", DynType::Number()}}).ConformsTo(obj));
  EXPECT_FALSE(DynType::EmptyObject().ConformsTo(obj));
  EXPECT_TRUE(DynType::Tuple({DynType::Bool()}).ConformsTo(DynType::Tuple({DynType::Dynamic()})));
  EXPECT_TRUE(DynType::Map(DynType::Bool()).ConformsTo(DynType::Dynamic()));

  EXPECT_EQ(DynType::Object({{"x", DynType::String()}}), DynType::Object({{"x", DynType::String()}}));
  EXPECT_NE(DynType::Object({{"x", DynType::String()}}), DynType::Object({{"x", DynType::Bool()}}));
  EXPECT_EQ(DynType::Map(DynType::Set(DynType::Bool())).FriendlyName(), "map of set of bool");
  EXPECT_EQ(DynType().FriendlyName(), "dynamic");
}

TEST(TransformTest, RewritesBottomUpWithPaths) {
  auto value = DynValue::Object({
      {"list", DynValue::List({Str("a"), Str("b")})},
      {"map", DynValue::Map({{"k", Str("c")}})},
      {"set", DynValue::Set({Str("d")})},
      {"n", DynValue::Null(DynType::String())},
  });
  std::vector<std::string> visits;
  // Called once per value, children before their container, so a container arrives already rebuilt
  // from the rewritten children.
  auto upper = [&](const DynPath& path, const DynValue& v) -> Result<DynValue> {
    visits.push_back(PathDebugString(path));
    // The null string also has the string type, so it is ruled out before its text is read.
    if (v.type() == DynType::String() && !v.IsNull()) {
      std::string s = v.AsString();
      for (char& c : s) c = static_cast<char>(std::toupper(c));
      return DynValue::String(s);
    }
    return v;
  };
  auto result = Transform(value, upper);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->GetAttr("list").Index(1).AsString(), "B");
  EXPECT_EQ(result->GetAttr("map").Lookup("k")->AsString(), "C");
  // The set is built anew from the rewritten elements, so lookups find "D".
  EXPECT_TRUE(result->GetAttr("set").SetContains(Str("D")));
  // Attributes are visited in name order, so "n" comes before "set" although it was written last.
  // The step into a set names the element as it was before the rewrite, "d" and not "D".
  EXPECT_EQ(visits, (std::vector<std::string>{".list[0]", ".list[1]", ".list", ".map[\"k\"]", ".map",
                                              ".n", ".set[\"d\"]", ".set", ""}));

  // The rewrite stops at the first error.
  int calls = 0;
  auto stop = Transform(value, [&](const DynPath& path, const DynValue& v) -> Result<DynValue> {
    ++calls;
    // The path of the whole value has no steps, and back() must not be called on it.
    if (!path.empty() && path.back().kind == PathStep::Kind::kIntIndex) {
      return Status::PathError(path, "no lists");
    }
    return v;
  });
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.status().message(), "no lists");
  EXPECT_EQ(stop.status().path().size(), 2u);
  // The first value visited is .list[0], which fails at once: one call, a path of two steps, and
  // neither "b" nor the other attributes are reached.
  EXPECT_EQ(calls, 1);

  // A rewrite that breaks a collection's element types fails at its path.
  auto mixed = Transform(DynValue::List({Str("a"), Str("b")}),
                         [](const DynPath& path, const DynValue& v) -> Result<DynValue> {
                           // The length test keeps path[0] away from the empty path of the list
                           // itself. Only the second element becomes a number, which leaves a
                           // string and a number in one list.
                           if (path.size() == 1 && path[0].index == 1) return Num(1);
                           return v;
                         });
  // The callback itself never fails here; the error comes from rebuilding the list.
  ASSERT_FALSE(mixed.ok());
  EXPECT_TRUE(mixed.status().has_path());
}

// One row of the table below. An empty `error` means the conversion must succeed and equal
// `expected`.
struct ConvertCase {
  const char* name;
  DynValue value;
  DynType wanted;
  DynValue expected;  // ignored when `error` is set
  std::string error;
  // Number of steps down to the failing element; 0 means the converted value itself is at fault.
  size_t error_path_length = 0;
};

TEST(ConvertTest, Table) {
  auto str_list = DynType::List(DynType::String());
  auto num_list = DynType::List(DynType::Number());
  auto obj_ab = DynType::Object({{"a", DynType::Number()}, {"b", DynType::Bool()}});
  // Elements are converted before the target collection is built: "1" and "1.0" both become the
  // number 1 and merge in a set. A set turned into a list follows the set's order, so {2, 1} gives
  // "1", "2". A list of dynamic takes its element type from the converted elements, so a tuple of
  // two strings works and a string with a number does not.
  const ConvertCase cases[] = {
      {"number to string", Parsed("0.1"), DynType::String(), Str("0.1"), ""},
      {"big number to string", Parsed("1e20"), DynType::String(), Str("100000000000000000000"), ""},
      {"bool to string", DynValue::Bool(false), DynType::String(), Str("false"), ""},
      {"string to number", Str("-12.5"), DynType::Number(), Parsed("-12.5"), ""},
      {"bad string to number", Str("12abc"), DynType::Number(), {}, "a number is required"},
      {"string 1 to bool", Str("1"), DynType::Bool(), DynValue::Bool(true), ""},
      {"string 0 to bool", Str("0"), DynType::Bool(), DynValue::Bool(false), ""},
      {"string yes to bool", Str("yes"), DynType::Bool(), {}, "a bool is required"},
      {"string True to bool", Str("True"), DynType::Bool(), {}, "a bool is required"},
      {"bool to number", DynValue::Bool(true), DynType::Number(), {}, "number required"},
      {"list to string", DynValue::List({Str("a")}), DynType::String(), {}, "string required"},
      {"string to list", Str("a"), str_list, {}, "list of string required"},
      {"null keeps state", DynValue::Null(DynType::String()), DynType::Number(),
       DynValue::Null(DynType::Number()), ""},
      {"unknown keeps state", DynValue::Unknown(DynType::String()), DynType::Bool(),
       DynValue::Unknown(DynType::Bool()), ""},
      {"list to set dedups", DynValue::List({Str("1"), Str("1.0")}), DynType::Set(DynType::Number()),
       DynValue::Set({Num(1)}), ""},
      {"set to list", DynValue::Set({Num(2), Num(1)}), str_list,
       DynValue::List({Str("1"), Str("2")}), ""},
      {"tuple to list", DynValue::Tuple({Str("1"), Num(2)}), num_list,
       DynValue::List({Num(1), Num(2)}), ""},
      {"tuple element error", DynValue::Tuple({Str("1"), Str("x")}), num_list, {},
       "a number is required", 1},
      {"map to map", DynValue::Map({{"k", Num(3)}}), DynType::Map(DynType::String()),
       DynValue::Map({{"k", Str("3")}}), ""},
      {"object to map", DynValue::Object({{"a", Num(1)}, {"b", Str("2")}}),
       DynType::Map(DynType::Number()), DynValue::Map({{"a", Num(1)}, {"b", Num(2)}}), ""},
      {"object to object", DynValue::Object({{"a", Str("1")}, {"b", Str("true")}}), obj_ab,
       DynValue::Object({{"a", Num(1)}, {"b", DynValue::Bool(true)}}), ""},
      {"object with other names", DynValue::Object({{"a", Num(1)}}), obj_ab, {}, "object required"},
      {"map to object", DynValue::Map({{"a", Num(1)}}), obj_ab, {}, "object required"},
      {"nested element path", DynValue::Object({{"a", Str("1")}, {"b", Str("maybe")}}), obj_ab, {},
       "a bool is required", 1},
      {"list to dynamic list", DynValue::List({Str("a")}), DynType::List(DynType::Dynamic()),
       DynValue::List({Str("a")}), ""},
      {"tuple to list of dynamic", DynValue::Tuple({Str("a"), Str("b")}),
       DynType::List(DynType::Dynamic()), DynValue::List({Str("a"), Str("b")}), ""},
      {"mixed tuple to list of dynamic", DynValue::Tuple({Str("a"), Num(1)}),
       DynType::List(DynType::Dynamic()), {}, "inconsistent list element types"},
      {"empty set to list", DynValue::SetEmpty(DynType::Number()), str_list,
       DynValue::ListEmpty(DynType::String()), ""},
  };
  // A failed ASSERT leaves the whole test and skips the remaining rows, while a failed EXPECT lets
  // them run.
  for (const auto& c : cases) {
    auto r = Convert(c.value, c.wanted);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << c.name << ": " << r->DebugString();
      EXPECT_EQ(r.status().message(), c.error) << c.name;
      // Checked apart from the length: an error on the value itself still carries a path, just one
      // with no steps.
      EXPECT_TRUE(r.status().has_path()) << c.name;
      EXPECT_EQ(r.status().path().size(), c.error_path_length) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().message();
    // Equals compares types too, so the unknown row also proves that the result became an unknown
    // bool rather than staying a string.
    EXPECT_TRUE(r->Equals(c.expected)) << c.name << ": " << r->DebugString() << " vs "
                                       << c.expected.DebugString();
  }
}

TEST(ConvertTest, ErrorPathsNameTheFailingElement) {
  // "x" holds "1", which converts, so the failure can only come from "y", whose text is no number.
  auto value = DynValue::Object({{"rules", DynValue::List({DynValue::Map({{"x", Str("1")}, {"y", Str("z")}})})}});
  auto wanted = DynType::Object({{"rules", DynType::List(DynType::Map(DynType::Number()))}});
  auto r = Convert(value, wanted);
  ASSERT_FALSE(r.ok());
  const DynPath& path = r.status().path();
  // Stops before the indexing below if the path is too short. The three steps are the attribute
  // "rules", the list index 0 and the map key "y".
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].kind, PathStep::Kind::kAttribute);
  EXPECT_EQ(path[0].name, "rules");
  EXPECT_EQ(path[1].kind, PathStep::Kind::kIntIndex);
  EXPECT_EQ(path[1].index, 0);
  EXPECT_EQ(path[2].kind, PathStep::Kind::kStringIndex);
  EXPECT_EQ(path[2].name, "y");
  // Callers wrap with their own outer path.
  auto wrapped = r.status().WithPathPrefix({PathStep::Attribute("outer")});
  // The prefix goes in front of the three existing steps: outer, rules, 0, "y".
  EXPECT_EQ(wrapped.path().size(), 4u);
  EXPECT_EQ(wrapped.path()[0].name, "outer");

  auto set_error = Convert(DynValue::Set({Str("q")}), DynType::Set(DynType::Number()));
  ASSERT_FALSE(set_error.ok());
  ASSERT_EQ(set_error.status().path().size(), 1u);
  ASSERT_EQ(set_error.status().path()[0].kind, PathStep::Kind::kValueIndex);
  // Set elements have no index or key, so the step carries the element itself, in its form before
  // conversion.
  EXPECT_TRUE(set_error.status().path()[0].element->Equals(Str("q")));
}

}  // namespace
}  // namespace zv
