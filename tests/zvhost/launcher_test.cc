// The launcher's reading of the handshake line and of standard-error lines,
// which the end-to-end tests rely on to judge the plugin as the host does.
#include <gtest/gtest.h>

#include "zvhost/plugin_launcher.h"

namespace zv::zvhost {
namespace {

TEST(ParseHandshake, AcceptsWhatTheHostAccepts) {
  const std::set<std::string> grpc_only = {"grpc"};
  struct Case {
    const char* line;
    bool ok;
    // Holds the expected protocol when ok is true, otherwise the complete error message, which is
    // compared for equality.
    const char* protocol_or_error;
  };
  const Case cases[] = {
      {"1|5|unix|/tmp/plugin123456789|grpc|", true, "grpc"},
      {"  1|5|unix|/tmp/p|grpc|\n", true, "grpc"},
      {"1|5|tcp|127.0.0.1:1234|grpc", true, "grpc"},
      {"1|5|unix|/tmp/p", false, "unsupported plugin protocol \"netrpc\""},  // default protocol
      {"1|5|unix", false, "unrecognized remote plugin message: 1|5|unix"},
      {"2|5|unix|/tmp/p|grpc|", false, "incompatible core API version with plugin: 2"},
      {"1|6|unix|/tmp/p|grpc|", false, "incompatible API version with plugin: 6"},
      {"1|5|udp|/tmp/p|grpc|", false, "unknown address type: udp"},
      {"1|5|unix|/tmp/p|grpc|cert|extra", true, "grpc"},  // at most six fields
  };
  for (const Case& c : cases) {
    // Versions 5 and 4 are both offered, so a line with 5 passes and one with 6 is refused. A line
    // of four fields falls back to netrpc, which fails here only because grpc alone is allowed.
    Result<HandshakeFields> f = ParseHandshake(c.line, "5,4", grpc_only);
    ASSERT_EQ(f.ok(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(f->protocol, c.protocol_or_error) << c.line;
    } else {
      EXPECT_EQ(f.status().message(), c.protocol_or_error) << c.line;
    }
  }
  // Splitting stops at the sixth field, so a later bar stays inside the certificate: "cert|extra"
  // is one value.
  Result<HandshakeFields> six = ParseHandshake("1|5|unix|/tmp/p|grpc|cert|extra", "5", grpc_only);
  EXPECT_EQ(six->server_cert, "cert|extra");
  EXPECT_EQ(six->address, "/tmp/p");
  // Version and protocol are judged against what the caller passes: 4 with netrpc is accepted once
  // both are allowed.
  EXPECT_TRUE(ParseHandshake("1|4|unix|/tmp/p", "4", {"netrpc"}).ok());
}

TEST(ParseLogLine, StructuredAndPlain) {
  // A line counts as structured when it is JSON with a level. Its other keys, such as "error",
  // stay readable in entry.
  LogLine json = ParseLogLine(
      R"({"@level":"error","@message":"protocol init","@timestamp":"t","error":"x"})");
  EXPECT_TRUE(json.structured);
  EXPECT_EQ(json.level, logging::Level::kError);
  EXPECT_EQ(json.message, "protocol init");
  EXPECT_EQ(json.entry["error"], "x");

  // A bracketed tag sets the level even after a timestamp. Without a tag the level is debug, and
  // so it is for JSON that has a message but no level, which is treated as plain text.
  const std::pair<const char*, logging::Level> plain[] = {
      {"[WARN] careful", logging::Level::kWarn},
      {"2026/12/20 06:00:00 [TRACE] detail", logging::Level::kTrace},
      {"no tag at all", logging::Level::kDebug},
      {R"({"@message":"only a message"})", logging::Level::kDebug},
  };
  for (const auto& [line, level] : plain) {
    LogLine l = ParseLogLine(line);
    EXPECT_FALSE(l.structured) << line;
    EXPECT_EQ(l.level, level) << line;
  }
  // The tag and the space after it are cut from the message.
  EXPECT_EQ(ParseLogLine("[WARN] careful").message, "careful");
}

}  // namespace
}  // namespace zv::zvhost
