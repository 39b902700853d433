/*
 * Computes attribute diffs between a stored state and a configuration and compares them, as text,
 * with the expected entries. Tests of whole objects call Diff, which names changes by flat keys
 * such as tags.0 and returns no diff object when nothing changed. Two tests call DiffAttribute
 * directly on a ResourceData accessor, one of them to hold two ways of reading set elements
 * against each other. Codes of set elements are part of the keys, so they are computed with
 * HashResource and HashSchema instead of being written out.
 */
#include "helper/schema/diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper/schema/resource_data.h"
#include "helper/schema/resource_diff.h"
#include "helper/schema/set.h"
#include "ops_fixture.h"

namespace zv::schema {
namespace {

using namespace zv::schema::testing;
using zorvane::AttrDiffMap;
using zorvane::ResourceAttrDiff;

ResourceAttrDiff Change(std::string o, std::string n) {
  ResourceAttrDiff e;
  e.old_value = std::move(o);
  e.new_value = std::move(n);
  return e;
}
// Takes and returns the entry by value so that flags can be stacked:
// ForcesNew(Computed(Change("1", "0"))) is rendered by Text as "1 => 0 computed forces-new" after
// the key.
ResourceAttrDiff Computed(ResourceAttrDiff e) {
  e.new_computed = true;
  return e;
}
ResourceAttrDiff Removed(ResourceAttrDiff e) {
  e.new_removed = true;
  return e;
}
ResourceAttrDiff ForcesNew(ResourceAttrDiff e) {
  e.requires_new = true;
  return e;
}

// Renders one line for each entry, with the flags in a fixed order; the substrings expected
// further down rely on that order and on the space before each flag. An empty old value leaves two
// spaces, as in "desc:  => WEB".
std::string Text(const AttrDiffMap& m) {
  std::string out;
  for (const auto& [k, e] : m) {
    out += k + ": " + e.old_value + " => " + e.new_value + (e.new_computed ? " computed" : "") +
           (e.new_removed ? " removed" : "") + (e.requires_new ? " forces-new" : "") +
           (e.sensitive ? " sensitive" : "") +
           (e.new_extra.IsAbsent() ? "" : " extra=" + DebugString(e.new_extra)) + "\n";
  }
  return out;
}

std::shared_ptr<const Resource> RuleElem() {
  return std::make_shared<const Resource>(Resource{.Schema = {
      {"port", MakeSchema({.Type = ValueType::kInt, .Required = true})},
      {"proto", MakeSchema({.Type = ValueType::kString, .Optional = true})},
  }});
}

// Gives the code of a rule with both fields set, which a test needs to write a key such as
// "rules." + code + ".port".
std::string RuleCode(int port, const std::string& proto) {
  return Set(HashResource(RuleElem())).Code(M({{"port", I(port)}, {"proto", S(proto)}}));
}

// Returning true suppresses the change. The length check comes first because the loop indexes n by
// the length of o.
bool SameIgnoringCase(const std::string&, const std::string& o, const std::string& n,
                      ResourceData*) {
  if (o.size() != n.size()) return false;
  for (size_t i = 0; i < o.size(); ++i) {
    if (std::tolower(o[i]) != std::tolower(n[i])) return false;
  }
  return true;
}

// One attribute of each kind.
SchemaMap TestSchema() {
  // Only out is computed, so a new object gets an entry for it even when it is not configured.
  // size and zones force replacement, and password is stored as "h:" plus the configured text.
  return {
      {"name", MakeSchema({.Type = ValueType::kString, .Optional = true})},
      {"size", MakeSchema({.Type = ValueType::kInt, .Optional = true, .ForceNew = true})},
      {"enabled", MakeSchema({.Type = ValueType::kBool, .Optional = true})},
      {"out", MakeSchema({.Type = ValueType::kString, .Optional = true, .Computed = true})},
      {"password", MakeSchema({.Type = ValueType::kString, .Optional = true,
                               .StateFunc = [](const FlatValue& v) { return "h:" + v.AsString(); },
                               .Sensitive = true})},
      {"desc", MakeSchema({.Type = ValueType::kString, .Optional = true,
                           .DiffSuppressFunc = SameIgnoringCase})},
      {"tags", MakeSchema({.Type = ValueType::kList, .Optional = true,
                           .Elem = MakeSchema({.Type = ValueType::kString})})},
      {"zones", MakeSchema({.Type = ValueType::kList, .Optional = true, .ForceNew = true,
                            .Elem = MakeSchema({.Type = ValueType::kString})})},
      {"labels", MakeSchema({.Type = ValueType::kMap, .Optional = true})},
      {"rules", MakeSchema({.Type = ValueType::kSet, .Optional = true, .Elem = RuleElem()})},
      {"codes", MakeSchema({.Type = ValueType::kSet, .Optional = true,
                            .Elem = MakeSchema({.Type = ValueType::kString})})},
  };
}

struct DiffCase {
  const char* name;
  std::shared_ptr<zorvane::InstanceState> state;
  FlatValue::Map config;
  AttrDiffMap want;  // empty: no diff at all
  // Collections the configuration holds as unknown, as the protocol-5
  // shim lists them (read as unknown in protocol-5 mode only).
  std::vector<std::string> computed_keys = {};
};

TEST(DiffTest, EachAttributeKind) {
  const std::string r80 = RuleCode(80, "tcp"), r443 = RuleCode(443, "tcp");
  const Set strings(HashSchema(MakeSchema({.Type = ValueType::kString})));
  const std::string ca = strings.Code(S("a")), cb = strings.Code(S("b"));
  // Starts from an object with name a and out c and lays the extra keys over it. A case has to
  // configure name as a again, or its removal shows up as one more change.
  auto existing = [](FlatMap extra) {
    FlatMap m = {{"name", "a"}, {"out", "c"}};
    for (auto& [k, v] : extra) m[k] = v;
    return State("x", m);
  };
  // Counts get an entry only when they change: going from labels a and b to a and c keeps the size
  // at 2, so labels.% is absent, while dropping b alone gives labels.% 2 => 1. A list names only
  // the elements that differ, but a set whose count changed also repeats its remaining elements
  // with equal old and new values, such as 443 => 443. Inside a removed set element, an int has 0
  // as its new value and a string has the empty text.
  const DiffCase cases[] = {
      {"new object: the configured value and the computed attribute",
       nullptr,
       {{"name", S("a")}},
       {{"name", Change("", "a")}, {"out", Computed(Change("", ""))}}},
      {"no change; a computed attribute left out keeps its value", existing({}),
       {{"name", S("a")}}, {}},
      {"primitive change", existing({}), {{"name", S("b")}}, {{"name", Change("a", "b")}}},
      {"primitive removed", existing({}), {}, {{"name", Removed(Change("a", ""))}}},
      {"forced replacement", existing({{"size", "1"}}), {{"name", S("a")}, {"size", I(2)}},
       {{"size", ForcesNew(Change("1", "2"))}}},
      {"forced replacement by an unknown value", existing({{"size", "1"}}),
       {{"name", S("a")}, {"size", Unknown()}},
       {{"size", ForcesNew(Computed(Change("1", "0")))}}},
      {"bool change", existing({{"enabled", "false"}}),
       {{"name", S("a")}, {"enabled", FlatValue::Bool(true)}},
       {{"enabled", Change("false", "true")}}},
      {"state function: processed new value, configured value as extra", existing({}),
       {{"name", S("a")}, {"password", S("secret")}},
       [] {
         // Built in a lambda that is called on the spot, as new_extra and sensitive have no
         // helper. The new value is what the state function returns, and the text as configured
         // travels in new_extra.
         ResourceAttrDiff e = Change("", "h:secret");
         e.new_extra = FlatValue::String("secret");
         e.sensitive = true;
         return AttrDiffMap{{"password", e}};
       }()},
      {"state function: unchanged stored value", existing({{"password", "h:secret"}}),
       {{"name", S("a")}, {"password", S("secret")}}, {}},
      {"suppressed change", existing({{"desc", "ABC"}}), {{"name", S("a")}, {"desc", S("abc")}},
       {}},
      {"unsuppressed change", existing({{"desc", "ABC"}}), {{"name", S("a")}, {"desc", S("xyz")}},
       {{"desc", Change("ABC", "xyz")}}},
      {"list grows", existing({{"tags.#", "1"}, {"tags.0", "p"}}),
       {{"name", S("a")}, {"tags", L({S("p"), S("q")})}},
       {{"tags.#", Change("1", "2")}, {"tags.1", Change("", "q")}}},
      {"list unchanged", existing({{"tags.#", "1"}, {"tags.0", "p"}}),
       {{"name", S("a")}, {"tags", L({S("p")})}}, {}},
      {"elements inherit the list's ForceNew", existing({{"zones.#", "1"}, {"zones.0", "p"}}),
       {{"name", S("a")}, {"zones", L({S("q")})}}, {{"zones.0", ForcesNew(Change("p", "q"))}}},
      {"list unknown", existing({{"tags.#", "1"}, {"tags.0", "p"}}),
       {{"name", S("a")}, {"tags", Unknown()}}, {{"tags.#", Computed(Change("1", ""))}},
       {"tags"}},
      {"map entries changed, added and removed",
       existing({{"labels.%", "2"}, {"labels.a", "1"}, {"labels.b", "2"}}),
       {{"name", S("a")}, {"labels", M({{"a", S("9")}, {"c", S("3")}})}},
       {{"labels.a", Change("1", "9")},
        {"labels.b", Removed(Change("2", ""))},
        {"labels.c", Change("", "3")}}},
      {"map shrinks", existing({{"labels.%", "2"}, {"labels.a", "1"}, {"labels.b", "2"}}),
       {{"name", S("a")}, {"labels", M({{"a", S("1")}})}},
       {{"labels.%", Change("2", "1")}, {"labels.b", Removed(Change("2", ""))}}},
      {"set of objects loses an element: removed fields and every remaining field",
       existing({{"rules.#", "2"},
                 {"rules." + r80 + ".port", "80"},
                 {"rules." + r80 + ".proto", "tcp"},
                 {"rules." + r443 + ".port", "443"},
                 {"rules." + r443 + ".proto", "tcp"}}),
       {{"name", S("a")}, {"rules", L({M({{"port", I(443)}, {"proto", S("tcp")}})})}},
       {{"rules.#", Change("2", "1")},
        {"rules." + r80 + ".port", Removed(Change("80", "0"))},
        {"rules." + r80 + ".proto", Removed(Change("tcp", ""))},
        {"rules." + r443 + ".port", Change("443", "443")},
        {"rules." + r443 + ".proto", Change("tcp", "tcp")}}},
      {"set of strings grows: every element described", existing({{"codes.#", "1"},
                                                                   {"codes." + ca, "a"}}),
       {{"name", S("a")}, {"codes", L({S("b"), S("a")})}},
       {{"codes.#", Change("1", "2")}, {"codes." + ca, Change("a", "a")},
        {"codes." + cb, Change("", "b")}}},
      {"set unchanged in another order",
       existing({{"rules.#", "2"},
                 {"rules." + r80 + ".port", "80"},
                 {"rules." + r80 + ".proto", "tcp"},
                 {"rules." + r443 + ".port", "443"},
                 {"rules." + r443 + ".proto", "tcp"}}),
       {{"name", S("a")},
        {"rules", L({M({{"port", I(443)}, {"proto", S("tcp")}}),
                     M({{"port", I(80)}, {"proto", S("tcp")}})})}},
       {}},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Config(c.config);
    config->computed_keys = c.computed_keys;
    const Options options{.Proto5 = !c.computed_keys.empty()};
    // No hook runs, and replacement handling stays off so that a forced replacement lists just the
    // attribute that forces it.
    zorvane::DiffResult got = Diff(TestSchema(), c.state, config, {}, nullptr,
                                   /*handle_requires_new=*/false, options);
    ASSERT_TRUE(got.status.ok()) << got.status.message();
    if (c.want.empty()) {
      // The message is evaluated only if the check fails, so a null diff is not dereferenced when
      // the case succeeds.
      EXPECT_EQ(got.diff, nullptr) << Text(got.diff->attributes);
      continue;
    }
    ASSERT_NE(got.diff, nullptr);
    EXPECT_EQ(Text(got.diff->attributes), Text(c.want));
  }
}

TEST(DiffTest, ComputedAttributesOfNewAndExistingObjects) {
  SchemaMap m = {
      {"out", MakeSchema({.Type = ValueType::kString, .Computed = true})},
      {"outs", MakeSchema({.Type = ValueType::kList, .Computed = true,
                           .Elem = MakeSchema({.Type = ValueType::kString})})},
      {"meta", MakeSchema({.Type = ValueType::kMap, .Computed = true})},
      {"codes", MakeSchema({.Type = ValueType::kSet, .Computed = true,
                            .Elem = MakeSchema({.Type = ValueType::kString})})},
  };
  zorvane::DiffResult created = Diff(m, nullptr, Config({}), {}, nullptr, false);
  ASSERT_TRUE(created.status.ok());
  ASSERT_NE(created.diff, nullptr);
  // A collection whose content is unknown has a single entry, for its count: .# for lists and
  // sets, .% for maps.
  EXPECT_EQ(Text(created.diff->attributes),
            Text({{"codes.#", Computed(Change("", ""))},
                  {"meta.%", Computed(Change("", ""))},
                  {"out", Computed(Change("", ""))},
                  {"outs.#", Computed(Change("", ""))}}));

  auto state = State("x", {{"out", "v"}, {"outs.#", "1"}, {"outs.0", "p"}, {"meta.%", "1"},
                           {"meta.k", "v"}, {"codes.#", "1"}, {"codes.1", "z"}});
  // Leaving a computed attribute out of the configuration is not a removal: the stored values
  // stay, so there is no diff.
  zorvane::DiffResult kept = Diff(m, state, Config({}), {}, nullptr, false);
  ASSERT_TRUE(kept.status.ok());
  EXPECT_EQ(kept.diff, nullptr) << Text(kept.diff->attributes);
}

TEST(DiffTest, ReplacementReportsEveryAttributeAsNew) {
  auto state = State("x", {{"name", "a"}, {"size", "1"}, {"out", "c"}});
  // The change of size from 1 to 2 forces replacement, so the other stored attributes are reported
  // as for a new object. name appears as a => a, and out loses its stored c and becomes computed.
  zorvane::DiffResult got = Diff(TestSchema(), state, Config({{"name", S("a")}, {"size", I(2)}}),
                                 {}, nullptr, /*handle_requires_new=*/true);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_NE(got.diff, nullptr);
  EXPECT_EQ(Text(got.diff->attributes), Text({{"name", Change("a", "a")},
                                              {"out", Computed(Change("c", ""))},
                                              {"size", ForcesNew(Change("1", "2"))}}));
  // Without the handling only the forcing attribute is listed.
  got = Diff(TestSchema(), state, Config({{"name", S("a")}, {"size", I(2)}}), {}, nullptr, false);
  ASSERT_NE(got.diff, nullptr);
  EXPECT_EQ(Text(got.diff->attributes), Text({{"size", ForcesNew(Change("1", "2"))}}));
}

TEST(DiffTest, CustomizeDiffRediffsWhatTheHookTouched) {
  auto state = State("x", {{"name", "a"}, {"out", "c"}});
  int calls = 0;
  // Counts its runs through the captured reference, which is how the taint check at the end can
  // tell that it was left out. An error from SetNew ends the hook before ForceNew is reached.
  CustomizeDiffFunc customize = [&calls](ResourceDiff* d, const Meta&) {
    ++calls;
    ZV_RETURN_IF_ERROR(d->SetNew("out", S("planned")));
    return d->ForceNew("name");
  };
  zorvane::DiffResult got =
      Diff(TestSchema(), state, Config({{"name", S("b")}}), customize, nullptr, false);
  ASSERT_TRUE(got.status.ok()) << got.status.message();
  ASSERT_NE(got.diff, nullptr);
  EXPECT_EQ(calls, 1);
  // Both calls of the hook are visible: name keeps its configured change and gains forces-new, and
  // out shows a concrete planned value.
  EXPECT_EQ(Text(got.diff->attributes),
            Text({{"name", ForcesNew(Change("a", "b"))}, {"out", Change("c", "planned")}}));

  // The hook's error comes back unchanged, and no diff with it.
  got = Diff(TestSchema(), state, Config({{"name", S("b")}}),
             [](ResourceDiff*, const Meta&) { return Status::Error("hook says no"); }, nullptr,
             false);
  EXPECT_EQ(got.status.message(), "hook says no");
  EXPECT_EQ(got.diff, nullptr);

  // A tainted object is replaced anyway: the hook is not asked.
  state->tainted = true;
  // The configuration equals the stored state here, so the diff comes from the taint alone.
  got = Diff(TestSchema(), state, Config({{"name", S("a")}}), customize, nullptr, true);
  ASSERT_TRUE(got.status.ok());
  ASSERT_NE(got.diff, nullptr);
  EXPECT_TRUE(got.diff->destroy_tainted);
  // The count of 1 is from the first Diff call; the one in between had its own hook.
  EXPECT_EQ(calls, 1);
}

TEST(DiffTest, Errors) {
  // A list declared without Elem (which internal validation rejects).
  SchemaMap no_elem = {{"l", MakeSchema({.Type = ValueType::kList, .Optional = true})}};
  zorvane::DiffResult got =
      Diff(no_elem, nullptr, Config({{"l", L({S("x")})}}), {}, nullptr, false);
  // The message starts with the flat key of the element, l.0, rather than that of the list.
  EXPECT_EQ(got.status.message(), "l.0: unknown element type (internal)");
  EXPECT_EQ(got.diff, nullptr);

  // A map whose configured entry cannot be a string.
  SchemaMap map = {{"m", MakeSchema({.Type = ValueType::kMap, .Optional = true})}};
  got = Diff(map, nullptr, Config({{"m", M({{"k", L({S("x")})}})}}), {}, nullptr, false);
  EXPECT_FALSE(got.status.ok());
  EXPECT_EQ(got.diff, nullptr);
}

// The accessor's reads without the accessor itself: the diff then reads
// every field of every set element by its flat key.
class ReadsOnly : public ResourceDiffer {
 public:
  // Keeps a reference, so the accessor has to outlive this wrapper.
  explicit ReadsOnly(ResourceData& d) : d_(d) {}
  // Plain forwarding: both objects give the same values, and only the type that DiffAttribute
  // receives differs.
  DiffChangeResult DiffChange(const std::string& key) override { return d_.DiffChange(key); }
  FlatValue Get(const std::string& key) override { return d_.Get(key); }
  std::pair<FlatValue, FlatValue> GetChange(const std::string& key) override {
    return d_.GetChange(key);
  }
  std::pair<FlatValue, bool> GetOk(const std::string& key) override { return d_.GetOk(key); }
  bool HasChange(const std::string& key) override { return d_.HasChange(key); }
  std::string Id() override { return d_.Id(); }
  Status ReadError() const override { return d_.ReadError(); }

