/*
 * Checks how operation timeouts are read from configuration, written to the metadata of a diff or
 * state, and read back. Configuration decoding starts from a copy of the resource's declared
 * timeouts and lays the configured values over it. Encoding then stores nanosecond counts under
 * one metadata key and fills operations without a value from the default. Decoding metadata works
 * differently: it changes only the entries it finds and keeps the rest of the target. Malformed
 * blocks are also logged, so some tests redirect the log to a temporary file.
 */
#include "helper/schema/timeout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/valueshim/unknown.h"
#include "helper/schema/resource.h"
#include "logging/plain.h"
#include "zorvane/meta.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"

namespace zv::schema {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

FlatValue S(std::string s) { return FlatValue::String(std::move(s)); }

// Puts an unrelated "name" next to the block, so decoding must pick out the "timeouts" key.
zorvane::ResourceConfig ConfigWith(FlatValue timeouts) {
  zorvane::ResourceConfig c;
  c.config["name"] = S("x");
  c.config["timeouts"] = std::move(timeouts);
  return c;
}

// A resource declaring create (10m) and default (20m) only.
Resource CreateAndDefault() {
  Resource r;
  // Read, update and delete stay undeclared, which the error test relies on: configuring "delete"
  // must be refused.
  r.Timeouts = ResourceTimeout{.Create = minutes(10), .Default = minutes(20)};
  return r;
}

// Collects the plain-text log while alive; Text() gives each line without
// the 20-byte date and time the log puts first.
class LogCapture {
 public:
  // The log writes straight to the descriptor of the temporary file, which stays open as long as
  // this object lives.
  LogCapture() : file_(std::tmpfile()) { logging::SetPlainLogFd(fileno(file_)); }
  ~LogCapture() {
    // Sends the log back to standard error before the file closes; the other order would leave the
    // log with a closed descriptor.
    logging::SetPlainLogFd(2);
    std::fclose(file_);
  }
  std::string Text() {
    std::string out;
    // The log's writes share the file offset and leave it at the end, so reading must go back to
    // the start.
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::string lines;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      // Points past the newline so the line keeps it; a last line without a newline ends with the
      // text.
      end = end == std::string::npos ? out.size() : end + 1;
      // A line no longer than the date prefix has no message and is skipped, which also keeps the
      // length subtraction from wrapping below zero.
      if (end - at > kDateLength) lines.append(out, at + kDateLength, end - at - kDateLength);
      at = end;
    }
    return lines;
  }

 private:
  // Ten characters of date, a space, eight of time and another space.
  static constexpr size_t kDateLength = 20;  // "2006/01/02 15:04:05 "
  FILE* file_;
};

TEST(TimeoutConfigDecodeTest, ConfiguredValuesOverrideACopyOfTheDeclaration) {
  Resource r = CreateAndDefault();
  ResourceTimeout t;
  ASSERT_TRUE(t.ConfigDecode(r, ConfigWith(FlatValue::MakeMap({{"create", S("90s")}}))).ok());
  // "90s" replaces the declared 10 minutes for create, while default keeps its 20.
  EXPECT_EQ(t, (ResourceTimeout{.Create = seconds(90), .Default = minutes(20)}));
  EXPECT_EQ(r.Timeouts->Create, minutes(10));  // the declaration is untouched

  // A list of blocks: only the first counts.
  ResourceTimeout l;
  // The first block sets default to an hour. The second one's create of 1s is ignored, so create
  // stays at the declared 10 minutes.
  ASSERT_TRUE(l.ConfigDecode(r, ConfigWith(FlatValue::MakeList(
                                    {FlatValue::MakeMap({{"default", S("1h")}}),
                                     FlatValue::MakeMap({{"create", S("1s")}})})))
                  .ok());
  EXPECT_EQ(l, (ResourceTimeout{.Create = minutes(10), .Default = minutes(60)}));
}

