/*
 * Exercises the conversion between a nested DynValue and a flat map from dotted keys to strings,
 * in both directions. The writer gives each leaf its full path and each collection a count entry,
 * ending in "#" for lists, sets and tuples and in "%" for maps. The reader needs the type as well,
 * because the entries alone do not say whether "80" is text or a number. Some tests write a value
 * and read it back; others hand the reader maps written by hand, to fix how it treats gaps, odd
 * keys, bad text and excessive counts.
 */
#include "config/valueshim/flatmap.h"

#include <gtest/gtest.h>

namespace zv::valueshim {
namespace {

// Marks an unknown in a flat map: at the value's own key for a primitive, at the count key for a
// collection.
const std::string kUnknown(UnknownSentinel);

// Used for both the attribute's type and the null value written for it, so that the value read
// back can compare equal.
DynType BlockType() { return DynType::List(DynType::Object({{"x", DynType::String()}})); }

DynType ResourceType() {
  return DynType::Object({
      {"name", DynType::String()},
      {"tags", DynType::Map(DynType::String())},
      {"ports", DynType::List(DynType::Number())},
      {"block", BlockType()},
  });
}

TEST(FlatmapTest, WritesListsMapsAndSkipsNulls) {
  DynValue value = DynValue::Object({
      {"name", DynValue::String("a")},
      {"tags", DynValue::Map({{"x.y", DynValue::String("1")}})},
      {"ports", DynValue::List({DynValue::NumberInt(80), DynValue::NumberInt(443)})},
      {"block", DynValue::Null(BlockType())},
  });
  // The name gives one entry, the tags one plus a count, the ports two plus a count, and the null
  // block none. The missing "block.#" is what lets the reader return null there; a count of "0"
  // would give an empty list.
  const FlatMap want = {{"name", "a"},      {"tags.x.y", "1"},  {"tags.%", "1"},
                        {"ports.0", "80"},  {"ports.1", "443"}, {"ports.#", "2"}};
  std::optional<FlatMap> flat = FlatmapValueFromDyn(value);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(*flat, want);

  // Read back, the map key with a dot survives and nothing else changes.
  Result<DynValue> back = DynValueFromFlatmap(*flat, ResourceType());
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(back->Equals(value)) << back->DebugString();
}

TEST(FlatmapTest, NullNestedObjectReadsBackAsObjectOfNulls) {
  // An object writes no count entry, so nothing tells a null object from
  // one whose attributes are all null.
  DynType inner = DynType::Object({{"x", DynType::String()}});
  DynType type = DynType::Object({{"o", inner}});
  std::optional<FlatMap> flat = FlatmapValueFromDyn(DynValue::Object({{"o", DynValue::Null(inner)}}));
  ASSERT_TRUE(flat.has_value());
  EXPECT_TRUE(flat->empty());
  Result<DynValue> back = DynValueFromFlatmap(*flat, type);
  ASSERT_TRUE(back.ok());
  // The round trip therefore changes this value: a null "o" goes in, and an object whose "x" is
  // null comes out.
  EXPECT_TRUE(back->GetAttr("o").Equals(DynValue::Object({{"x", DynValue::Null(DynType::String())}})));
}

// Absence is shown outside the map, by an empty optional when writing and a null pointer when
// reading. An empty map means something else: in the test above it reads back as an object of
// nulls.
TEST(FlatmapTest, NullValueGivesNoMapAndNoMapGivesNull) {
  EXPECT_FALSE(FlatmapValueFromDyn(DynValue::Null(ResourceType())).has_value());
  Result<DynValue> back = DynValueFromFlatmap(nullptr, ResourceType());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->IsNull());
  EXPECT_EQ(back->type(), ResourceType());
}

// An unknown collection has no length or elements to write, so the marker takes the place of its
// count. An object has no count key, so the marker goes to each of its attributes instead: "o"
// becomes "o.a" and "o.b".
TEST(FlatmapTest, WritesUnknownsAtTheirCountKeys) {
  DynType inner = DynType::Object({{"a", DynType::Bool()}, {"b", DynType::Number()}});
  DynType type = DynType::Object({
      {"s", DynType::String()},
      {"l", DynType::List(DynType::String())},
      {"st", DynType::Set(DynType::String())},
      {"t", DynType::Tuple({DynType::String()})},
      {"m", DynType::Map(DynType::String())},
      {"o", inner},
  });
  // Built from the type's own attributes, so an attribute added to the type is tested at once and
  // needs its entry in the expected map too.
  std::map<std::string, DynValue> attrs;
  for (const auto& [name, t] : type.AttributeTypes()) attrs.emplace(name, DynValue::Unknown(t));
  std::optional<FlatMap> flat = FlatmapValueFromDyn(DynValue::Object(attrs));
  ASSERT_TRUE(flat.has_value());
  const FlatMap want = {{"s", kUnknown},   {"l.#", kUnknown}, {"st.#", kUnknown}, {"t.#", kUnknown},
                        {"m.%", kUnknown}, {"o.a", kUnknown}, {"o.b", kUnknown}};
  EXPECT_EQ(*flat, want);

  // The unknown object comes back as an object of unknowns, the rest as
  // unknowns of their own types.
  Result<DynValue> back = DynValueFromFlatmap(*flat, type);
  ASSERT_TRUE(back.ok()) << back.status().message();
  for (const auto& [name, t] : type.AttributeTypes()) {
    DynValue got = back->GetAttr(name);
    if (name == "o") {
      EXPECT_TRUE(got.IsKnown());
      EXPECT_FALSE(got.GetAttr("a").IsKnown());
    } else {
      EXPECT_FALSE(got.IsKnown()) << name;
    }
    EXPECT_EQ(got.type(), t) << name;
  }
}

TEST(FlatmapTest, RoundTripsNestedCollections) {
  DynType element = DynType::Object({
      {"name", DynType::String()},
      {"flags", DynType::Set(DynType::Bool())},
      {"weights", DynType::List(DynType::Number())},
  });
  DynType type = DynType::Object({
      {"items", DynType::List(element)},
      {"codes", DynType::Set(DynType::String())},
      {"pair", DynType::Tuple({DynType::String(), DynType::Number()})},
      {"empty", DynType::List(DynType::String())},
  });
  // The second item holds the cases that are easily confused, and each leaves its own trace: the
  // null name has no key, the empty set has the count "0", and the unknown list has the marker as
  // its count.
  DynValue value = DynValue::Object({
      {"items",
       DynValue::List({
           DynValue::Object({{"name", DynValue::String("a")},
                             {"flags", DynValue::Set({DynValue::Bool(true), DynValue::Bool(false)})},
                             {"weights", DynValue::List({DynValue::NumberFloat(0.5)})}}),
           DynValue::Object({{"name", DynValue::Null(DynType::String())},
                             {"flags", DynValue::SetEmpty(DynType::Bool())},
                             {"weights", DynValue::Unknown(DynType::List(DynType::Number()))}}),
       })},
      {"codes", DynValue::Set({DynValue::String("x"), DynValue::String("y")})},
      {"pair", DynValue::Tuple({DynValue::String("p"), DynValue::NumberInt(-7)})},
      {"empty", DynValue::ListEmpty(DynType::String())},
  });
  std::optional<FlatMap> flat = FlatmapValueFromDyn(value);
  ASSERT_TRUE(flat.has_value());
  // Keys join the path from the top, so the first weight of the first item is "items.0.weights.0".
  // The keys of set elements are not checked here; only the round trip at the end covers them.
  EXPECT_EQ(flat->at("items.#"), "2");
  EXPECT_EQ(flat->at("items.0.weights.0"), "0.5");
  EXPECT_EQ(flat->at("items.1.weights.#"), kUnknown);
  EXPECT_EQ(flat->at("items.1.flags.#"), "0");
  EXPECT_EQ(flat->count("items.1.name"), 0u);
  EXPECT_EQ(flat->at("pair.1"), "-7");
  EXPECT_EQ(flat->at("empty.#"), "0");
  Result<DynValue> back = DynValueFromFlatmap(*flat, type);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(back->Equals(value)) << back->DebugString();
}

// One attribute of the type below read from a hand-written flat map.
struct ReadCase {
  const char* name;
  // The type under test is always attribute "v" of a wrapping object, so keys start with "v".
  FlatMap flat;
  DynType type;
  // What attribute "v" should hold, not the wrapping object.
  DynValue want;
};

// Lists and sets are read differently. A list follows its count and looks up positions: count 2
// with only "v.1" gives a null and then "b", and without a count it is null even though "v.0"
// exists. A set gathers its elements from the codes found in the keys, which need not be
// consecutive: codes 1234 and 99 give two objects, the first with a null port because it has no
// "port" key.
TEST(FlatmapTest, ReadsHandWrittenStates) {
  DynType obj = DynType::Object({{"name", DynType::String()}, {"port", DynType::Number()}});
  DynType strings = DynType::List(DynType::String());
  // The rows with odd codes supply names only, so the port is null in what they expect.
  auto named = [](const char* name) {
    return DynValue::Object(
        {{"name", DynValue::String(name)}, {"port", DynValue::Null(DynType::Number())}});
  };
  // Counts matter less for sets and maps. With no element keys, a set count of "1" stands for one
  // placeholder element, while "2" gives an empty set. A map holds just the entries found, so "5"
  // with one entry gives one. In the row of strings with odd codes, "v.1.x" lies below a string
  // element and adds nothing, and the two "b" values merge, leaving "a" and "b" despite a count of
  // "3".
  const ReadCase cases[] = {
      {"unknown count", {{"v.#", kUnknown}}, strings, DynValue::Unknown(strings)},
      {"unknown self", {{"v", kUnknown}, {"v.#", "2"}}, strings, DynValue::Unknown(strings)},
      {"no count", {{"v.0", "x"}}, strings, DynValue::Null(strings)},
      {"zero count", {{"v.#", "0"}}, strings, DynValue::ListEmpty(DynType::String())},
      {"missing element",
       {{"v.#", "2"}, {"v.1", "b"}},
       strings,
       DynValue::List({DynValue::Null(DynType::String()), DynValue::String("b")})},
      {"set by hash codes",
       {{"v.#", "2"}, {"v.1234.name", "a"}, {"v.99.name", "b"}, {"v.99.port", "80"}},
       DynType::Set(obj),
       DynValue::Set({DynValue::Object({{"name", DynValue::String("a")},
                                        {"port", DynValue::Null(DynType::Number())}}),
                      DynValue::Object({{"name", DynValue::String("b")},
                                        {"port", DynValue::NumberInt(80)}})})},
      {"set placeholder object",
       {{"v.#", "1"}},
       DynType::Set(obj),
       DynValue::Set({DynValue::Object({{"name", DynValue::Null(DynType::String())},
                                        {"port", DynValue::Null(DynType::Number())}})})},
      {"set placeholder list",
       {{"v.#", "1"}},
       DynType::Set(strings),
       DynValue::Set({DynValue::ListEmpty(DynType::String())})},
      {"set empty", {{"v.#", "2"}}, DynType::Set(obj), DynValue::SetEmpty(obj)},
      // "v.7!" sorts between "v.7" and "v.7.name": group 7 is met twice.
      {"set group parted by an odd code",
       {{"v.#", "2"}, {"v.7", "x"}, {"v.7!.name", "b"}, {"v.7.name", "a"}},
       DynType::Set(obj),
       DynValue::Set({named("a"), named("b")})},
      {"set of strings with odd codes",
       {{"v.#", "3"}, {"v.1", "b"}, {"v.1!", "a"}, {"v.1.x", "c"}, {"v.0", "b"}},
       DynType::Set(DynType::String()),
       DynValue::Set({DynValue::String("a"), DynValue::String("b")})},
      {"map with count only",
       {{"v.%", "3"}},
       DynType::Map(DynType::Number()),
       DynValue::MapEmpty(DynType::Number())},
      {"map ignores its count",
       {{"v.%", "5"}, {"v.a.b", "1"}},
       DynType::Map(DynType::Number()),
       DynValue::Map({{"a.b", DynValue::NumberInt(1)}})},
      {"unknown map", {{"v.%", kUnknown}}, DynType::Map(DynType::Bool()),
       DynValue::Unknown(DynType::Map(DynType::Bool()))},
      {"bool from digit", {{"v", "1"}}, DynType::Bool(), DynValue::Bool(true)},
      {"decimal text", {{"v", "12.50"}}, DynType::Number(), DynValue::NumberFloat(12.5)},
      {"text normalised to NFC", {{"v", "e\xCC\x81"}}, DynType::String(),
       DynValue::StringRaw("\xC3\xA9")},
      {"unknown primitive", {{"v", kUnknown}}, DynType::Number(), DynValue::Unknown(DynType::Number())},
  };
  for (const ReadCase& c : cases) {
    Result<DynValue> got = DynValueFromFlatmap(c.flat, DynType::Object({{"v", c.type}}));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    EXPECT_TRUE(got->GetAttr("v").Equals(c.want))
        << c.name << ": got " << got->GetAttr("v").DebugString() << ", want " << c.want.DebugString();
  }
}

struct ErrorCase {
  const char* name;
  FlatMap flat;
  DynType type;
  std::string want;  // the message, or its beginning when it ends in "..."
};

// A bad value is reported by its complete key, such as "v.0.0" two lists deep. A bad count or
// length is reported by the collection's prefix, which keeps its trailing dot, as in "v.".
TEST(FlatmapTest, RejectsMalformedStatesNamingTheKey) {
  DynType strings = DynType::List(DynType::String());
  // The counts fail for different reasons: "two" is not a number, "-1" is one but is negative, and
  // the longest does not fit in 64 bits. The nine with eighteen zeros does fit in a signed 64-bit
  // integer, so parsing alone would not stop it.
  const ErrorCase cases[] = {
      {"not a number", {{"v", "abc"}}, DynType::Number(),
       "invalid value for \"v\" in state: a number is required"},
      {"not a bool", {{"v", "yes"}}, DynType::Bool(),
       "invalid value for \"v\" in state: a bool is required"},
      {"count not decimal", {{"v.#", "two"}}, strings, "invalid count value for \"v.\" in state: ..."},
      {"negative count", {{"v.#", "-1"}}, strings, "invalid count value for \"v.\" in state: ..."},
      // A count far beyond the entries must fail, not allocate.
      {"absurd count", {{"v.#", "9000000000000000000"}}, strings,
       "invalid count value for \"v.\" in state: ..."},
      {"count overflow", {{"v.#", "99999999999999999999999"}}, strings,
       "invalid count value for \"v.\" in state: ..."},
      {"nested bad element", {{"v.#", "1"}, {"v.0.#", "1"}, {"v.0.0", "x"}},
       DynType::List(DynType::List(DynType::Number())),
       "invalid value for \"v.0.0\" in state: a number is required"},
      {"tuple length", {{"v.#", "1"}, {"v.0", "a"}}, DynType::Tuple({DynType::String(), DynType::String()}),
       "wrong number of values for \"v.\" in state: got 1, but need 2"},
      {"dynamic", {{"v", "x"}}, DynType::Dynamic(), "cannot decode dynamic from flatmap"},
  };
  for (const ErrorCase& c : cases) {
    Result<DynValue> got = DynValueFromFlatmap(c.flat, DynType::Object({{"v", c.type}}));
    ASSERT_FALSE(got.ok()) << c.name << ": " << got->DebugString();
    const std::string& message = got.status().message();
    // The size test must come first: the sizes are unsigned, so subtracting 3 from a shorter one
    // would wrap to a huge position. For a message ending in dots only the part before them is
    // compared, which leaves the detail after it free to vary.
    if (c.want.size() > 3 && c.want.compare(c.want.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(message.substr(0, c.want.size() - 3), c.want.substr(0, c.want.size() - 3)) << c.name;
    } else {
      EXPECT_EQ(message, c.want) << c.name;
    }
  }
}

TEST(FlatmapTest, BoundsTheElementsCountsMayAskFor) {
  // Many lists, each with a large count and no elements: every count is
  // plausible alone, together they would ask for billions of nulls.
  DynType strings = DynType::List(DynType::String());
  FlatMap flat;
  std::map<std::string, DynType> attrs;
  // The 64 lists of 60000 come to 3840000 elements, requested by a map of only 64 entries. The
  // attribute and its count key must share a name, or the reader would find no count and return
  // null lists without an error.
  for (int i = 0; i < 64; ++i) {
    const std::string name = "l" + std::to_string(i);
    flat[name + ".#"] = "60000";
    attrs.emplace(name, strings);
  }
  Result<DynValue> got = DynValueFromFlatmap(flat, DynType::Object(attrs));
  ASSERT_FALSE(got.ok());
  // Looks for the phrase without a key, so the test does not depend on which of the lists is
  // refused.
  EXPECT_NE(got.status().message().find("invalid count value"), std::string::npos);
}

}  // namespace
}  // namespace zv::valueshim
