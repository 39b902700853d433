/*
 * Answers the legacy resource provider calls without keeping anything in the object: each result
 * comes from the arguments and constants alone. The caller therefore carries the state along, from
 * Diff's result into Apply and from Apply's result into Refresh or the next Diff; ReadDataDiff and
 * ReadDataApply pair up in the same way. Input is the one call that asks back, through the UIInput
 * it is given.
 */
#include "plugin/legacy/fake_provider.h"

#include <unistd.h>

#include "dyn/type.h"

namespace zv::testing {

using zorvane::ConfigValue;

namespace {

// A null config, an absent key and a value that is not a string all give "", so callers cannot
// tell these from an empty string.
std::string ConfigString(const zorvane::ResourceConfig* config, const std::string& key) {
  if (config == nullptr) return "";
  auto it = config->config.find(key);
  return it != config->config.end() && it->second.IsString() ? it->second.AsString() : "";
}

zorvane::ValidateResult KnownType(const std::string& type_name, const char* known) {
  zorvane::ValidateResult r;
  if (type_name != known) r.errors.push_back(Status::Error("unknown resource type: " + type_name));
  return r;
}

}  // namespace

// The request is ignored: the whole schema comes back whatever names it lists.
zorvane::SchemaResult FakeProvider::GetSchema(const zorvane::ProviderSchemaRequest&) {
  using configschema::Attribute;
  using configschema::Block;
  auto schema = std::make_shared<zorvane::ProviderSchema>();
  Block provider;
  // The values stand for type, description, required, optional and computed, in that order, so
  // "address" is optional.
  provider.attributes["address"] = Attribute{DynType::String(), "where", false, true};
  schema->provider = configschema::MakeBlock(provider);
  Block rule;
  rule.attributes["x"] = Attribute{DynType::Number(), "", true};
  Block thing;
  thing.attributes["name"] = Attribute{DynType::String(), "the name", true};
  thing.attributes["tags"] = Attribute{DynType::Map(DynType::String()), "", false, true};
  thing.attributes["id"] = Attribute{DynType::String(), "", false, true, true};
  thing.block_types["rule"] = configschema::NestedBlock{configschema::MakeBlock(rule),
                                                        configschema::NestingMode::kList, 0, 3};
  schema->resource_types["fake_thing"] = configschema::MakeBlock(thing);
  schema->data_sources["fake_data"] = configschema::MakeBlock(Block{});
  // Diff writes the same version into its meta as the text "2". Nothing ties the two literals
  // together, so they have to be changed as a pair.
  schema->resource_type_schema_versions["fake_thing"] = 2;
  return {schema, Status::Ok()};
}

Status FakeProvider::Configure(std::shared_ptr<zorvane::ResourceConfig> config) {
  std::string address = ConfigString(config.get(), "address");
  // A missing address passes here; Validate is the call that reports it.
  if (address == "bad") return Status::Error("address \"bad\" is unreachable");
  return Status::Ok();
}

zorvane::ValidateResult FakeProvider::Validate(std::shared_ptr<zorvane::ResourceConfig> config) {
  zorvane::ValidateResult r;
  r.warnings = {"first warning", "second warning"};
  if (ConfigString(config.get(), "address").empty())
    r.errors.push_back(Status::Error("address is required"));
  return r;
}

zorvane::ValidateResult FakeProvider::ValidateResource(
    const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig>) {
  return KnownType(type_name, "fake_thing");
}

zorvane::ValidateResult FakeProvider::ValidateDataSource(
    const std::string& type_name, std::shared_ptr<zorvane::ResourceConfig>) {
  return KnownType(type_name, "fake_data");
}

zorvane::DiffResult FakeProvider::Diff(const zorvane::InstanceInfo&,
                                       std::shared_ptr<zorvane::InstanceState> state,
                                       std::shared_ptr<zorvane::ResourceConfig> config) {
  auto diff = std::make_shared<zorvane::InstanceDiff>();
  std::string name = ConfigString(config.get(), "name");
  std::string old = state ? state->attributes["name"] : "";
  // With "a" in the state and "b" in the configuration the entry reads old "a", new "b", and asks
  // for a new instance. Without a state there is nothing to replace, so requires_new stays false.
  // Equal names leave no entry.
  if (old != name) {
    zorvane::ResourceAttrDiff& e = diff->attributes["name"];
    e.old_value = old;
    e.new_value = name;
    e.new_extra = FlatValue::String(name);
    e.requires_new = state != nullptr;
  }
  // The id is not known before Apply, so the entry carries only the mark and no value.
  if (!state) diff->attributes["id"].new_computed = true;
  // Set even when no attribute changes, as Apply hands it on to the new state.
  diff->meta["schema_version"] = FlatValue::String("2");
  return {diff, Status::Ok()};
}

zorvane::StateResult FakeProvider::Apply(const zorvane::InstanceInfo&,
                                         std::shared_ptr<zorvane::InstanceState> state,
                                         std::shared_ptr<zorvane::InstanceDiff> diff) {
  // Tested before anything else, so a destroy writes no line to standard output. A null state with
  // an Ok status means that the instance is gone.
  if (diff && diff->destroy) return {nullptr, Status::Ok()};
  auto next = state ? state->DeepCopy() : std::make_shared<zorvane::InstanceState>();
  if (diff) {
    // A computed entry has no value yet; copying it would blank the attribute in the state.
    for (const auto& [key, e] : diff->attributes)
      if (!e.new_computed) next->attributes[key] = e.new_value;
    // This replaces the whole meta map, so it has to come before the "timeouts" entry is added
    // below, which would otherwise be lost.
    next->meta = diff->meta;
  }
  // The name is read after the diff has been merged, so a new name "a" gives "thing-a". Without
  // any name the id is just "thing-".
  next->id = "thing-" + next->attributes["name"];
  next->attributes["id"] = next->id;
  // The number is above the 32-bit range (about 4.3 * 10^9), so narrowing it on the way would
  // change it.
  next->meta["timeouts"] = FlatValue::MakeMap({{"create", FlatValue::Int(600000000000)}});
  // Written straight to descriptor 1, so no stdio buffer holds the line back.
  std::string line = "applied " + next->id + "\n";
  (void)!write(1, line.data(), line.size());
  return {next, Status::Ok()};
}

zorvane::StateResult FakeProvider::Refresh(const zorvane::InstanceInfo&,
                                           std::shared_ptr<zorvane::InstanceState> state) {
  if (!state || state->id == "gone") return {nullptr, Status::Ok()};
  auto next = state->DeepCopy();
  next->attributes["refreshed"] = "true";
  return {next, Status::Ok()};
}

zorvane::ImportResult FakeProvider::ImportState(const zorvane::InstanceInfo&,
                                                const std::string& id) {
  zorvane::ImportResult r;
  // The order counts: an id "x" gives the states "x" and "x-2".
  for (const std::string& each : {id, id + "-2"}) {
    auto s = std::make_shared<zorvane::InstanceState>();
    s->id = each;
    r.states.push_back(s);
  }
  return r;
}

zorvane::ConfigResult FakeProvider::Input(zorvane::UIInput* input,
                                          std::shared_ptr<zorvane::ResourceConfig> config) {
  Result<std::string> answer = input->Input({"address", "Where?", "the address", "here"});
  // Without an answer there is no config at all, only the error.
  if (!answer.ok()) return {nullptr, answer.status()};
  auto next = config ? config->DeepCopy() : std::make_shared<zorvane::ResourceConfig>();
  // The answer goes into both maps so that they agree. They belong to a copy, which leaves the
  // caller's config as it was.
  next->config["address"] = ConfigValue::String(*answer);
  next->raw["address"] = ConfigValue::String(*answer);
  return {next, Status::Ok()};
}

zorvane::DiffResult FakeProvider::ReadDataDiff(const zorvane::InstanceInfo&,
                                               std::shared_ptr<zorvane::ResourceConfig>) {
  auto diff = std::make_shared<zorvane::InstanceDiff>();
  diff->attributes["value"].new_value = "42";
  return {diff, Status::Ok()};
}

zorvane::StateResult FakeProvider::ReadDataApply(const zorvane::InstanceInfo&,
                                                 std::shared_ptr<zorvane::InstanceDiff> diff) {
  auto state = std::make_shared<zorvane::InstanceState>();
  state->id = "data";
  // Unlike Apply, this takes over computed entries too. A null diff gives a state with only its
  // id.
  if (diff)
    for (const auto& [key, e] : diff->attributes) state->attributes[key] = e.new_value;
  return {state, Status::Ok()};
}

std::vector<zorvane::ResourceType> FakeProvider::Resources() {
  return {{"fake_thing", true, true}};
}

std::vector<zorvane::DataSource> FakeProvider::DataSources() { return {{"fake_data", true}}; }

Status FakeProvider::Stop() { return Status::Ok(); }

}  // namespace zv::testing