TEST(TimeoutConfigDecodeTest, AbsentOrUnknownBlocksKeepTheDeclaredDefaults) {
  Resource r = CreateAndDefault();
  const ResourceTimeout declared = *r.Timeouts;
  // An unknown value is marked by a special string, so it has to be told apart from ordinary text,
  // which is an error in this place.
  const FlatValue unknown = S(std::string(UnknownSentinel));
  zorvane::ResourceConfig none;
  // No block, an absent one, an unknown one, a list holding an unknown, and an empty list all mean
  // that nothing was configured.
  const zorvane::ResourceConfig configs[] = {
      none,
      ConfigWith(FlatValue()),
      ConfigWith(unknown),
      ConfigWith(FlatValue::MakeList({unknown})),
      ConfigWith(FlatValue::MakeList({})),
  };
  for (const auto& c : configs) {
    ResourceTimeout t{.Read = seconds(1)};  // overwritten by the declaration
    ASSERT_TRUE(t.ConfigDecode(r, c).ok());
    EXPECT_EQ(t, declared);
  }
  ResourceTimeout t{.Read = seconds(1)};
  // A resource without declared timeouts also resets the target: the earlier Read of 1s is gone.
  ASSERT_TRUE(t.ConfigDecode(Resource{}, none).ok());
  EXPECT_EQ(t, ResourceTimeout{});
}

TEST(TimeoutConfigDecodeTest, Errors) {
  Resource r = CreateAndDefault();
  // Builds a configuration whose timeouts block has a single key.
  auto block = [](std::string key, FlatValue v) {
    return ConfigWith(FlatValue::MakeMap({{std::move(key), std::move(v)}}));
  };
  struct Case {
    zorvane::ResourceConfig config;
    std::string error;
  };
  // "delete" is a known key this resource does not declare, while "destroy" is no timeout key at
  // all, hence two messages. The unknown marker gets no special treatment inside a block: it is
  // parsed as a duration, reads 74 and stops at the unit "D". A bare string is an invalid value; a
  // number, or a list holding a string, is an invalid structure.
  const Case cases[] = {
      {block("delete", S("5m")), "Timeout Key (delete) is not supported"},
      {block("destroy", S("5m")), "Unsupported Timeout configuration key found (destroy)"},
      {block("create", S("5 minutes")),
       "Error parsing \"create\" timeout: unknown unit \" minutes\" in duration \"5 minutes\""},
      {block("create", S(std::string(UnknownSentinel))),
       "Error parsing \"create\" timeout: unknown unit \"D\" in duration "
       "\"74D93920-ED26-11E3-AC10-0800200C9A66\""},
      {block("create", FlatValue::Int(5)),
       "Error parsing \"create\" timeout: a duration text is required, got 5"},
      {ConfigWith(S("10m")), "Invalid Timeout value found"},
      {ConfigWith(FlatValue::Int(1)), "Invalid Timeout structure found"},
      {ConfigWith(FlatValue::MakeList({S("10m")})), "Invalid Timeout structure found"},
  };
  for (const auto& c : cases) {
    ResourceTimeout t;
    EXPECT_EQ(t.ConfigDecode(r, c.config).message(), c.error);
  }
}

TEST(TimeoutConfigDecodeTest, MalformedBlocksAreLogged) {
  Resource r = CreateAndDefault();
  // Created before the decoding calls so that their log lines land in the file.
  LogCapture log;
  ResourceTimeout t;
  EXPECT_FALSE(t.ConfigDecode(r, ConfigWith(S("10m"))).ok());
  EXPECT_FALSE(t.ConfigDecode(r, ConfigWith(FlatValue::Bool(true))).ok());
  // The returned error does not contain the offending value, so the log line is where it can be
  // found. A string is logged in quotes, a boolean without.
  EXPECT_EQ(log.Text(),
            "[ERROR] Invalid timeout value: \"10m\"\n"
            "[ERROR] Invalid timeout structure: true\n");
}

// Metadata stores timeouts as integer nanoseconds, so ten minutes become 600000000000.
int64_t Nanos(Duration d) { return d.count(); }

