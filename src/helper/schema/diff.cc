#include "helper/schema/diff.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/deferred_work.h"
#include "config/valueshim/unknown.h"
#include "helper/schema/field_reader.h"
#include "helper/schema/primitive.h"
#include "helper/schema/resource_data.h"
#include "helper/schema/resource_diff.h"
#include "helper/schema/set.h"

namespace zv::schema {
namespace {

using zorvane::InstanceDiff;
using zorvane::ResourceAttrDiff;

// The entries of one computation: the changes, and the keys under which
// nothing changes (copied into a diff, such a key is removed). The
// elements of a set are diffed in ascending order of their codes, so their
// keys mostly arrive in ascending order and go in without a search.
using Entries = zorvane::AttrChanges;

Status DiffInto(const std::string& k, const Schema& schema, Entries& target,
                ResourceDiffer& differ, bool all);

// The entry `e` adjusted to what `schema` declares, or nullopt when the
// provider keeps its own value.
std::optional<ResourceAttrDiff> FinalizeDiff(const Schema& schema,
                                             std::optional<ResourceAttrDiff> e,
                                             bool customized) {
  if (!e) return e;
  if (schema.Type == ValueType::kBool) {
    for (std::string* v : {&e->old_value, &e->new_value}) {
      if (*v == "0") *v = "false";
      if (*v == "1") *v = "true";
    }
  }
  if (schema.Computed && !e->new_removed && e->new_value.empty()) e->new_computed = true;
  if (schema.ForceNew) e->requires_new = e->old_value != e->new_value || e->new_computed;
  if (e->new_removed) return e;
  if (schema.Computed) {
    if (!customized && !e->old_value.empty() && e->new_value.empty()) return std::nullopt;
    if (e->new_value.empty() && !e->new_computed) e->new_computed = true;
  }
  if (schema.Sensitive) e->sensitive = true;
  return e;
}

// The schema a collection's count key is diffed with.
Schema CountSchema(const Schema& collection, bool computed) {
  return Schema{.Type = ValueType::kInt, .Computed = computed, .ForceNew = collection.ForceNew};
}

ResourceAttrDiff Change(std::string old_value, std::string new_value) {
  ResourceAttrDiff e;
  e.old_value = std::move(old_value);
  e.new_value = std::move(new_value);
  return e;
}

Status Wrap(const std::string& k, const Status& s) { return Status::Error(k + ": " + s.message()); }

Status UnknownElement(const std::string& k) {
  return Status::Error(k + ": unknown element type (internal)");
}

Status DiffPrimitive(const std::string& k, const Schema& schema, DiffChangeResult c,
                     Entries& target, ResourceDiffer& differ, bool all);

// An element of a top-level set: the set's name and the element's code.
struct TopSetElement {
  const std::string& set;
  const std::string& code;
};

// The change of field `name` (declared by `field`) of the element
// `in_set`, from what the set's read kept, when the accessor holds it and
// the field is diffed as a primitive without suppression; else nullopt.
std::optional<DiffChangeResult> KeptFieldChange(const TopSetElement* in_set,
                                                const std::string& name, const Schema& field,
                                                ResourceDiffer& differ) {
  ResourceData* d = differ.AsResourceData();
  if (in_set == nullptr || d == nullptr || KindOf(field.Type) != FieldKind::kPrimitive ||
      field.DiffSuppressFunc) {
    return std::nullopt;
  }
  return d->DiffSetElementField(in_set->set, in_set->code, name, field);
}

// Diffs one element of a list or set at `prefix`: every field of an object
// element, or the element itself with the collection's ForceNew. The
// fields of an element of a top-level set (`in_set`) take their change
// from the set's read where they can: the same change, without a read of
// each field by its flat key.
Status DiffElement(const std::string& prefix, const Schema& collection, Entries& target,
                   ResourceDiffer& differ, bool all, const TopSetElement* in_set = nullptr) {
  if (const Resource* res = collection.ElemResource()) {
    for (const auto& [name, field] : res->Schema) {
      if (!field) continue;
      const std::string key = prefix + "." + name;
      std::optional<DiffChangeResult> kept = KeptFieldChange(in_set, name, *field, differ);
      ZV_RETURN_IF_ERROR(kept ? DiffPrimitive(key, *field, std::move(*kept), target, differ, all)
                              : DiffInto(key, *field, target, differ, all));
    }
    return Status::Ok();
  }
  if (std::shared_ptr<const Schema> elem = collection.ElemAsSchema()) {
    Schema copy = *elem;
    copy.ForceNew = collection.ForceNew;
    return DiffInto(prefix, copy, target, differ, all);
  }
  return UnknownElement(prefix);
}

// Diffs the primitive at `k` whose change is `c`.
Status DiffPrimitive(const std::string& k, const Schema& schema, DiffChangeResult c,
                     Entries& target, ResourceDiffer& differ, bool all) {
  FlatValue configured;  // the value before the StateFunc, when one ran
  if (schema.StateFunc && !c.New.IsAbsent()) {
    configured = c.New;
    c.New = FlatValue::String(schema.StateFunc(c.New));
  }
  FlatValue compared = c.New;
  if (c.New.IsAbsent() && !c.Old.IsAbsent()) compared = schema.ZeroValue();
  Result<std::string> old_text = WeakToString(c.Old);
  if (!old_text.ok()) return Wrap(k, old_text.status());
  Result<std::string> new_text = WeakToString(compared);
  if (!new_text.ok()) return Wrap(k, new_text.status());

  if (*old_text == *new_text && !all && !c.Computed) {
    // Unchanged. An existing object keeps what it has; a new one records
    // an empty value only for the provider to compute.
    if (!old_text->empty() || !differ.Id().empty()) return Status::Ok();
    if (!schema.Computed) return Status::Ok();
  }
  const bool removed = !c.Old.IsAbsent() && c.New.IsAbsent() && !c.Computed;
  if (removed && schema.Computed) return Status::Ok();

  ResourceAttrDiff e = Change(*old_text, *new_text);
  if (!configured.IsAbsent()) e.new_extra = WithoutSets(configured);
  e.new_removed = removed;
  e.new_computed = c.Computed;
  target.Put(k, FinalizeDiff(schema, e, c.Customized));
  return Status::Ok();
}

Status DiffString(const std::string& k, const Schema& schema, Entries& target,
                  ResourceDiffer& differ, bool all) {
  return DiffPrimitive(k, schema, differ.DiffChange(k), target, differ, all);
}

// The change of a list or set: an unknown collection has no new value.
struct CollectionChange {
  DiffChangeResult change;
  bool new_given;  // configuration gives a new value
};

// Nullopt when nothing is recorded: a computed collection that
// configuration leaves out keeps what the provider put there.
std::optional<CollectionChange> ReadCollectionChange(const std::string& k, const Schema& schema,
                                                 ResourceDiffer& differ) {
  CollectionChange cc{differ.DiffChange(k), false};
  if (cc.change.Computed) cc.change.New = FlatValue();
  cc.new_given = !cc.change.New.IsAbsent();
  if (!cc.change.Old.IsAbsent() && !cc.new_given && !cc.change.Computed && schema.Computed) {
    return std::nullopt;
  }
  return cc;
}

FlatValue::List AsList(const FlatValue& v) {
  if (v.IsList()) return v.AsList();
  if (v.IsSet() && v.AsSet()) return SetOf(v)->List();
  return {};
}

Status DiffList(const std::string& k, const Schema& schema, Entries& target,
                ResourceDiffer& differ, bool all) {
  std::optional<CollectionChange> cc = ReadCollectionChange(k, schema, differ);
  if (!cc) return Status::Ok();
  const DiffChangeResult& c = cc->change;
  const bool computed_list = c.Computed;
  const bool new_given = cc->new_given;

  const FlatValue::List os = AsList(c.Old);
  const FlatValue::List vs = AsList(c.New);
  if (!all && new_given && os == vs) return Status::Ok();

  const std::string count_key = k + ".#";
  if (computed_list) {
    // Not finalised: the count's flags are exactly these.
    ResourceAttrDiff e = Change(std::to_string(os.size()), "");
    e.new_computed = true;
    e.requires_new = schema.ForceNew;
    target.Put(count_key, e);
    return Status::Ok();
  }
  const bool changed = os.size() != vs.size();
  const bool empty_computed = os.empty() && vs.empty() && schema.Computed;
  if (changed || empty_computed || all) {
    ResourceAttrDiff e = empty_computed ? Change("", "")
                                        : Change(std::to_string(os.size()), std::to_string(vs.size()));
    target.Put(count_key, FinalizeDiff(CountSchema(schema, schema.Computed), e, c.Customized));
  }
  const size_t len = std::max(os.size(), vs.size());
  for (size_t i = 0; i < len; ++i) {
    ZV_RETURN_IF_ERROR(DiffElement(k + "." + std::to_string(i), schema, target, differ, all));
  }
  return Status::Ok();
}

// The entries of a map read loosely as strings, without the count entry.
Result<std::map<std::string, std::string>> StringMap(const std::string& k, const FlatValue& v) {
  std::map<std::string, std::string> out;
  if (v.IsAbsent()) return out;
  if (!v.IsMap()) return Status::Error(k + ": expected a map, got " + DebugString(v));
  for (const auto& [key, entry] : v.AsMap()) {
    Result<std::string> text = WeakToString(entry);
    if (!text.ok()) return Wrap(k, text.status());
    out[key] = *text;
  }
  out.erase("%");
  return out;
}

Status DiffMap(const std::string& k, const Schema& schema, Entries& target,
               ResourceDiffer& differ, bool all) {
  const DiffChangeResult c = differ.DiffChange(k);
  const bool unknown_parts = c.Computed;
  ZV_ASSIGN_OR_RETURN(auto old_map, StringMap(k, c.Old));
  ZV_ASSIGN_OR_RETURN(auto new_map, StringMap(k, c.New));
  const bool state_exists = !c.Old.IsAbsent();

  bool changed = old_map.size() != new_map.size();
  // A computed map that configuration leaves empty keeps what the provider
  // put there.
  if (changed && !old_map.empty() && new_map.empty() && schema.Computed) changed = false;
  const bool computed = old_map.empty() && new_map.empty() && schema.Computed && !state_exists;
  if (changed || computed || unknown_parts) {
    ResourceAttrDiff e = (computed || unknown_parts)
                             ? Change("", "")
                             : Change(std::to_string(old_map.size()), std::to_string(new_map.size()));
    target.Put(k + ".%", FinalizeDiff(CountSchema(schema, schema.Computed || unknown_parts), e,
                                      c.Customized));
  }
  if (c.New.IsAbsent() && schema.Computed) return Status::Ok();

  for (const auto& [key, value] : new_map) {
    auto old = old_map.find(key);
    const bool existed = old != old_map.end();
    const std::string old_value = existed ? old->second : "";
    if (existed) old_map.erase(old);
    if (existed && old_value == value && !all) continue;
    target.Put(k + "." + key, FinalizeDiff(schema, Change(old_value, value), c.Customized));
  }
  for (const auto& [key, value] : old_map) {
    ResourceAttrDiff e = Change(value, "");
    e.new_removed = true;
    target.Put(k + "." + key, FinalizeDiff(schema, e, c.Customized));
  }
  return Status::Ok();
}

// A set value, or an empty set hashing as `schema` declares.
std::shared_ptr<Set> AsSet(const FlatValue& v, const Schema& schema) {
  if (v.IsSet() && v.AsSet()) return SharedSetOf(v);
  std::shared_ptr<Set> s = SharedSetOf(schema.ZeroValue());
  // A list where a set belongs (never produced by the readers) is read as
  // the set of its elements rather than dropped.
  if (v.IsList()) {
    for (const FlatValue& e : v.AsList()) s->Add(e);
  }
  return s;
}

Status DiffSet(const std::string& k, const Schema& schema, Entries& target,
               ResourceDiffer& differ, bool all) {
  std::optional<CollectionChange> cc = ReadCollectionChange(k, schema, differ);
  if (!cc) return Status::Ok();
  const DiffChangeResult& c = cc->change;
  const bool computed_set = c.Computed;
  const bool new_given = cc->new_given;

  const std::shared_ptr<Set> os = AsSet(c.Old, schema);
  const std::shared_ptr<Set> ns = AsSet(c.New, schema);
  const std::vector<std::string> new_codes = ns->ListCode();
  if (!all && new_given && os->ListCode() == new_codes) return Status::Ok();

  const std::string count_key = k + ".#";
  const Schema count_schema = CountSchema(schema, schema.Computed);
  if (computed_set || (schema.Computed && !new_given)) {
    auto [count, ok] = differ.GetOk(count_key);
    Result<std::string> count_text = WeakToString(count);
    ResourceAttrDiff e = Change(ok && count_text.ok() ? *count_text : "", "");
    e.new_computed = true;
    target.Put(count_key, FinalizeDiff(count_schema, e, c.Customized));
    return Status::Ok();
  }
  if (os->Len() != ns->Len() || all) {
    target.Put(count_key,
               FinalizeDiff(count_schema,
                            Change(std::to_string(os->Len()), std::to_string(ns->Len())),
                            c.Customized));
  }
  // Every element of the new set is described whole (all = true), so the
  // entries name each element's complete content under its code.
  std::vector<std::string> codes = os->Difference(*ns)->ListCode();
  codes.insert(codes.end(), new_codes.begin(), new_codes.end());
  const bool top_level = k.find('.') == std::string::npos;
  for (const std::string& code : codes) {
    const TopSetElement element{k, code};
    ZV_RETURN_IF_ERROR(DiffElement(k + "." + code, schema, target, differ, /*all=*/true,
                                   top_level ? &element : nullptr));
  }
  return Status::Ok();
}

Status DiffByType(const std::string& k, const Schema& schema, Entries& target,
                  ResourceDiffer& differ, bool all) {
  switch (schema.Type) {
    case ValueType::kBool:
    case ValueType::kInt:
    case ValueType::kFloat:
    case ValueType::kString: return DiffString(k, schema, target, differ, all);
    case ValueType::kList: return DiffList(k, schema, target, differ, all);
    case ValueType::kMap: return DiffMap(k, schema, target, differ, all);
    case ValueType::kSet: return DiffSet(k, schema, target, differ, all);
    default: return Status::Error(k + ": unknown type " + ToString(schema.Type));
  }
}

Status DiffInto(const std::string& k, const Schema& schema, Entries& target,
                ResourceDiffer& differ, bool all) {
  // Suppression asks the provider about the accessor's view; a ResourceDiff
  // re-diff records what the hook decided, unsuppressed.
  ResourceData* d = differ.AsResourceData();
  // Without suppression at this level the entries go straight to `target`:
  // a set's element entries would otherwise be inserted once per level of
  // nesting, each time into a map of long keys with a shared prefix.
  if (d == nullptr || !schema.DiffSuppressFunc) return DiffByType(k, schema, target, differ, all);
  Entries scratch;
  const Status status = DiffByType(k, schema, scratch, differ, all);
  for (auto it = scratch.entries.begin(); it != scratch.entries.end();) {
    ResourceAttrDiff& e = it->second;
    if (schema.DiffSuppressFunc(it->first, e.old_value, e.new_value, d)) {
      if (!all) {
        it = scratch.entries.erase(it);
        continue;
      }
      e = Change(e.old_value, e.old_value);
    }
    ++it;
  }
  target.Merge(std::move(scratch));
  return status;
}


// The first pass over every top-level attribute.
Status DiffAll(const SchemaMap& m, InstanceDiff& result, ResourceDiffer& differ) {
  for (const auto& [name, schema] : m) {
    if (!schema) continue;
    ZV_RETURN_IF_ERROR(DiffAttribute(name, *schema, result, differ, /*all=*/false));
  }
  return Status::Ok();
}

Status RunCustomizeDiff(const SchemaMap& m, const std::shared_ptr<zorvane::ResourceConfig>& config,
                     const std::shared_ptr<zorvane::InstanceState>& state,
                     const std::shared_ptr<InstanceDiff>& result,
                     const CustomizeDiffFunc& customize, const Meta& meta,
                     const Options& options) {
  if (result->GetDestroyTainted() || !customize) return Status::Ok();
  std::unique_ptr<ResourceDiff> rd = ResourceDiff::New(m, config, state, result, options);
  ZV_RETURN_IF_ERROR(WithReadError(customize(rd.get(), meta), *rd));
  for (const std::string& key : rd->UpdatedKeys()) {
    auto it = rd->schema().find(key);
    if (it == rd->schema().end() || !it->second) {
      return Status::Error(key + ": not an attribute of the resource");
    }
    ZV_RETURN_IF_ERROR(DiffAttribute(key, *it->second, *result, *rd, /*all=*/false));
  }
  return rd->ReadError();
}

}  // namespace

Status DiffAttribute(const std::string& k, const Schema& schema, InstanceDiff& target,
            ResourceDiffer& differ, bool all) {
  Entries entries;
  const Status status = DiffInto(k, schema, entries, differ, all);
  target.SetAttributes(std::move(entries));
  return status;
}

zorvane::DiffResult Diff(const SchemaMap& m, std::shared_ptr<zorvane::InstanceState> state,
                         std::shared_ptr<zorvane::ResourceConfig> config,
                         const CustomizeDiffFunc& customize, const Meta& meta,
                         bool handle_requires_new, const Options& options) {
  auto result = std::make_shared<InstanceDiff>();
  if (state) result->SetTainted(state->tainted);
  std::shared_ptr<ResourceData> d = ResourceData::FromStateAndConfig(m, state, config, options);
  // The accessor's readers keep the answers of every element of a large
  // set: freeing them can wait until the call has answered.
  ReleasedAtExit released(d);

  Status s = WithReadError(DiffAll(m, *result, *d), *d);
  if (s.ok()) s = RunCustomizeDiff(m, config, state, result, customize, meta, options);
  if (!s.ok()) return {nullptr, s};

  if (handle_requires_new && result->RequiresNew()) {
    // Describe the replacement as a new object: every value as created,
    // the prior values as Old, RequiresNew only where the first pass
    // found a cause.
    auto replacement = std::make_shared<InstanceDiff>();
    replacement->SetTainted(result->GetDestroyTainted());
    d->DropStateAndReinit();
    s = WithReadError(DiffAll(m, *replacement, *d), *d);
    if (s.ok()) s = RunCustomizeDiff(m, config, nullptr, replacement, customize, meta, options);
    if (!s.ok()) return {nullptr, s};
    for (auto& [key, e] : replacement->attributes) {
      e.requires_new = false;
      if (state) {
        auto prior = state->attributes.find(key);
        e.old_value = prior == state->attributes.end() ? "" : prior->second;
      }
    }
    for (const auto& [key, first] : result->attributes) {
      auto it = replacement->attributes.find(key);
      ResourceAttrDiff taken = it == replacement->attributes.end() ? first : it->second;
      if (first.requires_new) taken.requires_new = true;
      replacement->attributes[key] = taken;
    }
    result = replacement;
  }
  if (result->Empty()) return {nullptr, Status::Ok()};
  return {result, Status::Ok()};
}

void RemoveConfigUnknowns(FlatValue::Map& m) {
  for (auto it = m.begin(); it != m.end();) {
    FlatValue& v = it->second;
    if (v.IsString() && IsUnknownSentinel(v.AsString())) {
      it = m.erase(it);
      continue;
    }
    if (v.IsMap()) {
      RemoveConfigUnknowns(v.MutableMap());
    } else if (v.IsList()) {
      for (FlatValue& element : v.MutableList()) {
        if (element.IsMap()) RemoveConfigUnknowns(element.MutableMap());
      }
    }
    ++it;
  }
}

zorvane::DiffResult DiffFromValues(const DynValue& prior, const DynValue& planned,
                                   const Resource& resource, const CustomizeDiffFunc& customize) {
  Result<std::shared_ptr<zorvane::InstanceState>> state =
      resource.ShimInstanceStateFromValue(prior);
  if (!state.ok()) return {nullptr, state.status()};
  std::shared_ptr<zorvane::ResourceConfig> config =
      zorvane::NewResourceConfigShimmed(planned, *resource.CoreConfigSchema());
  ReleasedAtExit released(config);
  if (config->raw.SharesWith(config->config)) {
    // One removal serves both: the raw tree lets go first, so that the
    // configuration is written in place rather than copied.
    config->raw = zorvane::SharedConfigTree();
    RemoveConfigUnknowns(config->config);
    config->raw = config->config;
  } else {
    RemoveConfigUnknowns(config->config);
    RemoveConfigUnknowns(config->raw);
  }
  return Diff(resource.Schema, *state, config, customize, nullptr, /*handle_requires_new=*/false);
}

}  // namespace zv::schema
