// The plan's view of a change: attribute by attribute, and element by
// element inside collections of blocks, with secrets hidden.
#include "zvhost/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::zvhost {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::MakeBlock;
using configschema::NestingMode;

DynValue S(const char* s) { return DynValue::String(s); }

// Named rules (with a secret) in a list and in a set, a list of unnamed
// points and a set of tags.
const Block& TestBlock() {
  // Built on the first call and shared by later ones, so the returned reference stays valid for
  // the rest of the run.
  static const Block block = [] {
    Block rule;
    rule.attributes["name"] = Attribute{.type = DynType::String(), .required = true};
    rule.attributes["duration"] = Attribute{.type = DynType::String(), .optional = true};
    rule.attributes["secret"] =
        Attribute{.type = DynType::String(), .optional = true, .sensitive = true};
    Block point;
    point.attributes["x"] = Attribute{.type = DynType::Number(), .optional = true};
    Block tag;
    // Required like a rule's name, yet k gives a tag no label: a changed tag is expected as a
    // whole element, "- tags = {k = \"a\"}", with no key in brackets.
    tag.attributes["k"] = Attribute{.type = DynType::String(), .required = true};
    Block top;
    top.attributes["id"] = Attribute{.type = DynType::String(), .computed = true};
    // The same rule block goes in as a list here and as a set below, so cases on the two differ
    // only in nesting mode.
    top.block_types["rules"] = {MakeBlock(rule), NestingMode::kList};
    top.block_types["rule_set"] = {MakeBlock(rule), NestingMode::kSet};
    top.block_types["points"] = {MakeBlock(point), NestingMode::kList};
    top.block_types["tags"] = {MakeBlock(tag), NestingMode::kSet};
    return top;
  }();
  return block;
}

// The default secret keeps rules equal on that attribute unless a case passes its own.
// Rule("long_term", "8760h", "t") therefore differs from the shared list's first rule in the
// secret alone.
DynValue Rule(const char* name, const char* duration, const char* secret = "s") {
  return DynValue::Object({{"name", S(name)}, {"duration", S(duration)}, {"secret", S(secret)}});
}
DynValue Point(int x) { return DynValue::Object({{"x", DynValue::NumberInt(x)}}); }
DynValue Tag(const char* k) { return DynValue::Object({{"k", S(k)}}); }

// Gives one string per reported change, in the order DiffAttribute returns them, so a case checks
// order as well as text. No reported change gives an empty vector.
std::vector<std::string> Lines(const std::string& name, const DynValue& before,
                               const DynValue& after) {
  std::vector<std::string> out;
  for (const ValueChange& v : DiffAttribute(name, before, after, TestBlock())) {
    out.push_back(RenderChange(v));
  }
  return out;
}

// Elements whose names are unique are matched by name, so reordering them yields no lines.
// Repeated names and unnamed list elements fall back to position: for points 1, 2 against 1, 3, 4,
// index 0 is equal, index 1 changes from 2 to 3 and index 2 is added. A null or unknown side has
// no elements to pair, so the attribute is shown whole on one line.
TEST(DiffAttributeTest, ShowsEachChangedElement) {
  const DynValue rules = DynValue::List({Rule("long_term", "8760h"), Rule("short", "1h")});
  // One row of the table: lines holds the exact output expected, and an empty list means the two
  // values count as unchanged.
  struct Case {
    const char* label;
    const char* name;
    DynValue before, after;
    std::vector<std::string> lines;
  };
  // Expected lines put removals before additions, and attributes inside an element in alphabetical
  // order, although Rule builds them with name first. A secret going from "s" to "t" must still
  // produce a line, with both sides hidden, so the reader learns that it changed but not its
  // value.
  for (const Case& c : std::vector<Case>{
           {"plain attribute", "id", S("a"), S("b"), {"~ id = \"a\" => \"b\""}},
           {"equal", "rules", rules, rules, {}},
           {"attribute of a named element",
            "rules",
            rules,
            DynValue::List({Rule("long_term", "4380h"), Rule("short", "1h")}),
            {"~ rules[\"long_term\"].duration = \"8760h\" => \"4380h\""}},
           {"named elements reordered", "rules", rules,
            DynValue::List({Rule("short", "1h"), Rule("long_term", "8760h")}), {}},
           {"named elements added and removed",
            "rules",
            rules,
            DynValue::List({Rule("long_term", "8760h"), Rule("mid", "24h")}),
            {"- rules[\"short\"] = {duration = \"1h\", name = \"short\", secret = (sensitive)}",
             "+ rules[\"mid\"] = {duration = \"24h\", name = \"mid\", secret = (sensitive)}"}},
           {"a secret inside an element",
            "rules",
            rules,
            DynValue::List({Rule("long_term", "8760h", "t"), Rule("short", "1h")}),
            {"~ rules[\"long_term\"].secret = (sensitive) => (sensitive)"}},
           {"names that are not unique: by position",
            "rules",
            DynValue::List({Rule("a", "1h")}),
            DynValue::List({Rule("a", "1h"), Rule("a", "2h")}),
            {"+ rules[1] = {duration = \"2h\", name = \"a\", secret = (sensitive)}"}},
           {"unknown after: the whole list",
            "rules",
            DynValue::List({Rule("a", "1h")}),
            DynValue::Unknown(rules.type()),
            {"~ rules = [{duration = \"1h\", name = \"a\", secret = (sensitive)}] => "
             "(known after apply)"}},
           {"unnamed elements by position",
            "points",
            DynValue::List({Point(1), Point(2)}),
            DynValue::List({Point(1), Point(3), Point(4)}),
            {"~ points[1].x = 2 => 3", "+ points[2] = {x = 4}"}},
           {"unnamed elements removed from the end", "points", DynValue::List({Point(1), Point(2)}),
            DynValue::List({Point(1)}), {"- points[1] = {x = 2}"}},
           {"named set elements by name",
            "rule_set",
            DynValue::Set({Rule("a", "1h"), Rule("b", "2h")}),
            DynValue::Set({Rule("a", "3h"), Rule("b", "2h")}),
            {"~ rule_set[\"a\"].duration = \"1h\" => \"3h\""}},
           {"set elements added and removed",
            "tags",
            DynValue::Set({Tag("a"), Tag("b")}),
            DynValue::Set({Tag("b"), Tag("c")}),
            {"- tags = {k = \"a\"}", "+ tags = {k = \"c\"}"}},
           {"from nothing: the whole list",
            "points",
            DynValue::Null(DynType::List(Point(1).type())),
            DynValue::List({Point(1)}),
            {"~ points = null => [{x = 1}]"}},
       }) {
    // A failed expectation does not end the loop, so the remaining rows still run; the label tells
    // which row failed.
    EXPECT_EQ(Lines(c.name, c.before, c.after), c.lines) << c.label;
  }
}

}  // namespace
}  // namespace zv::zvhost