TEST(TimeoutMetaTest, EncodeFillsMissingKeysFromDefault) {
  zorvane::InstanceDiff diff;
  // With only a default set, the four operations are written with its value as well, giving five
  // keys.
  ResourceTimeout only_default{.Default = minutes(10)};
  ASSERT_TRUE(only_default.DiffEncode(&diff).ok());
  const FlatValue ten = FlatValue::Int(Nanos(minutes(10)));
  EXPECT_EQ(diff.meta.at(kTimeoutKey),
            FlatValue::MakeMap({{"create", ten}, {"read", ten}, {"update", ten},
                               {"delete", ten}, {"default", ten}}));

  zorvane::InstanceState state;
  state.meta["schema_version"] = FlatValue::String("1");
  // Without a default there is nothing to fill in, so read, update and default get no key. The
  // existing "schema_version" entry must survive the write.
  ResourceTimeout mixed{.Create = seconds(90), .Delete = minutes(1)};
  ASSERT_TRUE(mixed.StateEncode(&state).ok());
  EXPECT_EQ(state.meta.at(kTimeoutKey),
            FlatValue::MakeMap({{"create", FlatValue::Int(Nanos(seconds(90)))},
                               {"delete", FlatValue::Int(Nanos(minutes(1)))}}));
  EXPECT_EQ(state.meta.at("schema_version"), FlatValue::String("1"));

  zorvane::InstanceState untouched;
  // Timeouts without any value write no entry, not even an empty map.
  ASSERT_TRUE(ResourceTimeout{}.StateEncode(&untouched).ok());
  EXPECT_TRUE(untouched.meta.empty());

  // A null target is reported as an error instead of being dereferenced.
  EXPECT_EQ(mixed.DiffEncode(nullptr).message(), "Error matching type for Diff Encode");
}

TEST(TimeoutMetaTest, RoundTripsIncludingFloatsFromJson) {
  ResourceTimeout t{.Create = seconds(90), .Update = minutes(3), .Default = minutes(7)};
  zorvane::InstanceDiff diff;
  ASSERT_TRUE(t.DiffEncode(&diff).ok());
  ResourceTimeout back;
  ASSERT_TRUE(back.DiffDecode(&diff).ok());
  // Read and Delete come back from the default they were filled with.
  EXPECT_EQ(back, (ResourceTimeout{.Create = seconds(90), .Read = minutes(7),
                                   .Update = minutes(3), .Delete = minutes(7),
                                   .Default = minutes(7)}));

  // Private data that went through JSON carries floats.
  zorvane::InstanceState state;
  // 9e10 nanoseconds are 90 seconds; 1.9 loses its fraction and becomes one nanosecond.
  state.meta[kTimeoutKey] = FlatValue::MakeMap(
      {{"create", FlatValue::Float(9e10)}, {"read", FlatValue::Float(1.9)}});
  // Delete has no key in the metadata, so its earlier value of one second must remain.
  ResourceTimeout from_json{.Delete = seconds(1)};
  ASSERT_TRUE(from_json.StateDecode(&state).ok());
  EXPECT_EQ(from_json, (ResourceTimeout{.Create = seconds(90), .Read = Duration(1),
                                        .Delete = seconds(1)}));
}

TEST(TimeoutMetaTest, DecodeWithoutEntryOrWithABadOne) {
  ResourceTimeout t{.Create = seconds(5)};
  zorvane::InstanceState empty;
  // A state without the timeout entry is not an error and leaves the target as it was.
  ASSERT_TRUE(t.StateDecode(&empty).ok());
  EXPECT_EQ(t, ResourceTimeout{.Create = seconds(5)});

  zorvane::InstanceDiff bad;
  // The entry must be a map; a duration text, valid within a configuration block, is rejected
  // here.
  bad.meta[kTimeoutKey] = FlatValue::String("10m");
  EXPECT_FALSE(t.DiffDecode(&bad).ok());
  EXPECT_EQ(t.StateDecode(nullptr).message(),
            "Unknown or unsupported type in metaDecode: nil");
}

TEST(DefaultTimeoutTest, KindsOfStoredValues) {
  EXPECT_EQ(DefaultTimeout(FlatValue::Int(600000000000)), minutes(10));
  // The fraction is cut toward zero, giving -2 and not -3.
  EXPECT_EQ(DefaultTimeout(FlatValue::Float(-2.7)), Duration(-2));
  LogCapture log;
  // Text is not parsed here, even when it reads as a duration; the result is zero plus a warning.
  EXPECT_EQ(DefaultTimeout(FlatValue::String("10m")), Duration(0));
  // 1e30 is far beyond the range of a 64-bit count, so it gives zero rather than an overflowing
  // conversion.
  EXPECT_EQ(DefaultTimeout(FlatValue::Float(1e30)), Duration(0));
  std::string text = log.Text();
  // rfind with position 0 can match only at the very start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("[WARN] Unknown type in DefaultTimeout: ", 0), 0u) << text;
}

}  // namespace
}  // namespace zv::schema
