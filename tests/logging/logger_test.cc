#include "logging/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zv::logging {
namespace {

class StringSink : public LogSink {
 public:
  void Write(std::string_view bytes) override {
    out.append(bytes);
    ++writes;
  }
  std::string out;
  int writes = 0;
};

struct Captured {
  std::shared_ptr<StringSink> sink = std::make_shared<StringSink>();
  Logger logger;
  explicit Captured(bool json, Level level = Level::kTrace, std::string name = "")
      : logger(New({.name = std::move(name),
                    .level = level,
                    .output = sink,
                    .json_format = json,
                    .time_format = "T"})) {}
};

// The JSON timestamp varies; everything else must match exactly.
std::string WithoutTimestamp(const std::string& line) {
  static const std::regex kStamp(
      R"re("@timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(line, kStamp, R"("@timestamp":"TS")");
}

struct RenderCase {
  const char* label;
  std::string name;
  std::vector<LogValue> items;
  const char* want;
};

TEST(LoggerJSON, Renderings) {
  const RenderCase cases[] = {
      {"plain", "", {}, R"({"@level":"debug","@message":"m","@timestamp":"TS"})"},
      {"module and sorted items", "plugin", {"zeta", 1, "alpha", "x"},
       R"({"@level":"debug","@message":"m","@module":"plugin","@timestamp":"TS","alpha":"x","zeta":1})"},
      {"odd items", "", {"a", 1, "b"},
       R"({"@level":"debug","@message":"m","@timestamp":"TS","a":1,"b":"\u003cunknown\u003e"})"},
      {"html escapes", "", {"q", "<a&b>"},
       R"({"@level":"debug","@message":"m","@timestamp":"TS","q":"\u003ca\u0026b\u003e"})"},
      {"non-text key skipped", "", {7, "x", "k", true},
       R"({"@level":"debug","@message":"m","@timestamp":"TS","k":true})"},
      {"error, format, list, null", "",
       {"err", Status::Error("boom"), "f", Format::Of("%d-%s", 4, "x"), "l",
        std::vector<LogValue>{1, "two"}, "n", LogValue()},
       R"({"@level":"debug","@message":"m","@timestamp":"TS","err":"boom","f":"4-x","l":[1,"two"],"n":null})"},
      {"fixed key replaced", "", {"@message", "over"},
       R"({"@level":"debug","@message":"over","@timestamp":"TS"})"},
      {"stacktrace", "", {"a", 1, CapturedStacktrace{"trace\n"}},
       R"({"@level":"debug","@message":"m","@timestamp":"TS","a":1,"stacktrace":"trace\n"})"},
  };
  for (const auto& c : cases) {
    Captured cap(true, Level::kTrace, c.name);
    cap.logger.Log(Level::kDebug, "m", c.items);
    EXPECT_EQ(WithoutTimestamp(cap.sink->out), std::string(c.want) + "\n") << c.label;
    EXPECT_EQ(cap.sink->writes, 1) << c.label;
  }
}

TEST(LoggerJSON, TimestampShape) {
  Captured cap(true);
  cap.logger.Info("x");
  EXPECT_NE(WithoutTimestamp(cap.sink->out), cap.sink->out);
}

TEST(LoggerText, Renderings) {
  const RenderCase cases[] = {
      {"plain", "", {}, "T [DEBUG] plugin address\n"},
      {"named with items", "srv", {"network", "unix", "address", "/tmp/p1"},
       "T [DEBUG] srv: plugin address: network=unix address=/tmp/p1\n"},
      {"quoted value", "", {"msg", "two words", "tab", "a\tb"},
       "T [DEBUG] plugin address: msg=\"two words\" tab=\"a\tb\"\n"},
      {"list", "", {"l", std::vector<LogValue>{1, "a b", "c", -2}},
       "T [DEBUG] plugin address: l=[1, \"a b\", c, -2]\n"},
      {"odd", "", {"k"}, "T [DEBUG] plugin address: k=<unknown>\n"},
      {"stacktrace after line", "", {CapturedStacktrace{"at main\n"}},
       "T [DEBUG] plugin address\nat main\n"},
      {"format and integers", "",
       {"f", Format::Of("%05d", 42), "u", uint64_t{18446744073709551615ull}, "s", int8_t{-3}},
       "T [DEBUG] plugin address: f=00042 u=18446744073709551615 s=-3\n"},
  };
  for (const auto& c : cases) {
    Captured cap(false, Level::kTrace, c.name);
    cap.logger.Log(Level::kDebug, "plugin address", c.items);
    EXPECT_EQ(cap.sink->out, c.want) << c.label;
  }
}

TEST(LoggerText, LevelTags) {
  Captured cap(false);
  cap.logger.Log(static_cast<Level>(9), "odd", {});
  cap.logger.Info("i");
  cap.logger.Warn("w");
  EXPECT_EQ(cap.sink->out, "T [?????] odd\nT [INFO]  i\nT [WARN]  w\n");
}

TEST(LoggerText, DefaultTimeFormat) {
  auto sink = std::make_shared<StringSink>();
  New({.output = sink}).Info("x");
  EXPECT_TRUE(std::regex_match(
      sink->out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4}) \[INFO\]  x\n)")))
      << sink->out;
}

TEST(LoggerText, IncludeLocationShortensPath) {
  auto sink = std::make_shared<StringSink>();
  Logger log = New({.level = Level::kTrace, .output = sink, .include_location = true, .time_format = "T"});
  log.Info("here");
  EXPECT_TRUE(std::regex_match(sink->out, std::regex(R"(T \[INFO\]  logging/logger_test\.cc:\d+: here\n)")))
      << sink->out;
}

TEST(LoggerJSON, IncludeLocationWritesTheFullCaller) {
  auto sink = std::make_shared<StringSink>();
  Logger log = New({.output = sink, .json_format = true, .include_location = true});
  log.Info("here");
  EXPECT_TRUE(std::regex_search(
      sink->out, std::regex(R"re("@caller":"/[^"]*/tests/logging/logger_test\.cc:\d+","@level")re")))
      << sink->out;
}

TEST(Logger, LevelsFilterAndShareCell) {
  Captured cap(true, Level::kInfo);
  cap.logger.Debug("hidden");
  EXPECT_EQ(cap.sink->out, "");
  Logger child = cap.logger.Named("a").With({"k", 1});
  EXPECT_FALSE(child.IsDebug());
  EXPECT_TRUE(child.IsInfo());
  EXPECT_FALSE(child.IsTrace());
  child.SetLevel(Level::kTrace);  // changes the parent too
  EXPECT_TRUE(cap.logger.IsTrace());
  cap.logger.Debug("shown");
  EXPECT_NE(cap.sink->out.find("\"shown\""), std::string::npos);
}

TEST(Logger, NamesAndWith) {
  Captured cap(true, Level::kTrace);
  Logger a = cap.logger.Named("a").Named("b");
  EXPECT_EQ(a.name(), "a.b");
  EXPECT_EQ(a.ResetNamed("c").name(), "c");
  Logger w = cap.logger.With({"z", 1, "a", 2}).With({"z", 3});
  w.Info("m", {"b", 4});
  EXPECT_EQ(WithoutTimestamp(cap.sink->out),
            R"({"@level":"info","@message":"m","@timestamp":"TS","a":2,"b":4,"z":3})" "\n");
}

TEST(Logger, WithOddCountIsReported) {
  Captured cap(false);
  Logger w = cap.logger.With({"lonely"});
  EXPECT_NE(cap.sink->out.find("With() call requires paired arguments"), std::string::npos);
  cap.sink->out.clear();
  w.Info("m");
  EXPECT_EQ(cap.sink->out, "T [INFO]  m: lonely=<unknown>\n");
}

TEST(Logger, LevelFromString) {
  const std::pair<const char*, Level> cases[] = {
      {"  Warn \n", Level::kWarn}, {"fatal", Level::kNoLevel}, {"TRACE", Level::kTrace},
      {"debug", Level::kDebug}, {"info", Level::kInfo}, {"error", Level::kError},
      {"", Level::kNoLevel}};
  for (const auto& [text, want] : cases) EXPECT_EQ(LevelFromString(text), want) << text;
}

TEST(Logger, StandardLoggerInfersLevels) {
  Captured cap(true, Level::kTrace);
  auto inferred = cap.logger.StandardLogger({.infer_levels = true});
  EXPECT_EQ(inferred->Write("[ERR] broken\n"), 13u);
  inferred->Write("[INFO]  ok ");
  inferred->Write("untagged text\t\n");
  cap.logger.StandardLogger({})->Write("[DEBUG] kept whole");
  EXPECT_EQ(WithoutTimestamp(cap.sink->out),
            R"({"@level":"error","@message":"broken","@timestamp":"TS"})" "\n"
            R"({"@level":"info","@message":"ok","@timestamp":"TS"})" "\n"
            R"({"@level":"info","@message":"untagged text","@timestamp":"TS"})" "\n"
            R"({"@level":"info","@message":"[DEBUG] kept whole","@timestamp":"TS"})" "\n");
}

}  // namespace
}  // namespace zv::logging
