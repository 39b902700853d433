#include "plugin/convert/diagnostics.h"

#include <gtest/gtest.h>

namespace zv::convert {
namespace {

using zvplugin5::Diagnostic;

TEST(DiagnosticsTest, WarningsThenErrorsInOrder) {
  const Status path_error = Status::PathError(
      {PathStep::Attribute("a"), PathStep::IntIndex(0)}, "bad value");
  Diagnostics diags = WarnsAndErrsToProto(
      {"W1", "W2"}, {Status::Error("E"), Status::Ok(), path_error});
  ASSERT_EQ(diags.size(), 4);
  const std::vector<std::pair<Diagnostic::Severity, std::string>> want = {
      {Diagnostic::WARNING, "W1"}, {Diagnostic::WARNING, "W2"},
      {Diagnostic::ERROR, "E"}, {Diagnostic::ERROR, "bad value"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(diags[i].severity(), want[i].first) << i;
    EXPECT_EQ(diags[i].summary(), want[i].second) << i;
    EXPECT_EQ(diags[i].detail(), "") << i;
    EXPECT_EQ(diags[i].has_attribute(), i == 3) << i;
  }
  // The path goes into the attribute path, never into the text.
  ASSERT_EQ(diags[3].attribute().steps_size(), 2);
  EXPECT_EQ(diags[3].attribute().steps(0).attribute_name(), "a");
  EXPECT_TRUE(diags[3].attribute().steps(1).has_element_key_int());
}

TEST(DiagnosticsTest, AppendEachKindOfItem) {
  Diagnostics diags;
  AppendProtoDiag(&diags, Status::Ok());
  EXPECT_TRUE(diags.empty());
  EXPECT_TRUE(WarnsAndErrsToProto({}, {Status::Ok()}).empty());

  // A path error at the top of a value is still about an attribute path
  // (the empty one); a plain error is not.
  AppendProtoDiag(&diags, Status::PathError({}, "top"));
  AppendProtoDiag(&diags, Status::OfKind(Status::Kind::kTimeout, "late"));
  AppendProtoDiag(&diags, std::string("careful"));
  Diagnostic own;
  own.set_severity(Diagnostic::ERROR);
  own.set_summary("Null value found in list");
  own.set_detail("Null values are not allowed for this attribute value.");
  AppendProtoDiag(&diags, own);
  ASSERT_EQ(diags.size(), 4);
  EXPECT_TRUE(diags[0].has_attribute());
  EXPECT_EQ(diags[0].attribute().steps_size(), 0);
  EXPECT_EQ(diags[1].severity(), Diagnostic::ERROR);
  EXPECT_EQ(diags[1].summary(), "late");
  EXPECT_FALSE(diags[1].has_attribute());
  EXPECT_EQ(diags[2].severity(), Diagnostic::WARNING);
  EXPECT_EQ(diags[3].detail(), own.detail());

  // A list is appended whole and in order, even onto itself.
  AppendProtoDiag(&diags, diags);
  ASSERT_EQ(diags.size(), 8);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(diags[i + 4].SerializeAsString(), diags[i].SerializeAsString()) << i;
  }
}

}  // namespace
}  // namespace zv::convert
