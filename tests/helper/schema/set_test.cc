/*
 * Checks the hash-keyed set and the canonical text its default hashes are computed from. An
 * element's hash becomes a text code, and that code alone decides membership, duplicates, order
 * and the results of set algebra; only Equal also looks at the content. The first tests therefore
 * use simple hashes, the number itself or the text length, to make codes and collisions
 * predictable. The later ones pin the exact serialized text and a few hash numbers, since any
 * change to the text changes the codes.
 */
#include "helper/schema/set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helper/schema/resource.h"

namespace zv::schema {
namespace {

FlatValue S(std::string s) { return FlatValue::String(std::move(s)); }
FlatValue I(int i) { return FlatValue::Int(i); }

// Hashes an integer element to itself, so codes are easy to predict.
int Identity(const FlatValue& v) { return v.AsInt(); }

// Keeps the order of List(), so callers compare order as well as content. Elements must be
// integers.
std::vector<int> Ints(const Set& s) {
  std::vector<int> out;
  for (const auto& v : s.List()) out.push_back(v.AsInt());
  return out;
}

TEST(SetTest, AddKeepsTheFirstElementOfACode) {
  // Equal codes, different content: the first element stays.
  Set s([](const FlatValue& v) { return static_cast<int>(v.AsString().size()); });
  EXPECT_EQ(s.Add(S("ab")), "2");
  EXPECT_EQ(s.Add(S("cd")), "2");
  ASSERT_EQ(s.Len(), 1);
  EXPECT_EQ(s.List()[0], S("ab"));
  EXPECT_TRUE(s.Contains(S("zz")));  // membership is by code
  // Removal also goes by code: "xy" was not added, yet it takes out "ab".
  s.Remove(S("xy"));
  EXPECT_EQ(s.Len(), 0);
}

TEST(SetTest, NegativeHashesBecomePositiveCodes) {
  Set s(Identity);
  EXPECT_EQ(s.Add(I(-5)), "5");
  // The smallest int, written as a difference because 2147483648 does not fit an int literal. Its
  // magnitude does not fit an int either, so the code must come from a wider negation.
  EXPECT_EQ(s.Add(I(-2147483647 - 1)), "2147483648");  // no overflow
}

TEST(SetTest, ListOrdersByCodeText) {
  auto s = Set::New(Identity, {I(9), I(10), I(100), I(2)});
  // Codes compare as text, character by character: "10" is a prefix of "100", and both sort before
  // "2" because '1' is less than '2'.
  EXPECT_EQ(Ints(*s), (std::vector<int>{10, 100, 2, 9}));
  EXPECT_EQ(s->ListCode(), (std::vector<std::string>{"10", "100", "2", "9"}));
}

TEST(SetTest, ComputedCodesOutsideProto5) {
  Set s(Identity);
  // A computed element has "~" put before its code, which keeps it apart from a plain element with
  // the same hash.
  EXPECT_EQ(s.Add(I(7), /*computed=*/true), "~7");
  EXPECT_EQ(s.Add(I(7), /*computed=*/true), "~7");  // the second is dropped
  EXPECT_EQ(s.Add(I(7)), "7");  // plain and computed codes differ
  // "~" sorts after the digits, so computed codes follow plain ones.
  EXPECT_EQ(s.ListCode(), (std::vector<std::string>{"7", "~7"}));
}

TEST(SetTest, ComputedCodesInProto5AreMadeUnique) {
  // Names the third argument of Add, which makes repeated computed codes distinct instead of
  // dropping the later element.
  constexpr bool kDistinct = true;
  Set s(Identity);
  EXPECT_EQ(s.Add(I(7), true, kDistinct), "~7");
  // The counter is appended to the taken code: "~7" is in use, so the next elements get "~7" plus
  // "1", then "~7" plus "2".
  EXPECT_EQ(s.Add(I(7), true, kDistinct), "~71");
  EXPECT_EQ(s.Add(I(7), true, kDistinct), "~72");
  EXPECT_EQ(s.Add(I(7)), "7");
  EXPECT_EQ(s.Add(I(7)), "7");  // plain codes never get a counter
  // Three computed elements and one plain one; the repeated plain 7 added nothing.
  EXPECT_EQ(s.Len(), 4);
}

TEST(SetTest, AlgebraMatchesByCodeAndKeepsTheHashFunction) {
  auto a = Set::New(Identity, {I(1), I(2), I(3)});
  auto b = Set::New(Identity, {I(2), I(3), I(4)});
  // Codes "2" and "3" are in both sets, so the difference leaves 1 and the intersection 2 and 3.
  EXPECT_EQ(Ints(*a->Difference(*b)), (std::vector<int>{1}));
  EXPECT_EQ(Ints(*a->Intersection(*b)), (std::vector<int>{2, 3}));
  auto u = a->Union(*b);
  EXPECT_EQ(Ints(*u), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(u->Add(I(5)), "5");  // the result hashes like its source
  EXPECT_EQ(a->Len(), 3);        // sources unchanged

  // For a shared code Union keeps the other set's element.
  auto by_len = [](const FlatValue& v) { return static_cast<int>(v.AsString().size()); };
  auto x = Set::New(by_len, {S("a")});
  auto y = Set::New(by_len, {S("b")});
  // "a" and "b" both have code "1", so one of them must give way.
  EXPECT_EQ(x->Union(*y)->List(), (std::vector<FlatValue>{S("b")}));
}

TEST(SetTest, EqualityAndHashEquality) {
  auto by_len = [](const FlatValue& v) { return static_cast<int>(v.AsString().size()); };
  auto a = Set::New(by_len, {S("a"), S("bb")});
  // Same elements in another order: insertion order has no influence on equality.
  auto b = Set::New(by_len, {S("bb"), S("a")});
  auto c = Set::New(by_len, {S("x"), S("yy")});  // same codes, other elements
  EXPECT_TRUE(a->Equal(FlatValue::SetRef(b)));
  EXPECT_FALSE(a->Equal(FlatValue::SetRef(c)));
  // Both sets hold the codes "1" and "2", which is all HashEqual compares; Equal above also found
  // "a" and "x" to differ.
  EXPECT_TRUE(a->HashEqual(FlatValue::SetRef(c)));
  EXPECT_FALSE(a->HashEqual(FlatValue::SetRef(Set::New(by_len, {S("a")}))));
  // A list with the very same elements is still not equal, because the other value must be a set.
  EXPECT_FALSE(a->Equal(FlatValue::MakeList({S("a"), S("bb")})));
  EXPECT_FALSE(a->HashEqual(S("a")));
  // FlatValue equality goes through the sets.
  EXPECT_EQ(FlatValue::SetRef(a), FlatValue::SetRef(b));
  EXPECT_NE(FlatValue::SetRef(a), FlatValue::SetRef(c));
}

TEST(SetTest, DeepCopySharesNothing) {
  // The inner set sits in a list inside the outer set, so the copy has to follow references below
  // the top level. The outer hash is the constant 1.
  auto inner = Set::New(Identity, {I(1)});
  auto outer = Set::New([](const FlatValue&) { return 1; },
                        {FlatValue::MakeList({FlatValue::SetRef(inner)})});
  auto copy = outer->DeepCopy();
  // Changes the original after the copy was taken; the copied inner set must still have one
  // element.
  inner->Add(I(2));
  EXPECT_EQ(SetOf(copy->List()[0].AsList()[0])->Len(), 1);
  // The code "1" shows that the copy kept the constant hash; with an identity hash it would be
  // "9".
  EXPECT_EQ(copy->Add(I(9)), "1");
  // A flat value's deep copy copies the Set it refers to, hash function kept.
  FlatValue copied = DeepCopy(FlatValue::SetRef(inner));
  // The copy was taken with 1 and 2 inside, so adding 3 to the original must leave its length at
  // 2.
  inner->Add(I(3));
  EXPECT_EQ(SetOf(copied)->Len(), 2);
  EXPECT_EQ(SetOf(copied)->Add(I(4)), "4");
}

TEST(SetDeathTest, AddingWithoutHashFunctionIsFatal) {
  // A default-constructed set has no hash function, so no code can be computed for the element.
  Set s;
  EXPECT_DEATH(s.Add(I(1)), "set without hash function");
}

std::shared_ptr<const Resource> ResourceOf(SchemaMap m) {
  auto r = std::make_shared<Resource>();
  r->Schema = std::move(m);
  return r;
}

// SerializeValueForHash appends to its output, so each call starts from an empty string.
std::string Serialize(const FlatValue& v, const Schema& s) {
  std::string out;
  SerializeValueForHash(out, v, s);
  return out;
}

TEST(SerializeForHashTest, CanonicalTexts) {
  auto strings = MakeSchema({.Type = ValueType::kString});
  struct Case {
    std::string name;
    FlatValue value;
    Schema schema;
    std::string want;
  };
  // Each value ends in ";", and containers add their own brackets: round for lists, square for
  // maps, curly for sets. In the map case the keys come out sorted, "z" is left out because its
  // value is absent, and true is written as 1. A lone absent value, by contrast, still leaves its
  // ";".
  const Case cases[] = {
      {"string", S("a"), {.Type = ValueType::kString}, "a;"},
      {"absent", FlatValue(), {.Type = ValueType::kString}, ";"},
      {"bool", FlatValue::Bool(true), {.Type = ValueType::kBool}, "1;"},
      {"int", I(-3), {.Type = ValueType::kInt}, "-3;"},
      {"float", FlatValue::Float(2.5), {.Type = ValueType::kFloat}, "2.5;"},
      {"large float", FlatValue::Float(1e6), {.Type = ValueType::kFloat}, "1e+06;"},
      {"small float", FlatValue::Float(0.00001), {.Type = ValueType::kFloat}, "1e-05;"},
      {"list", FlatValue::MakeList({S("a"), S("b")}), {.Type = ValueType::kList, .Elem = strings},
       "(a;b;);"},
      {"list of bare type", FlatValue::MakeList({I(1)}), {.Type = ValueType::kList, .Elem = ValueType::kInt},
       "(1;);"},
      {"map",
       FlatValue::MakeMap({{"b", I(2)}, {"a", S("x")}, {"z", FlatValue()},
                            {"f", FlatValue::Float(0.5)}, {"t", FlatValue::Bool(true)}}),
       {.Type = ValueType::kMap},
       "[a:x;b:2;f:0.5;t:1;];"},
      {"set", FlatValue::SetRef(Set::New(HashSchema(strings), {S("b"), S("a")})),
       {.Type = ValueType::kSet, .Elem = strings},
       "{b;a;};"},  // List order: code of "b;" (1491471618) before "a;" (1942707907)
  };
  for (const auto& c : cases) EXPECT_EQ(Serialize(c.value, c.schema), c.want) << c.name;
}

TEST(SerializeForHashTest, ObjectsCountOnlyConfigurableAttributes) {
  // "id" is computed only, so its value "ignored" must not reach the text. "note" is computed too,
  // but also optional, so it counts even when no value is given.
  auto res = ResourceOf({
      {"database", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"privilege", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"note", MakeSchema({.Type = ValueType::kString, .Optional = true, .Computed = true})},
      {"id", MakeSchema({.Type = ValueType::kString, .Computed = true})},
  });
  FlatValue grant = FlatValue::MakeMap(
      {{"database", S("db")}, {"privilege", S("READ")}, {"id", S("ignored")}});
  std::string text;
  SerializeResourceForHash(text, grant, *res);
  // The optional-and-computed "note" is missing: name, colon, semicolon.
  EXPECT_EQ(text, "database:db;note:;privilege:READ;");

  // An absent object gives no text at all, not even the attribute names with empty values.
  std::string absent;
  SerializeResourceForHash(absent, FlatValue(), *res);
  EXPECT_EQ(absent, "");

  // As a list element the object is wrapped in angle brackets and closed with ";", then the list
  // adds ");".
  Schema list{.Type = ValueType::kList, .Elem = res};
  EXPECT_EQ(Serialize(FlatValue::MakeList({grant}), list),
            "(<database:db;note:;privilege:READ;>;);");

  // The grant still carries "id", which this resource does not declare; the hash covers declared
  // attributes only.
  auto two = ResourceOf({
      {"database", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"privilege", MakeSchema({.Type = ValueType::kString, .Required = true})},
  });
  // Text "database:db;privilege:READ;".
  EXPECT_EQ(HashResource(two)(grant), 575223795);
  // The same number as the code of "a;" in the set case above, here taken straight from the hash
  // function.
  EXPECT_EQ(HashSchema(MakeSchema({.Type = ValueType::kString}))(S("a")), 1942707907);
}

TEST(SerializeForHashDeathTest, InconsistentDeclarationsAreFatal) {
  // Three declarations that cannot be serialized: a list as a map value, an object as the schema
  // type, and a list without an element type. Each ends the process, so no hash is made from a
  // partial text.
  EXPECT_DEATH(Serialize(FlatValue::MakeMap({{"a", FlatValue::MakeList({})}}),
                         Schema{.Type = ValueType::kMap}),
               "unknown value type in TypeMap");
  EXPECT_DEATH(Serialize(I(1), Schema{.Type = ValueType::kObject}), "unknown schema type to serialize");
  EXPECT_DEATH(Serialize(FlatValue::MakeList({I(1)}), Schema{.Type = ValueType::kList}),
               "invalid element type");
}

}  // namespace
}  // namespace zv::schema
