// Runs resource hooks the way the helper layer does for one instance: each
// call gets a fresh accessor over the state the previous call left and the
// configuration given, and the state the hook leaves becomes the next
// call's prior state.
#ifndef ZV_TESTS_INFLUXDB_HOOK_HARNESS_H_
#define ZV_TESTS_INFLUXDB_HOOK_HARNESS_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/flat_value.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"
#include "influxdb/provider.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"

namespace zv::influxdb {

using Hook = std::function<Status(schema::ResourceData*, const schema::Meta&)>;

inline std::shared_ptr<zorvane::ResourceConfig> MakeConfig(FlatValue::Map values) {
  auto config = std::make_shared<zorvane::ResourceConfig>();
  config->raw = values;
  config->config = std::move(values);
  return config;
}

inline FlatValue Text(std::string s) { return FlatValue::String(std::move(s)); }
inline FlatValue List(FlatValue::List l) { return FlatValue::MakeList(std::move(l)); }
inline FlatValue Object(FlatValue::Map m) { return FlatValue::MakeMap(std::move(m)); }

// One element of "retention_policies".
inline FlatValue Policy(const char* name, const char* duration, int replication = 1,
                         const char* shard = "", bool is_default = false) {
  return Object({{"name", Text(name)},
                 {"duration", Text(duration)},
                 {"replication", FlatValue::Int(replication)},
                 {"shardgroupduration", Text(shard)},
                 {"default", FlatValue::Bool(is_default)}});
}

// One element of "grant".
inline FlatValue Grant(const char* database, const char* privilege) {
  return Object({{"database", Text(database)}, {"privilege", Text(privilege)}});
}

class HookHarness {
 public:
  HookHarness(std::shared_ptr<const schema::Resource> resource, schema::Meta meta)
      : resource_(std::move(resource)), meta_(std::move(meta)) {}

  // Runs `hook` with `config` (the last configuration when none is given).
  Status Run(const Hook& hook, std::optional<FlatValue::Map> config = std::nullopt) {
    if (config) config_ = MakeConfig(std::move(*config));
    auto d = schema::ResourceData::FromStateAndConfig(resource_->Schema, state_, config_);
    Status s = hook(d.get(), meta_);
    state_ = d->State();
    return s;
  }

  // The identifier; empty when the object is gone.
  std::string Id() const { return state_ ? state_->id : ""; }
  // A flat attribute of the state; "<none>" when absent.
  std::string Attr(const std::string& key) const {
    if (!state_) return "<none>";
    auto it = state_->attributes.find(key);
    return it == state_->attributes.end() ? "<none>" : it->second;
  }
  const std::shared_ptr<zorvane::InstanceState>& state() const { return state_; }

 private:
  std::shared_ptr<const schema::Resource> resource_;
  schema::Meta meta_;
  std::shared_ptr<zorvane::ResourceConfig> config_ = MakeConfig({});
  std::shared_ptr<zorvane::InstanceState> state_;
};

// The provider configured through its own configure hook with `settings`.
inline Result<schema::Meta> ConfigureProvider(FlatValue::Map settings) {
  auto provider = Provider();
  auto d = schema::ResourceData::FromStateAndConfig(provider->Schema, nullptr,
                                                    MakeConfig(std::move(settings)));
  return Configure(d.get());
}

}  // namespace zv::influxdb

#endif  // ZV_TESTS_INFLUXDB_HOOK_HARNESS_H_
