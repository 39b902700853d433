// Large and hostile resource requests sent to the plugin as a host could
// send them: the real child process over real gRPC. Collections over the
// schema's bounds are refused in every call that decodes them (an upgrade of
// a stored state among them), values at the bounds are taken, and the child
// goes on answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "support/influxd_fixture.h"
#include "support/plugin_binary.h"
#include "support/request_shapes.h"

namespace zv::testing {
namespace {

// Generous: a call that takes this long has hung.
constexpr auto kHang = std::chrono::seconds(60);

std::string Shape(const RequestShape& shape) { return shape.name + " (" + shape.type_name + ")"; }

TEST(RequestBoundsTest, OverTheBoundIsRefusedByEveryCallWithTheBoundNamed) {
  auto driver = RequestDriver::Start(PluginBinary());
  ASSERT_TRUE(driver.ok()) << driver.status().message();
  const std::vector<RequestShape> shapes = RequestShapes();
  auto named = [&](const std::string& name) {
    auto it = std::find_if(shapes.begin(), shapes.end(),
                           [&](const RequestShape& s) { return s.name == name; });
    EXPECT_NE(it, shapes.end()) << name;
    return it == shapes.end() ? RequestShape{} : *it;
  };
  struct Case {
    RequestShape shape;
    std::string refusal;
  };
  const Case cases[] = {
      {DatabaseWithPolicies(kMaxPolicies + 1),
       "attribute supports 10000 item maximum, config has 10001 declared"},
      {UserWithGrants(kMaxGrants + 1),
       "attribute supports 100000 item maximum, config has 100001 declared"},
      // Millions of one-byte elements: refused once decoded, never shimmed;
      // in a stored state, refused before it is converted.
      {named("empty_policy_objects"), "attribute supports 10000 item maximum"},
      {named("stored_empty_policies"), "attribute supports 10000 item maximum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shape(c.shape));
    for (const CallOutcome& call : (*driver)->Run(c.shape)) {
      SCOPED_TRACE(call.call);
      ASSERT_TRUE(call.status.ok()) << call.status.error_message();
      EXPECT_LT(call.elapsed, kHang);
      ASSERT_EQ(call.errors.size(), 1u);
      EXPECT_NE(call.errors[0].find(c.refusal), std::string::npos) << call.errors[0];
    }
  }
}

TEST(RequestBoundsTest, GrantsAtTheBoundArePlanned) {
  auto driver = RequestDriver::Start(PluginBinary());
  ASSERT_TRUE(driver.ok()) << driver.status().message();
  std::vector<CallOutcome> calls = (*driver)->Run(UserWithGrants(kMaxGrants));
  ASSERT_EQ(calls.size(), 3u);
  for (const CallOutcome& call : calls) {
    SCOPED_TRACE(call.call);
    ASSERT_TRUE(call.status.ok()) << call.status.error_message();
    EXPECT_LT(call.elapsed, kHang);
    if (call.call == "apply") {
      // The server of the driver refuses the first statement.
      ASSERT_EQ(call.errors.size(), 1u);
      EXPECT_NE(call.errors[0].find("refused here"), std::string::npos) << call.errors[0];
    } else {
      EXPECT_TRUE(call.errors.empty()) << call.errors[0];
    }
  }
}

TEST(RequestBoundsTest, AThousandPoliciesAreCreatedOnTheServer) {
  auto server = InfluxdFixture::Start({});
  ASSERT_TRUE(server.ok()) << server.status().message();
  auto driver = RequestDriver::Start(PluginBinary(), (*server)->base_url());
  ASSERT_TRUE(driver.ok()) << driver.status().message();
  for (const CallOutcome& call : (*driver)->Run(DatabaseWithPolicies(1000))) {
    SCOPED_TRACE(call.call);
    ASSERT_TRUE(call.status.ok()) << call.status.error_message();
    EXPECT_TRUE(call.errors.empty()) << call.errors[0];
  }
  auto policies = (*server)->FirstColumn("SHOW RETENTION POLICIES ON \"db\"");
  ASSERT_TRUE(policies.ok()) << policies.status().message();
  EXPECT_EQ(policies->size(), 1001u);  // with autogen
  EXPECT_NE(std::find(policies->begin(), policies->end(), "p999"), policies->end());
}

}  // namespace
}  // namespace zv::testing
