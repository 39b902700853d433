/*
 * Checks the conversion between in-memory value paths and the protocol's attribute paths in both
 * directions. The forward test runs a table of paths through PathToAttributePath and compares each
 * result as a short string, which StepsText builds from the step selectors. The reverse test
 * builds a protocol path by hand, converts it, checks each step and then sends the result through
 * the forward conversion again.
 */
#include "plugin/convert/path.h"

#include <gtest/gtest.h>

#include <memory>

#include "dyn/value.h"

namespace zv::convert {
namespace {

// "a", "#2", "'k'" for attribute_name, element_key_int, element_key_string.
std::string StepsText(const zvplugin5::AttributePath& path) {
  std::string out;
  for (const auto& step : path.steps()) {
    if (!out.empty()) out += " ";
    switch (step.selector_case()) {
      case zvplugin5::AttributePath::Step::kAttributeName: out += step.attribute_name(); break;
      case zvplugin5::AttributePath::Step::kElementKeyInt:
        out += "#" + std::to_string(step.element_key_int());
        break;
      case zvplugin5::AttributePath::Step::kElementKeyString:
        out += "'" + step.element_key_string() + "'";
        break;
      // A step with no selector shows up as "?", so a conversion that leaves one behind cannot
      // match an expected text.
      default: out += "?"; break;
    }
  }
  return out;
}

PathStep SetElement(DynValue v) {
  return PathStep::ValueIndex(std::make_shared<const DynValue>(std::move(v)));
}

TEST(PathToAttributePathTest, Steps) {
  const DynValue object_element = DynValue::Object({{"x", DynValue::String("v")}});
  struct Case {
    DynPath path;
    std::string want;
  };
  // Numeric set elements become 64-bit integer keys: -2.75 is cut toward zero to -2 (rounding down
  // would give -3), and positive infinity is held at 2^63 - 1.
  const std::vector<Case> cases = {
      {{}, ""},
      {{PathStep::Attribute("a"), PathStep::IntIndex(2), PathStep::StringIndex("k")},
       "a #2 'k'"},
      {{PathStep::Attribute("l"), PathStep::IntIndex(0)}, "l #0"},
      // A set element that is an object cannot be named: the path stops.
      {{PathStep::Attribute("s"), SetElement(object_element), PathStep::Attribute("x")}, "s"},
      {{PathStep::Attribute("s"), SetElement(DynValue::Unknown(DynType::String())),
        PathStep::Attribute("x")},
       "s"},
      // A set element that is a string or number is a key like any other.
      {{PathStep::Attribute("s"), SetElement(DynValue::String("e")), PathStep::Attribute("x")},
       "s 'e' x"},
      {{PathStep::Attribute("s"), SetElement(DynValue::Number(*BigNumber::Parse("-2.75")))},
       "s #-2"},
      {{PathStep::Attribute("s"), SetElement(DynValue::Number(BigNumber::PositiveInfinity()))},
       "s #9223372036854775807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepsText(PathToAttributePath(c.path)), c.want);
  }
}

TEST(AttributePathToPathTest, StepsAndRoundTrip) {
  zvplugin5::AttributePath in;
  in.add_steps()->set_attribute_name("tags");
  in.add_steps();  // no selector: skipped
  in.add_steps()->set_element_key_string("e\xcc\x81");  // e + combining acute
  in.add_steps()->set_element_key_int(-3);
  const DynPath path = AttributePathToPath(in);
  // Four steps went in. The one without a selector leaves no gap, so the string key moves up to
  // index 1.
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].kind, PathStep::Kind::kAttribute);
  EXPECT_EQ(path[0].name, "tags");
  EXPECT_EQ(path[1].kind, PathStep::Kind::kStringIndex);
  EXPECT_EQ(path[1].name, "\xc3\xa9");  // NFC: one precomposed letter
  EXPECT_EQ(path[2].kind, PathStep::Kind::kIntIndex);
  EXPECT_EQ(path[2].index, -3);
  // The way back gives the normalized key, not the bytes put into `in`.
  EXPECT_EQ(StepsText(PathToAttributePath(path)), "tags '\xc3\xa9' #-3");
}

}  // namespace
}  // namespace zv::convert