 private:
  ResourceData& d_;
};

// The elements of a top-level set of objects take their fields' changes
// from the set's own read; each case must give what reading every field by
// its flat key gives.
TEST(DiffTest, TopLevelSetElementsDiffAsFieldByFieldReads) {
  auto elem = std::make_shared<const Resource>(Resource{.Schema = {
      {"port", MakeSchema({.Type = ValueType::kInt, .Required = true})},
      {"proto", MakeSchema({.Type = ValueType::kString, .Optional = true})},
      {"on", MakeSchema({.Type = ValueType::kBool, .Optional = true, .ForceNew = true})},
      {"id", MakeSchema({.Type = ValueType::kString, .Computed = true})},
      {"desc", MakeSchema({.Type = ValueType::kString, .Optional = true,
                           .DiffSuppressFunc = SameIgnoringCase})},
      {"key", MakeSchema({.Type = ValueType::kString, .Optional = true,
                          .StateFunc = [](const FlatValue& v) { return "h:" + v.AsString(); },
                          .Sensitive = true})},
      {"tags", MakeSchema({.Type = ValueType::kList, .Optional = true,
                           .Elem = MakeSchema({.Type = ValueType::kString})})},
  }});
  const SchemaMap m = {{"rules", MakeSchema({.Type = ValueType::kSet, .Optional = true,
                                             .Computed = true, .Elem = elem})}};
  // The code of an element as the readers hash it: absent fields as zero.
  const Set codes(HashResource(elem));
  // emplace leaves the fields the caller gave untouched and fills in only the absent ones, so
  // {port 80, proto tcp, desc WEB} is hashed with zero values for on, id, key and tags as well.
  auto code = [&](FlatValue::Map e) {
    for (const auto& [name, field] : elem->Schema) e.emplace(name, field->ZeroValue());
    return codes.Code(M(std::move(e)));
  };
  const std::string c80 = code({{"port", I(80)}, {"proto", S("tcp")}, {"desc", S("WEB")}});
  // State holds the output of the state function, so the code of the stored element is taken over
  // h:k and not over the configured k. An element configured with k therefore has another code,
  // and the diff removes the stored one.
  const std::string c22 = code({{"port", I(22)}, {"on", FlatValue::Bool(true)}, {"key", S("h:k")}});
  // The id r1 is stored although it was not given when the code was computed. That fits because
  // the computed id does not count towards a code, which the case of two elements with one code
  // also relies on.
  const FlatMap stored = {{"rules.#", "2"},
                          {"rules." + c80 + ".port", "80"},
                          {"rules." + c80 + ".proto", "tcp"},
                          {"rules." + c80 + ".id", "r1"},
                          {"rules." + c80 + ".desc", "WEB"},
                          {"rules." + c22 + ".port", "22"},
                          {"rules." + c22 + ".on", "true"},
                          {"rules." + c22 + ".key", "h:k"}};
  // The same elements stored under codes their content does not hash to.
  FlatMap stale;
  // Puts 11 or 22 in place of the code inside a key; the values and the rules.# entry, which holds
  // no code, carry over unchanged.
  for (const auto& [k, v] : stored) {
    std::string key = k;
    if (size_t at = key.find(c80); at != std::string::npos) key.replace(at, c80.size(), "11");
    if (size_t at = key.find(c22); at != std::string::npos) key.replace(at, c22.size(), "22");
    stale[key] = v;
  }
  const FlatValue web = M({{"port", I(80)}, {"proto", S("tcp")}, {"desc", S("WEB")}});
  struct Case {
    const char* name;
    FlatMap state;  // empty: a new object
    FlatValue rules;
    std::string shows;  // a line the diff holds
    bool proto5 = false;
    std::vector<std::string> computed_keys = {};  // read in protocol 5
  };
  // The shows text is one piece of a longer result, chosen to prove that the case reaches the
  // situation it names. Two configured elements that differ only in id share a code, so the count
  // goes from 2 to 1. With stale codes the stored element is not matched, and web arrives as new
  // with an empty old port. In the two parse cases the text comes from the status, not from an
  // entry.
  const Case cases[] = {
      {"new object", {}, L({web, M({{"port", I(22)}, {"on", FlatValue::Bool(true)}})}),
       "rules." + c80 + ".desc:  => WEB\n"},
      {"an element kept while another changes", stored,
       L({web, M({{"port", I(22)}, {"key", S("k")}})}), "rules." + c80 + ".port: 80 => 80\n"},
      {"suppressed, state-function and computed fields of changed elements", stored,
       L({M({{"port", I(80)}, {"proto", S("tcp")}, {"desc", S("web")}}),
          M({{"port", I(22)}, {"on", FlatValue::Bool(true)}, {"key", S("k")}})}),
       "rules." + c22 + ".key: h:k =>  removed\n"},
      {"an element changed, one removed", stored,
       L({M({{"port", I(80)}, {"proto", S("udp")}, {"tags", L({S("t")})}})}),
       "rules." + c80 + ".proto: tcp =>  removed\n"},
      {"stored under stale codes", stale, L({web}), "rules." + c80 + ".port:  => 80\n"},
      {"every element removed", stored, L({}), "rules.#: 2 => 0\n"},
      {"two elements with one code", stored,
       L({M({{"port", I(80)}, {"proto", S("tcp")}, {"id", S("a")}}),
          M({{"port", I(80)}, {"proto", S("tcp")}, {"id", S("b")}})}),
       "rules.#: 2 => 1\n"},
      {"unknown fields", stored,
       L({M({{"port", Unknown()}, {"proto", S("tcp")}}), M({{"port", I(22)}, {"on", Unknown()}}),
          M({{"port", I(9)}, {"key", Unknown()}})}),
       "false computed forces-new\n"},
      {"unknown fields, protocol 5", stored,
       L({M({{"port", Unknown()}}), M({{"port", Unknown()}, {"proto", S("x")}})}),
       "0 computed\n", true},
      {"an element unknown as a whole, protocol 5", stored, L({web, M({{"port", I(22)}})}),
       "rules.0.port:  => 22\n", true, {"rules.1"}},
      {"a configured field that does not parse", {}, L({M({{"port", S("eighty")}})}),
       "ParseInt"},
      {"a stored field that does not parse",
       {{"rules.#", "1"}, {"rules." + c80 + ".port", "x"}}, L({web}), "ParseInt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Options options{.Proto5 = c.proto5};
    auto state = c.state.empty() ? nullptr : State("x", c.state);
    // Runs one case from scratch: configuration, accessor and target are new each time, so nothing
    // that one path reads or records there can affect the other.
    auto diff = [&](bool through_accessor) {
      auto config = Config({{"rules", c.rules}});
      config->computed_keys = c.computed_keys;
      auto d = ResourceData::FromStateAndConfig(m, state, config, options);
      ReadsOnly reads(*d);
      zorvane::InstanceDiff target;
      // The cast gives both arms of the conditional a common type, the ResourceDiffer base.
      // Calling DiffAttribute rather than Diff keeps the target at hand after an error, so entries
      // written before it are compared as well.
      Status s = DiffAttribute("rules", *m.at("rules"), target,
                               through_accessor ? static_cast<ResourceDiffer&>(*d) : reads,
                               /*all=*/false);
      // The status becomes part of the text, with errors from reads brought in by WithReadError,
      // so the two paths must also fail alike.
      return Text(target.attributes) + "status: " + WithReadError(s, *d).message();
    };
    const std::string got = diff(true);
    EXPECT_EQ(got, diff(false));
    // Equality alone would also hold for two results that are equally empty; the expected text
    // rules that out.
    EXPECT_THAT(got, ::testing::HasSubstr(c.shows));
  }
}

TEST(DiffTest, SuppressionWithAllKeepsAnUnchangedEntry) {
  SchemaMap m = {{"desc", MakeSchema({.Type = ValueType::kString, .Optional = true,
                                      .DiffSuppressFunc = SameIgnoringCase})}};
  auto state = State("x", {{"desc", "ABC"}});
  auto d = ResourceData::FromStateAndConfig(m, state, Config({{"desc", S("abc")}}));
  zorvane::InstanceDiff target;
  // Without all, a suppressed change from ABC to abc leaves no entry. With it the entry stays, but
  // the stored text stands on both sides and the configured abc is not shown.
  ASSERT_TRUE(DiffAttribute("desc", *m.at("desc"), target, *d, /*all=*/true).ok());
  EXPECT_EQ(Text(target.attributes), Text({{"desc", Change("ABC", "ABC")}}));
}

// An unknown map entry is removed together with its key, also in a nested map or a map inside a
// list. An unknown list element stays; removing it would move the map after it from index 1 to 0.
TEST(RemoveConfigUnknownsTest, DeletesSentinelsBelowMaps) {
  FlatValue::Map m = {
      {"a", Unknown()},
      {"b", S("kept")},
      {"nested", M({{"x", Unknown()}, {"y", S("1")}})},
      {"list", L({Unknown(), M({{"z", Unknown()}, {"w", S("2")}})})},
  };
  RemoveConfigUnknowns(m);
  EXPECT_EQ(M(m), M({{"b", S("kept")},
                     {"nested", M({{"y", S("1")}})},
                     {"list", L({Unknown(), M({{"w", S("2")}})})}}));
}

}  // namespace
}  // namespace zv::schema
