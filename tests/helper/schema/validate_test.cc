#include "helper/schema/validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ops_fixture.h"

namespace zv::schema {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using namespace zv::schema::testing;

// The value is captured by copy, so the function can outlive the caller's argument.
SchemaDefaultFunc Returns(FlatValue v) {
  return [v] { return Result<FlatValue>(v); };
}

// A resource configuration schema with one attribute of each concern.
SchemaMap TestSchema() {
  // The nested block has a required attribute of its own, so the cases can check that error paths
  // include the block's index, as in "blk.0.inner".
  auto block = std::make_shared<const Resource>(Resource{.Schema = {
      {"inner", MakeSchema({.Type = ValueType::kString, .Required = true})},
  }});
  // Two attributes are required, but "region" has a default function, so a configuration with just
  // "name" is valid. "a" declares the conflict with "b" while "b" declares none, so the message
  // comes from "a". "tags" and "labels" hold integers, which lets a case combine a wrong count or
  // shape with wrong element values.
  return {
      {"name", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"region",
       MakeSchema({.Type = ValueType::kString, .Required = true, .DefaultFunc = Returns(S("eu"))})},
      {"port", MakeSchema({.Type = ValueType::kInt, .Optional = true})},
      {"out", MakeSchema({.Type = ValueType::kString, .Computed = true})},
      {"a", MakeSchema({.Type = ValueType::kString, .Optional = true, .ConflictsWith = {"b"}})},
      {"b", MakeSchema({.Type = ValueType::kString, .Optional = true})},
      {"old", MakeSchema({.Type = ValueType::kString, .Optional = true, .Deprecated = "use name"})},
      {"gone", MakeSchema({.Type = ValueType::kString, .Optional = true, .Removed = "gone away"})},
      {"tags", MakeSchema({.Type = ValueType::kList,
                           .Optional = true,
                           .Elem = MakeSchema({.Type = ValueType::kInt}),
                           .MaxItems = 1})},
      {"many", MakeSchema({.Type = ValueType::kList,
                           .Optional = true,
                           .Elem = MakeSchema({.Type = ValueType::kString}),
                           .MinItems = 2})},
      {"labels", MakeSchema({.Type = ValueType::kMap,
                             .Optional = true,
                             .Elem = MakeSchema({.Type = ValueType::kInt})})},
      {"blk", MakeSchema({.Type = ValueType::kList, .Optional = true, .Elem = block})},
      {"ids", MakeSchema({.Type = ValueType::kSet,
                          .Optional = true,
                          .Elem = MakeSchema({.Type = ValueType::kString}),
                          .PromoteSingle = true})},
  };
}

// Errors and warnings are complete message texts; an empty list means that none may appear.
struct ValidateCase {
  const char* name;
  FlatValue::Map config;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

TEST(ValidateTest, MessagesOfEachRule) {
  // The smallest valid configuration: "name" is the one required attribute without a default.
  const FlatValue::Map base = {{"name", S("n")}};
  // Works on a copy of the base, so cases do not affect each other; a key in extra replaces the
  // same key of the base.
  auto with = [&](FlatValue::Map extra) {
    FlatValue::Map m = base;
    for (auto& [k, v] : extra) m[k] = v;
    return m;
  };
  // An unknown value counts as present: it satisfies a required field, yet it also triggers the
  // computed-only error and the deprecation warning. It does not trigger a conflict. The path
  // before a message is empty at the top level, hence the leading ": " for an unknown key there,
  // against "blk.0: " inside a block. In the maximum case neither "x" nor "y" is an integer, but
  // the item count is reported alone. "ids" accepts a single value because it sets PromoteSingle,
  // whereas "many" rejects one.
  const ValidateCase cases[] = {
      {"valid; a default function stands in for a required value", base, {}, {}},
      {"required missing", {}, {"\"name\": required field is not set"}, {}},
      {"required given as unknown", {{"name", Unknown()}}, {}, {}},
      {"computed-only set", with({{"out", S("x")}}), {"\"out\": this field cannot be set"}, {}},
      {"computed-only set to unknown", with({{"out", Unknown()}}),
       {"\"out\": this field cannot be set"}, {}},
      {"conflict", with({{"a", S("1")}, {"b", S("2")}}), {"\"a\": conflicts with b"}, {}},
      {"conflict with an unknown value", with({{"a", S("1")}, {"b", Unknown()}}), {}, {}},
      {"unknown key at the top", with({{"bogus", S("1")}}), {": invalid or unknown key: bogus"}, {}},
      {"timeouts is no unknown key", with({{"timeouts", M({{"create", S("1m")}})}}), {}, {}},
      {"unknown key inside a block",
       with({{"blk", L({M({{"inner", S("x")}, {"extra", S("y")}})})}}),
       {"blk.0: invalid or unknown key: extra"}, {}},
      {"required inside a block", with({{"blk", L({M({})})}}),
       {"\"blk.0.inner\": required field is not set"}, {}},
      {"block element not known yet", with({{"blk", L({Unknown()})}}), {}, {}},
      {"block element that is no object", with({{"blk", L({S("x")})}}),
       {"blk.0: expected object, got string"}, {}},
      {"maximum only, not the elements' errors", with({{"tags", L({S("x"), S("y")})}}),
       {"tags: attribute supports 1 item maximum, config has 2 declared"}, {}},
      {"minimum", with({{"many", L({S("x")})}}),
       {"many: attribute supports 2 item as a minimum, config has 1 declared"}, {}},
      {"not a list", with({{"many", S("x")}}), {"many: should be a list"}, {}},
      {"promoted single value", with({{"ids", S("x")}}), {}, {}},
      {"primitive given a list", with({{"port", L({I(1)})}}),
       {"port must be a single value, not a list"}, {}},
      {"primitive given a map", with({{"port", M({{"a", I(1)}})}}),
       {"port must be a single value, not a map"}, {}},
      {"map given a plain string", with({{"labels", S("x")}}), {"labels: should be a map"}, {}},
      {"map given a list of maps", with({{"labels", L({M({{"a", I(1)}}), M({{"b", S("2")}})})}}),
       {}, {}},
      {"map given a list holding a string", with({{"labels", L({S("x")})}}),
       {"labels: should be a map"}, {}},
      {"deprecated", with({{"old", S("x")}}), {}, {"\"old\": [DEPRECATED] use name"}},
      {"deprecated and unknown", with({{"old", Unknown()}}), {}, {"\"old\": [DEPRECATED] use name"}},
      {"removed", with({{"gone", S("x")}}), {"\"gone\": [REMOVED] gone away"}, {}},
      {"errors of siblings all reported", {{"out", S("x")}, {"bogus", I(1)}},
       {"\"name\": required field is not set", "\"out\": this field cannot be set",
        ": invalid or unknown key: bogus"},
       {}},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    WarningsAndErrors got = Validate(TestSchema(), *Config(c.config));
    // The matcher demands an exact set, so an extra message fails the case just as a missing one
    // does.
    EXPECT_THAT(Messages(got.errors), UnorderedElementsAreArray(c.errors));
    EXPECT_THAT(got.warnings, UnorderedElementsAreArray(c.warnings));
  }
}

TEST(ValidateTest, DefaultFunctions) {
  // The default function succeeds but supplies nothing, so the required field still counts as
  // missing.
  SchemaMap absent = {{"k", MakeSchema({.Type = ValueType::kString, .Required = true,
                                        .DefaultFunc = Returns(FlatValue())})}};
  EXPECT_THAT(Messages(Validate(absent, *Config({})).errors),
              ElementsAre("\"k\": required field is not set"));
  // The failure to load the default is reported alone, without a second error for the missing
  // field.
  SchemaMap failing = {{"k", MakeSchema({.Type = ValueType::kString, .Required = true,
                                         .DefaultFunc = [] {
                                           return Result<FlatValue>(Status::Error("boom"));
                                         }})}};
  EXPECT_THAT(Messages(Validate(failing, *Config({})).errors),
              ElementsAre("\"k\", error loading default: boom"));
}

TEST(ValidateTest, ConversionErrorsNameTheKey) {
  // "abc" cannot become an integer. Only the start of the message is of interest, as the
  // conversion's own text follows it.
  WarningsAndErrors got = Validate(TestSchema(), *Config({{"name", S("n")}, {"port", S("abc")}}));
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_THAT(got.errors[0].message(), HasSubstr("port: "));

  // For a map the message also gives the key of the bad element, in parentheses after the
  // attribute name.
  got = Validate(TestSchema(), *Config({{"name", S("n")}, {"labels", M({{"a", S("x")}})}}));
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_THAT(got.errors[0].message(), HasSubstr("labels (a): "));
}

TEST(ValidateTest, IntegersInProtocol5Mode) {
  // 1.5 is a number but not a whole one: without options it passes for an integer attribute, while
  // protocol 5 mode rejects it.
  const auto config = Config({{"name", S("n")}, {"port", FlatValue::Float(1.5)}});
  EXPECT_THAT(Validate(TestSchema(), *config, {}).errors, IsEmpty());  // truncated loosely
  const Options proto5{.Proto5 = true};
  EXPECT_THAT(Messages(Validate(TestSchema(), *config, proto5).errors),
              ElementsAre("port: must be a whole number, got 1.5"));
  // A true integer passes in the strict mode too, so the mode does not refuse numbers in general.
  EXPECT_THAT(Validate(TestSchema(), *Config({{"name", S("n")}, {"port", I(2)}}), proto5).errors,
              IsEmpty());
}

TEST(ValidateTest, ValidateFuncsGetTheConvertedValueAndKey) {
  // The validation function below holds a reference to this list, so the list must live until
  // Validate has returned.
  std::vector<std::string> seen;
  SchemaValidateFunc record = [&seen](const FlatValue& v, const std::string& key) {
    seen.push_back(key + "=" + DebugString(v));
    // Returns a warning and an error at once, to show that Validate passes on both.
    return WarningsAndErrors{{"warned " + key}, {Status::Error("bad " + key)}};
  };
  SchemaMap m = {
      {"port", MakeSchema({.Type = ValueType::kInt, .Optional = true, .ValidateFunc = record})},
      {"labels", MakeSchema({.Type = ValueType::kMap, .Optional = true, .ValidateFunc = record})},
  };
  // The text "0x10" is converted with its base prefix and reaches the function as 16. The two maps
  // of "labels" are merged first, and the later "a" wins, so the function sees one map with "2".
  WarningsAndErrors got =
      Validate(m, *Config({{"port", S("0x10")}, {"labels", L({M({{"a", S("1")}}),
                                                              M({{"a", S("2")}})})}}));
  // Exactly two entries: the function runs once per attribute, not once for each map in the list.
  EXPECT_THAT(seen, UnorderedElementsAreArray({"port=16", "labels=map{\"a\": \"2\"}"}));
  EXPECT_THAT(got.warnings, UnorderedElementsAreArray({"warned port", "warned labels"}));
  EXPECT_THAT(Messages(got.errors), UnorderedElementsAreArray({"bad port", "bad labels"}));
}

TEST(ValidateTest, UnresolvedInterpolationWhereAMapBelongs) {
  // The interpolated tree holds the unknown; the raw one the expression.
  auto c = Config({{"name", S("n")}, {"labels", Unknown()}});
  c->raw["labels"] = S("${var.labels}");
  EXPECT_THAT(Validate(TestSchema(), *c).errors, IsEmpty());
}

// Answers each question with a text built from its id, so a test can tell which answer went to
// which attribute.
class RecordingInput : public zorvane::UIInput {
 public:
  Result<std::string> Input(const zorvane::InputOpts& opts) override {
    // Recorded before the failure check, so a question that fails is listed as well.
    asked.push_back(opts);
    if (fail) return Status::Error("no terminal");
    return std::string("answer-") + opts.id;
  }
  std::vector<zorvane::InputOpts> asked;
  bool fail = false;
};

TEST(InputTest, AsksForMissingRequiredStringsOnly) {
  // Only "region" and "zone" qualify. "given" has a value, "opt" is optional, "count" and "labels"
  // are not strings, and "env" gets its value from the default function.
  SchemaMap m = {
      {"region", MakeSchema({.Type = ValueType::kString,
                             .Required = true,
                             .Description = "where",
                             .InputDefault = "eu"})},
      {"zone", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"given", MakeSchema({.Type = ValueType::kString, .Required = true})},
      {"opt", MakeSchema({.Type = ValueType::kString, .Optional = true})},
      {"count", MakeSchema({.Type = ValueType::kInt, .Required = true})},
      {"labels", MakeSchema({.Type = ValueType::kMap, .Required = true})},
      {"env",
       MakeSchema({.Type = ValueType::kString, .Required = true, .DefaultFunc = Returns(S("d"))})},
  };
  RecordingInput input;
  auto config = Config({{"given", S("g")}});
  Result<std::shared_ptr<zorvane::ResourceConfig>> got = Input(m, &input, config);
  ASSERT_TRUE(got.ok()) << got.status().message();
  // Stops the test on a wrong count, because the checks below index into the list.
  ASSERT_EQ(input.asked.size(), 2u);
  // Questions come in key order, so "region" precedes "zone" whatever the order of declaration.
  // The key serves as both id and query, and the schema's InputDefault is offered as the default.
  EXPECT_EQ(input.asked[0].id, "region");
  EXPECT_EQ(input.asked[0].query, "region");
  EXPECT_EQ(input.asked[0].description, "where");
  EXPECT_EQ(input.asked[0].default_value, "eu");
  EXPECT_EQ(input.asked[1].id, "zone");
  // The answers are stored in the returned configuration under the attribute's key.
  EXPECT_EQ((*got)->config.at("region"), S("answer-region"));
  EXPECT_EQ((*got)->config.at("zone"), S("answer-zone"));

  input.fail = true;
  // With an empty configuration "given" is missing too. It is now the first required string in key
  // order without a default, so its question fails first and its key starts the message.
  got = Input(m, &input, Config({}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "given: no terminal");
}

TEST(InputTest, FailingDefault) {
  // Nothing is configured, so the default function has to run, and it fails.
  SchemaMap m = {{"k", MakeSchema({.Type = ValueType::kString, .Required = true, .DefaultFunc = [] {
                                     return Result<FlatValue>(Status::Error("boom"));
                                   }})}};
  RecordingInput input;
  Result<std::shared_ptr<zorvane::ResourceConfig>> got = Input(m, &input, Config({}));
  ASSERT_FALSE(got.ok());
  // The key stands unquoted before a colon here, unlike the quoted form Validate uses for the same
  // failure.
  EXPECT_EQ(got.status().message(), "k: error loading default: boom");
}

}  // namespace
}  // namespace zv::schema
