/*
 * Runs InternalValidate over a table of schema maps and compares the message it returns with an
 * exact expected text. Cases() builds the table from small helpers that wrap a map in a resource,
 * fill in the string type or nest a child below an attribute-mode list, so a row spells out little
 * more than the setting under test. The first test walks the table, where an empty expected text
 * stands for a map that must pass. The second calls InternalValidate directly, because the table
 * uses just the one-argument form and cannot supply a separate top map.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helper/schema/resource.h"
#include "helper/schema/schema_map.h"

namespace zv::schema {
namespace {

// Wraps a map for use as the Elem of a block. Only Schema is filled in, and the rows that expect
// no error show that a nested resource passes without Create, Read or other callbacks.
std::shared_ptr<const Resource> ResourceOf(SchemaMap m) {
  auto r = std::make_shared<Resource>();
  r->Schema = std::move(m);
  return r;
}

// This stub and the next are attached to schemas only to make a callback present; the rows depend
// on whether the field is set, not on what the function returns.
WarningsAndErrors NoProblems(const FlatValue&, const std::string&) { return {}; }
bool NeverSuppress(const std::string&, const std::string&, const std::string&, ResourceData*) {
  return false;
}

// One row of the table. The name is printed when the comparison fails, so it must tell apart rows
// with equal texts, such as item bounds on a string and on a map.
struct Case {
  std::string name;
  SchemaMap map;
  std::string error;  // empty: valid
};

std::vector<Case> Cases() {
  // Sets the type last, so a row can leave Type out, and a Type it did give would be overwritten.
  // Rows about a missing type must therefore call MakeSchema directly, as "no type" does.
  auto str = [](Schema s) {
    s.Type = ValueType::kString;
    return MakeSchema(std::move(s));
  };
  // A block "block" of objects with attributes "inner" (optional), "req"
  // (required) and "when" (computed when another changes).
  auto block = MakeSchema(
      {.Type = ValueType::kList,
       .Optional = true,
       .Elem = ResourceOf({{"inner", str({.Optional = true})},
                           {"req", str({.Required = true})},
                           {"when", str({.Computed = true, .ComputedWhen = {"inner"}})}})});
  // Pairs the block with an attribute "a" that conflicts with the given address. "block.0.inner"
  // leads from the block through element 0 to an existing attribute; "block.0.nope" fails at its
  // last part, and "0" alone names no attribute, which gives a different error. The targets "req"
  // and "when" exist but are refused as required and computed-when.
  auto conflicts = [&](std::string target) {
    return SchemaMap{{"block", block},
                     {"a", str({.Optional = true, .ConflictsWith = {std::move(target)}})}};
  };
  // Puts the child in a resource below a list in attribute mode, which limits the child: block
  // mode is rejected, so is a resource element with the mode left unset, and explicit attribute
  // mode passes. Expected errors start with "child:" and not "a.child:", since a nested error
  // carries just the nested field's name.
  auto nested_attr = [&](Schema child) {
    return MakeSchema({.Type = ValueType::kList,
                       .ConfigMode = SchemaConfigMode::kAttr,
                       .Optional = true,
                       .Elem = ResourceOf({{"child", MakeSchema(std::move(child))}})});
  };
  // The accepted counterpart of the string and map rows near the end of the table: both item
  // bounds are legal because the type is a list.
  auto list_of_res = MakeSchema({.Type = ValueType::kList,
                                 .Optional = true,
                                 .Elem = ResourceOf({{"x", str({.Optional = true})}}),
                                 .MaxItems = 1,
                                 .MinItems = 1});

  // A row compares one full message, so a map meant to fail should break a single rule; with two
  // broken, the text could depend on the order of the checks. Rows with an empty text mark where a
  // rule stops: "Name" is rejected for its capital letter but accepted once Deprecated or Removed
  // is set.
  return {
      {"valid", {{"name", str({.Required = true})}, {"block", block}}, ""},
      {"no type", {{"a", MakeSchema({.Optional = true})}}, "a: Type must be specified"},
      {"null entry", {{"a", nullptr}}, "a: Type must be specified"},
      {"optional and required", {{"a", str({.Optional = true, .Required = true})}},
       "a: Optional or Required must be set, not both"},
      {"required and computed", {{"a", str({.Required = true, .Computed = true})}},
       "a: Cannot be both Required and Computed"},
      {"no mode", {{"a", str({})}}, "a: One of optional, required, or computed must be set"},
      {"block mode without resource",
       {{"a", MakeSchema({.Type = ValueType::kList, .ConfigMode = SchemaConfigMode::kBlock,
                          .Optional = true, .Elem = ValueType::kString})}},
       "a: ConfigMode of block is allowed only when Elem is *schema.Resource"},
      {"block inside attribute",
       {{"a", nested_attr({.Type = ValueType::kList, .ConfigMode = SchemaConfigMode::kBlock,
                           .Optional = true, .Elem = ResourceOf({})})}},
       "child: ConfigMode of block cannot be used in child of schema with ConfigMode of "
       "attribute"},
      {"computed block",
       {{"a", MakeSchema({.Type = ValueType::kList, .ConfigMode = SchemaConfigMode::kBlock,
                          .Computed = true, .Elem = ResourceOf({})})}},
       "a: ConfigMode of block cannot be used for computed schema"},
      {"auto resource inside attribute",
       {{"a", nested_attr({.Type = ValueType::kList, .Optional = true, .Elem = ResourceOf({})})}},
       "child: in *schema.Resource with ConfigMode of attribute, so must also have ConfigMode "
       "of attribute"},
      {"attribute inside attribute",
       {{"a", nested_attr({.Type = ValueType::kList, .ConfigMode = SchemaConfigMode::kAttr,
                           .Optional = true, .Elem = ResourceOf({})})}},
       ""},
      {"invalid mode",
       {{"a", str({.ConfigMode = static_cast<SchemaConfigMode>(3), .Optional = true})}},
       "a: invalid ConfigMode value"},
      {"computed default",
       {{"a", str({.Optional = true, .Default = FlatValue::String("x"), .Computed = true})}},
       "a: Default must be nil if computed"},
      {"required default", {{"a", str({.Required = true, .Default = FlatValue::String("x")})}},
       "a: Default cannot be set with Required"},
      {"computed when", {{"a", str({.Optional = true, .ComputedWhen = {"b"}})}},
       "a: ComputedWhen can only be set with Computed"},
      {"conflicts with required",
       {{"a", str({.Required = true, .ConflictsWith = {"b"}})}, {"b", str({.Optional = true})}},
       "a: ConflictsWith cannot be set with Required"},
      {"conflicts through a list index", conflicts("block.0.inner"), ""},
      {"conflicts unknown", conflicts("block.0.nope"),
       "a: ConflictsWith references unknown attribute (block.0.nope)"},
      {"conflicts unknown top", conflicts("nope"),
       "a: ConflictsWith references unknown attribute (nope)"},
      {"conflicts only an index", conflicts("0"),
       "a: ConflictsWith cannot find target attribute (0), sm: SchemaMap{\"a\": TypeString, "
       "\"block\": TypeList}"},
      {"conflicts required target", conflicts("block.0.req"),
       "a: ConflictsWith cannot contain Required attribute (block.0.req)"},
      {"conflicts computed-when target", conflicts("block.0.when"),
       "a: ConflictsWith cannot contain Computed(When) attribute (block.0.when)"},
      {"list without elem", {{"a", MakeSchema({.Type = ValueType::kList, .Optional = true})}},
       "a: Elem must be set for lists"},
      {"set default",
       {{"a", MakeSchema({.Type = ValueType::kSet, .Optional = true, .Default = FlatValue::Int(1),
                          .Elem = ValueType::kInt})}},
       "a: Default is not valid for lists or sets"},
      {"list with set func",
       {{"a", MakeSchema({.Type = ValueType::kList, .Optional = true, .Elem = ValueType::kInt,
                          .Set = [](const FlatValue&) { return 1; }})}},
       "a: Set can only be set for TypeSet"},
      {"elem with flags",
       {{"a", MakeSchema({.Type = ValueType::kSet, .Optional = true,
                          .Elem = MakeSchema({.Type = ValueType::kString, .Optional = true})})}},
       "a: Elem must have only Type set"},
      {"nested resource error unchanged",
       {{"a", MakeSchema({.Type = ValueType::kList, .Optional = true,
                          .Elem = ResourceOf({{"Bad", str({.Optional = true})}})})}},
       "Bad: Field name may only contain lowercase alphanumeric characters & underscores."},
      {"nested conflicts resolve from the top",
       {{"top", str({.Optional = true})},
        {"l", MakeSchema({.Type = ValueType::kList, .Optional = true,
                          .Elem = ResourceOf({{"x", str({.Optional = true,
                                                         .ConflictsWith = {"top"}})}})})}},
       ""},
      {"max items on a string", {{"a", str({.Optional = true, .MaxItems = 1})}},
       "a: MaxItems and MinItems are only supported on lists or sets"},
      {"min items on a map",
       {{"a", MakeSchema({.Type = ValueType::kMap, .Optional = true, .MinItems = 1})}},
       "a: MaxItems and MinItems are only supported on lists or sets"},
      {"max items on a list", {{"a", list_of_res}}, ""},
      {"computed-only validate",
       {{"a", str({.Computed = true, .ValidateFunc = NoProblems})}},
       "a: ValidateFunc is for validating user input, there's nothing to validate on "
       "computed-only field"},
      {"computed-only suppress",
       {{"a", str({.DiffSuppressFunc = NeverSuppress, .Computed = true})}},
       "a: DiffSuppressFunc is for suppressing differences between config and state "
       "representation. There is no config for computed-only field, nothing to compare."},
      {"optional computed validate",
       {{"a", str({.Optional = true, .Computed = true, .ValidateFunc = NoProblems})}}, ""},
      {"validate on a set",
       {{"a", MakeSchema({.Type = ValueType::kSet, .Optional = true, .Elem = ValueType::kString,
                          .ValidateFunc = NoProblems})}},
       "a: ValidateFunc is not yet supported on lists or sets."},
      {"upper-case name", {{"Name", str({.Optional = true})}},
       "Name: Field name may only contain lowercase alphanumeric characters & underscores."},
      {"dashed name", {{"a-b", str({.Optional = true})}},
       "a-b: Field name may only contain lowercase alphanumeric characters & underscores."},
      {"upper-case deprecated", {{"Name", str({.Optional = true, .Deprecated = "use x"})}}, ""},
      {"upper-case removed", {{"Name", str({.Optional = true, .Removed = "gone"})}}, ""},
  };
}

TEST(InternalValidateTest, EveryCheck) {
  for (const Case& c : Cases()) {
    Status st = InternalValidate(c.map);
    // A passing map yields an empty message, so one comparison covers both outcomes. EXPECT keeps
    // the loop going after a mismatch.
    EXPECT_EQ(st.message(), c.error) << c.name;
  }
}

TEST(InternalValidateTest, ConflictsWithResolveAgainstTheGivenTopMap) {
  SchemaMap top = {{"other", MakeSchema({.Type = ValueType::kString, .Optional = true})}};
  // "other" is not a key of this map, so the reference can be resolved only through the top map.
  SchemaMap inner = {
      {"a",
       MakeSchema({.Type = ValueType::kString, .Optional = true, .ConflictsWith = {"other"}})}};
  EXPECT_TRUE(InternalValidate(inner, &top).ok());
  // Without the second argument the map serves as its own top, and the same reference becomes
  // unknown.
  EXPECT_EQ(InternalValidate(inner).message(),
            "a: ConflictsWith references unknown attribute (other)");
}

}  // namespace
}  // namespace zv::schema
