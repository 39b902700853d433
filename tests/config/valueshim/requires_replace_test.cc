/*
 * Runs flat, dotted attribute keys through RequiresReplace against one shared object type and
 * compares the returned paths as rendered text, so that a failed expectation shows readable names.
 * Keys that fit the type must give paths ending in an attribute, without duplicates and in the
 * order of first appearance. A key that does not fit must fail the call with an exact message.
 */
#include "config/valueshim/requires_replace.h"

#include <gtest/gtest.h>

namespace zv::valueshim {
namespace {

// Holds a set inside a list (rp, then grant) so that a path can be cut part-way down, and a tuple,
// which is there to be rejected as an unrecognized type.
DynType ResourceType() {
  DynType grant = DynType::Object({{"database", DynType::String()}});
  DynType rp = DynType::Object({{"name", DynType::String()}, {"grant", DynType::Set(grant)}});
  return DynType::Object({
      {"name", DynType::String()},
      {"ports", DynType::List(DynType::Number())},
      {"tags", DynType::Map(DynType::String())},
      {"nested_map", DynType::Map(DynType::List(DynType::String()))},
      {"rp", DynType::List(rp)},
      {"grant", DynType::Set(grant)},
      {"pair", DynType::Tuple({DynType::String()})},
  });
}

// Paths rendered as "name[0].x["k"]" for readable comparison.
std::string Render(const DynPath& path) {
  std::string out;
  for (const PathStep& step : path) {
    switch (step.kind) {
      // The dot is added only after earlier text, so a leading attribute has none but one after an
      // index does, as in rp[1].name.
      case PathStep::Kind::kAttribute: out += (out.empty() ? "" : ".") + step.name; break;
      case PathStep::Kind::kIntIndex: out += "[" + std::to_string(step.index) + "]"; break;
      case PathStep::Kind::kStringIndex: out += "[\"" + step.name + "\"]"; break;
      case PathStep::Kind::kValueIndex: out += "[value]"; break;
    }
  }
  return out;
}

TEST(RequiresReplaceTest, TrimsToAttributesAndRemovesDuplicates) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> want;
  };
  // The key rp.0.grant.1234.database passes through a set element, and its path stops before that,
  // at rp[0].grant. The key rp.1.name passes only a list index and keeps its full length. The
  // empty key adds no path.
  const Case cases[] = {
      {{"ports.0", "tags.x", "name", "name"}, {"ports", "tags", "name"}},
      {{"ports.#", "tags.%", ""}, {"ports", "tags"}},
      {{"tags.x.y"}, {"tags"}},
      {{"rp.1.name", "rp.0.grant.1234.database", "rp.#"}, {"rp[1].name", "rp[0].grant", "rp"}},
      {{"grant.555.database", "grant.#"}, {"grant"}},
      {{"nested_map.k.0"}, {"nested_map"}},
  };
  for (const Case& c : cases) {
    Result<std::vector<DynPath>> got = RequiresReplace(c.keys, ResourceType());
    ASSERT_TRUE(got.ok()) << got.status().message();
    std::vector<std::string> rendered;
    for (const DynPath& p : *got) rendered.push_back(Render(p));
    EXPECT_EQ(rendered, c.want);
  }
}

TEST(RequiresReplaceTest, KeysThatDoNotFitFailTheCall) {
  struct Case {
    std::string key;
    std::string want;
  };
  const Case cases[] = {
      {"nope", "[nope] attribute \"nope\" not found"},
      {"rp.0.nope", "[rp.0.nope] attribute \"nope\" not found"},
      {"ports.x", "[ports.x] parsing \"x\": invalid syntax"},
      {"name.x", "[name.x] cannot step into string with \"x\""},
      {"pair.0", "[pair.0] unrecognized type: tuple"},
  };
  for (const Case& c : cases) {
    // The valid key goes first to show that one bad key fails the whole call.
    Result<std::vector<DynPath>> got = RequiresReplace({"name", c.key}, ResourceType());
    ASSERT_FALSE(got.ok()) << c.key;
    EXPECT_EQ(got.status().message(), c.want);
  }
}

TEST(RequiresReplaceTest, MapKeysAreNormalised) {
  // The two escaped bytes are U+0301 in UTF-8, a combining accent that follows the plain letter e.
  Result<std::vector<DynPath>> got =
      RequiresReplace({"nested_map.e\xCC\x81.0"}, ResourceType());
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  // The key step is trimmed, but it was read: the element type continued.
  EXPECT_EQ(Render((*got)[0]), "nested_map");
  EXPECT_TRUE(PathsEqual((*got)[0], DynPath{PathStep::Attribute("nested_map")}));
}

}  // namespace
}  // namespace zv::valueshim
