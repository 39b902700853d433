/*
 * Drives CoerceValue with hand-built blocks and loosely shaped inputs, and checks what it makes of
 * them. On success the result must fit the type that ImpliedType gives for the same block, with
 * absent parts filled in and primitives converted. On failure both the message and the path
 * attached to the status must match. One shared block covers the ordinary nesting modes, while
 * small builders isolate a single item limit so that a case can fail for one reason only.
 */
#include "configschema/coerce_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configschema/implied_type.h"

namespace zv::configschema {
namespace {

// ".a[1][\"k\"]" style, set elements as [<debug form>].
std::string PathText(const DynPath& path) {
  std::string out;
  for (const PathStep& step : path) {
    switch (step.kind) {
      // Every attribute gets a leading dot, the first one too, so the path to an attribute of the
      // root reads ".opt" and an empty string can only mean the root itself.
      case PathStep::Kind::kAttribute: out += "." + step.name; break;
      case PathStep::Kind::kIntIndex: out += "[" + std::to_string(step.index) + "]"; break;
      case PathStep::Kind::kStringIndex: out += "[\"" + step.name + "\"]"; break;
      // A set element has no index or key, so the step carries the element itself. Its debug form
      // is printed, and expected paths are built from the same DebugString call.
      case PathStep::Kind::kValueIndex: out += "[<" + step.element->DebugString() + ">]"; break;
    }
  }
  return out;
}

DynValue Str(const char* s) { return DynValue::String(s); }
DynValue Num(int64_t n) { return DynValue::NumberInt(n); }
DynValue Obj(std::map<std::string, DynValue> attrs) { return DynValue::Object(std::move(attrs)); }

// Must stay equal to the type implied by Inner(): the expected null, unknown and empty values
// below are built from it, and a null of another type would not be the value wanted.
const DynType kInnerType = DynType::Object({{"x", DynType::Number()}});

BlockPtr Inner() {
  Block b;
  // Because x is optional, an empty object is a valid input for this block and comes out with x
  // set to a null number.
  b.attributes["x"] = Attribute{.type = DynType::Number(), .optional = true};
  return MakeBlock(std::move(b));
}

// A resource-like block: a required, an optional and a computed attribute,
// one typed collection attribute, and nested block types of every mode.
const Block& Schema() {
  // Built once, on the first call, and never deleted, so the reference stays valid for every test
  // and no destructor runs at exit.
  static const Block* schema = [] {
    auto* b = new Block;
    b->attributes["req"] = Attribute{.type = DynType::String(), .required = true};
    b->attributes["opt"] = Attribute{.type = DynType::Number(), .optional = true};
    b->attributes["comp"] = Attribute{.type = DynType::Bool(), .computed = true};
    b->attributes["tags"] = Attribute{.type = DynType::List(DynType::Number()), .optional = true};
    b->block_types["single"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kSingle};
    b->block_types["group"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kGroup};
    b->block_types["a"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kList};
    // The only limit in this block. It sits beside the unlimited list "a" of the same inner type,
    // so that a failure in one list can be told apart from its sibling.
    b->block_types["b"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kList,
                                      .max_items = 2};
    b->block_types["set"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kSet};
    b->block_types["map"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kMap};
    return b;
  }();
  return *schema;
}

// A block with a single block type that must be given once.
Block WithRequiredNested(NestingMode mode) {
  Block b;
  // With a minimum of one, leaving the list or set out and giving an empty one are separate
  // failures: the first reports a required attribute, the second insufficient items.
  b.block_types["n"] = NestedBlock{.block = Inner(), .nesting = mode, .min_items = 1};
  return b;
}

// A block with a single block type that may be given at most once.
Block WithAtMostOneNested(NestingMode mode) {
  Block b;
  b.block_types["n"] = NestedBlock{.block = Inner(), .nesting = mode, .max_items = 1};
  return b;
}

// A block whose block type `outer` (of `mode`) holds a block with a list
// block type `n` of at most one item and at least `min_items`.
Block WithLimitInside(NestingMode mode, int min_items) {
  Block inside;
  // The two bounds let one builder serve both failures: with min_items 0 a list of two items
  // breaks the maximum of one, and with min_items 1 an empty list breaks the minimum.
  inside.block_types["n"] = NestedBlock{
      .block = Inner(), .nesting = NestingMode::kList, .min_items = min_items, .max_items = 1};
  Block b;
  b.block_types["outer"] = NestedBlock{.block = MakeBlock(std::move(inside)), .nesting = mode};
  return b;
}

TEST(CoerceValueTest, NullAndUnknownNeverFail) {
  const DynType implied = ImpliedType(Schema());
  // The type of a null or unknown input does not have to match the block: an unknown string comes
  // back as an unknown value of the implied object type. The required attribute "req" is not
  // demanded either, as there is no object to look into.
  for (const DynValue& in : {DynValue::Null(DynType::EmptyObject()), DynValue(),
                             DynValue::Unknown(DynType::String())}) {
    Result<DynValue> out = CoerceValue(Schema(), in);
    ASSERT_TRUE(out.ok()) << out.status().message();
    EXPECT_EQ(out->type(), implied);
    EXPECT_EQ(out->IsNull(), in.IsNull());
    EXPECT_EQ(out->IsKnown(), in.IsKnown());
  }
}

TEST(CoerceValueTest, FillsAbsentPartsAndConverts) {
  // Conversion runs both ways here: the number 5 becomes the string "5" for req, and the string
  // "1.5" becomes a number for opt. What is left out depends on its kind: attributes and the
  // single block become null, the group becomes an object with a null x, and list, set and map
  // blocks become empty collections.
  Result<DynValue> out = CoerceValue(Schema(), Obj({{"req", Num(5)}, {"opt", Str("1.5")}}));
  ASSERT_TRUE(out.ok()) << out.status().message();
  const DynValue want = Obj({
      {"req", Str("5")},
      {"opt", DynValue::Number(*BigNumber::Parse("1.5"))},
      {"comp", DynValue::Null(DynType::Bool())},
      {"tags", DynValue::Null(DynType::List(DynType::Number()))},
      {"single", DynValue::Null(kInnerType)},
      {"group", Obj({{"x", DynValue::Null(DynType::Number())}})},
      {"a", DynValue::ListEmpty(kInnerType)},
      {"b", DynValue::ListEmpty(kInnerType)},
      {"set", DynValue::SetEmpty(kInnerType)},
      {"map", DynValue::MapEmpty(kInnerType)},
  });
  EXPECT_TRUE(out->Equals(want)) << out->DebugString();
  // Equality of the types is checked apart from the values, since later code may rely on every
  // attribute of the implied type being there.
  EXPECT_EQ(out->type(), ImpliedType(Schema()));
  // A value that already has the block's shape comes back as it is.
  Result<DynValue> again = CoerceValue(Schema(), *out);
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_TRUE(again->Equals(*out));
}

TEST(CoerceValueTest, KeepsGivenBlocks) {
  const DynValue x1 = Obj({{"x", Num(1)}});
  const DynValue x2 = Obj({{"x", Num(2)}});
  // Given blocks are coerced element by element: the string "7" turns into the number 7 inside
  // single, and the empty object under "k" gains a null x. Unknown blocks have no elements to
  // visit and pass through unchanged, even for "b", whose item limit cannot be judged yet.
  Result<DynValue> out = CoerceValue(Schema(), Obj({
      {"req", DynValue::Null(DynType::String())},  // present but null is accepted
      {"single", Obj({{"x", Str("7")}})},
      {"group", DynValue::Unknown(kInnerType)},
      {"a", DynValue::List({x1, x2})},
      {"b", DynValue::Unknown(DynType::List(kInnerType))},
      {"set", DynValue::List({x1, x2})},  // a list given for a set block
      {"map", DynValue::Map({{"k", Obj({})}})},
  }));
  ASSERT_TRUE(out.ok()) << out.status().message();
  EXPECT_EQ(out->type(), ImpliedType(Schema()));
  EXPECT_TRUE(out->GetAttr("single").Equals(Obj({{"x", Num(7)}})));
  EXPECT_TRUE(out->GetAttr("group").Equals(DynValue::Unknown(kInnerType)));
  EXPECT_TRUE(out->GetAttr("a").Equals(DynValue::List({x1, x2})));
  EXPECT_TRUE(out->GetAttr("b").Equals(DynValue::Unknown(DynType::List(kInnerType))));
  // Compared with a set, not a list, because the nesting mode of the block decides the collection
  // kind of the result.
  EXPECT_TRUE(out->GetAttr("set").Equals(DynValue::Set({x1, x2})));
  EXPECT_TRUE(out->GetAttr("map").Equals(
      DynValue::Map({{"k", Obj({{"x", DynValue::Null(DynType::Number())}})}})))
      << out->GetAttr("map").DebugString();
}

TEST(CoerceValueTest, NullBlocksStayNull) {
  // An explicit null is kept apart from absence. Left out, the group would become an object with a
  // null x and the list and set would become empty; given as null, each stays a null of its own
  // type.
  Result<DynValue> out = CoerceValue(Schema(), Obj({
      {"req", Str("r")},
      {"group", DynValue::Null(kInnerType)},
      {"a", DynValue::Null(DynType::List(kInnerType))},
      {"set", DynValue::Null(DynType::Set(kInnerType))},
      {"map", DynValue::Unknown(DynType::Map(kInnerType))},
  }));
  ASSERT_TRUE(out.ok()) << out.status().message();
  EXPECT_TRUE(out->GetAttr("group").Equals(DynValue::Null(kInnerType)));
  EXPECT_TRUE(out->GetAttr("a").Equals(DynValue::Null(DynType::List(kInnerType))));
  EXPECT_TRUE(out->GetAttr("set").Equals(DynValue::Null(DynType::Set(kInnerType))));
  EXPECT_TRUE(out->GetAttr("map").Equals(DynValue::Unknown(DynType::Map(kInnerType))));
}

// One input that must be rejected. The block is held by value, so cases can use different blocks
// side by side; the name is only for the trace, and the path is in the form PathText writes, with
// an empty string for the root.
struct FailureCase {
  const char* name;
  Block block;
  DynValue in;
  std::string message;
  std::string path;
};

TEST(CoerceValueTest, Failures) {
  const DynValue ok_x = Obj({{"x", Num(1)}});
  // The string cannot be read as a number, so the error arises at x and its path shows the whole
  // way down to that attribute.
  const DynValue bad_x = Obj({{"x", Str("nope")}});
  const DynValue req = Str("r");
  // Of the implied type of WithLimitInside's inner block, with two items.
  const DynValue two_inside = Obj({{"n", DynValue::List({ok_x, ok_x})}});
  // The path tells which object or value the error belongs to. A value that cannot be converted is
  // named itself, as in .tags[1] or .b[1].x. A missing or unexpected attribute and a wrong item
  // count are reported at the object that holds the name, so the path is empty at the top level
  // and .outer["k"] for a block inside a map element; the attribute name is then in the message.
  const std::vector<FailureCase> cases = {
      {"not an object", Schema(), Str("x"), "an object is required", ""},
      {"unexpected attribute", Schema(), Obj({{"req", req}, {"z\"q", Num(1)}}),
       "unexpected attribute \"z\\\"q\"", ""},
      {"missing required attribute", Schema(), Obj({}), "attribute \"req\" is required", ""},
      {"wrong primitive type", Schema(), Obj({{"req", req}, {"opt", Str("abc")}}),
       "a number is required", ".opt"},
      {"wrong element type", Schema(),
       Obj({{"req", req}, {"tags", DynValue::List({Str("1"), Str("x")})}}),
       "a number is required", ".tags[1]"},
      {"no conversion", Schema(), Obj({{"req", DynValue::List({Str("a")})}}),
       "string required", ".req"},
      {"error inside single block", Schema(), Obj({{"req", req}, {"single", bad_x}}),
       "a number is required", ".single.x"},
      {"unexpected attribute inside group", Schema(),
       Obj({{"req", req}, {"group", Obj({{"y", Num(1)}})}}), "unexpected attribute \"y\"",
       ".group"},
      {"single block not an object", Schema(), Obj({{"req", req}, {"single", Num(1)}}),
       "an object is required", ".single"},
      // The error names the list it is in, never a sibling list block.
      {"second element of list b", Schema(),
       Obj({{"req", req}, {"a", DynValue::List({ok_x})}, {"b", DynValue::List({ok_x, bad_x})}}),
       "a number is required", ".b[1].x"},
      {"list block given a primitive", Schema(), Obj({{"req", req}, {"a", Str("x")}}),
       "must be a list", ""},
      {"too many items", Schema(), Obj({{"req", req}, {"b", DynValue::List({ok_x, ok_x, ok_x})}}),
       "too many items for attribute \"b\"; cannot have more than 2", ""},
      {"set element", Schema(), Obj({{"req", req}, {"set", DynValue::Set({bad_x})}}),
       "a number is required", ".set[<" + bad_x.DebugString() + ">].x"},
      {"set block given a primitive", Schema(), Obj({{"req", req}, {"set", Num(3)}}),
       "must be a set", ""},
      {"map element", Schema(), Obj({{"req", req}, {"map", DynValue::Map({{"k", bad_x}})}}),
       "a number is required", ".map[\"k\"].x"},
      {"map block given a primitive", Schema(), Obj({{"req", req}, {"map", Str("m")}}),
       "must be a map", ""},
      {"map block given a list", Schema(), Obj({{"req", req}, {"map", DynValue::List({ok_x})}}),
       "must be a map", ".map"},
      {"absent required list", WithRequiredNested(NestingMode::kList), Obj({}),
       "attribute \"n\" is required", ""},
      {"empty required list", WithRequiredNested(NestingMode::kList),
       Obj({{"n", DynValue::ListEmpty(kInnerType)}}),
       "insufficient items for attribute \"n\"; must have at least 1", ""},
      {"absent required set", WithRequiredNested(NestingMode::kSet), Obj({}),
       "attribute \"n\" is required", ""},
      {"empty required set", WithRequiredNested(NestingMode::kSet),
       Obj({{"n", DynValue::SetEmpty(kInnerType)}}),
       "insufficient items for attribute \"n\"; must have at least 1", ""},
      {"absent required single", WithRequiredNested(NestingMode::kSingle), Obj({}),
       "attribute \"n\" is required", ""},
      {"absent required group", WithRequiredNested(NestingMode::kGroup), Obj({}),
       "attribute \"n\" is required", ""},
      // For single and group nesting a limit of one also makes the block required.
      {"absent single of at most one", WithAtMostOneNested(NestingMode::kSingle), Obj({}),
       "attribute \"n\" is required", ""},
      {"absent group of at most one", WithAtMostOneNested(NestingMode::kGroup), Obj({}),
       "attribute \"n\" is required", ""},
      // Values of the implied type whose item counts fail deeper down.
      {"too many items inside a set element", WithLimitInside(NestingMode::kSet, 0),
       Obj({{"outer", DynValue::Set({two_inside})}}),
       "too many items for attribute \"n\"; cannot have more than 1",
       ".outer[<" + two_inside.DebugString() + ">]"},
      {"too many items inside a map element", WithLimitInside(NestingMode::kMap, 0),
       Obj({{"outer", DynValue::Map({{"k", two_inside}})}}),
       "too many items for attribute \"n\"; cannot have more than 1", ".outer[\"k\"]"},
      {"insufficient items inside a single block", WithLimitInside(NestingMode::kSingle, 1),
       Obj({{"outer", Obj({{"n", DynValue::ListEmpty(kInnerType)}})}}),
       "insufficient items for attribute \"n\"; must have at least 1", ".outer"},
  };
  for (const FailureCase& c : cases) {
    // All cases share the assertions below, so the trace is what tells which one failed.
    SCOPED_TRACE(c.name);
    Result<DynValue> out = CoerceValue(c.block, c.in);
    // Must come before the status is read, and it leaves the whole test, so cases after an
    // unexpected success are not run.
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.status().message(), c.message);
    // A path has to be attached even when it is empty, which the text comparison on its own would
    // not show.
    EXPECT_TRUE(out.status().has_path());
    EXPECT_EQ(PathText(out.status().path()), c.path);
  }
}

TEST(CoerceValueTest, RequiredMapBlockMayBeAbsent) {
  // Item counts do not apply to maps.
  Result<DynValue> out = CoerceValue(WithRequiredNested(NestingMode::kMap), Obj({}));
  ASSERT_TRUE(out.ok()) << out.status().message();
  EXPECT_TRUE(out->Equals(Obj({{"n", DynValue::MapEmpty(kInnerType)}})));
}

TEST(CoerceValueTest, MapBlockGivenAnObjectBecomesAMap) {
  // An object input (as a value rebuilt from a flat map may be) still
  // gives a value of the implied type when the block has no dynamic types.
  Block b;
  // The input for "m" is an object with two differing attributes, {} and {x: 2}. Filling in the
  // null x gives both the same type, so they can be elements of one map.
  b.block_types["m"] = NestedBlock{.block = Inner(), .nesting = NestingMode::kMap};
  Result<DynValue> out =
      CoerceValue(b, Obj({{"m", Obj({{"k1", Obj({})}, {"k2", Obj({{"x", Num(2)}})}})}}));
  ASSERT_TRUE(out.ok()) << out.status().message();
  EXPECT_EQ(out->type(), ImpliedType(b)) << out->DebugString();
}

TEST(CoerceValueTest, DynamicBlocksKeepDifferingElements) {
  Block inner;
  // A dynamic attribute lets each element settle on its own type. Below, v is a string in one
  // element and a number in the other, so no single element type fits both.
  inner.attributes["v"] = Attribute{.type = DynType::Dynamic(), .optional = true};
  Block b;
  b.block_types["l"] = NestedBlock{.block = MakeBlock(inner), .nesting = NestingMode::kList};
  b.block_types["m"] = NestedBlock{.block = MakeBlock(inner), .nesting = NestingMode::kMap};
  const DynValue vs = Obj({{"v", Str("s")}});
  const DynValue vn = Obj({{"v", Num(1)}});
  // With differing element types the list block comes back as a tuple and the map block as an
  // object, both keeping their elements unchanged.
  Result<DynValue> out = CoerceValue(
      b, Obj({{"l", DynValue::Tuple({vs, vn})}, {"m", Obj({{"a", vs}, {"b", vn}})}}));
  ASSERT_TRUE(out.ok()) << out.status().message();
  EXPECT_TRUE(out->GetAttr("l").Equals(DynValue::Tuple({vs, vn}))) << out->DebugString();
  EXPECT_TRUE(out->GetAttr("m").Equals(Obj({{"a", vs}, {"b", vn}}))) << out->DebugString();
  // Conformance is checked rather than equality, because the implied type leaves open what the
  // tuple and object types spell out.
  EXPECT_TRUE(out->type().ConformsTo(ImpliedType(b)));
}

TEST(CoerceValueTest, InvalidNestingModeOnlyFailsWhenGiven) {
  Block b;
  // Zero is the invalid mode, as the message expected below shows.
  b.block_types["bad"] = NestedBlock{.block = Inner(), .nesting = static_cast<NestingMode>(0)};
  Result<DynValue> absent = CoerceValue(b, Obj({}));
  ASSERT_TRUE(absent.ok()) << absent.status().message();
  // The block type leaves no attribute behind when it is absent, just as ImpliedType leaves it out
  // of the type.
  EXPECT_TRUE(absent->Equals(Obj({})));
  // An input that names the block type forces the mode to be looked at, so the same block now
  // fails, with the path pointing at the block.
  Result<DynValue> given = CoerceValue(b, Obj({{"bad", Obj({})}}));
  ASSERT_FALSE(given.ok());
  EXPECT_EQ(given.status().message(), "unsupported nesting mode nestingModeInvalid");
  EXPECT_EQ(PathText(given.status().path()), ".bad");
}

}  // namespace
}  // namespace zv::configschema
