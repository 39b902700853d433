// Drives one resource instance through the provider's own operations, as
// the host does: plan (Diff) then Apply, Refresh, and destroy.
#ifndef ZV_TESTS_INFLUXDB_LIFECYCLE_H_
#define ZV_TESTS_INFLUXDB_LIFECYCLE_H_

#include <memory>
#include <string>
#include <utility>

#include "helper/schema/provider.h"
#include "hook_harness.h"
#include "zorvane/instance_diff.h"
#include "zorvane/instance_info.h"

namespace zv::influxdb {

class Lifecycle {
 public:
  Lifecycle(std::shared_ptr<schema::Provider> provider, std::string type)
      : provider_(std::move(provider)) {
    info_.type = std::move(type);
    info_.id = info_.type + ".test";
  }

  // Plans `config` against the current state and applies the plan, when
  // it changes anything. The state becomes what Apply returned.
  Status Apply(FlatValue::Map config) {
    config_ = MakeConfig(std::move(config));
    zorvane::DiffResult plan = provider_->Diff(info_, state_, config_);
    if (!plan.status.ok()) return plan.status;
    if (!plan.diff || plan.diff->Empty()) return Status::Ok();
    return ApplyDiff(plan.diff);
  }

  // Whether planning `config` against the current state finds nothing to do.
  bool PlanIsEmpty(FlatValue::Map config) {
    zorvane::DiffResult plan = provider_->Diff(info_, state_, MakeConfig(std::move(config)));
    EXPECT_TRUE(plan.status.ok()) << plan.status.message();
    return plan.status.ok() && (!plan.diff || plan.diff->Empty());
  }

  Status Refresh() {
    zorvane::StateResult r = provider_->Refresh(info_, state_);
    state_ = r.state;
    return r.status;
  }

  Status Destroy() {
    auto diff = std::make_shared<zorvane::InstanceDiff>();
    diff->SetDestroy(true);
    return ApplyDiff(diff);
  }

  std::string Id() const { return state_ ? state_->id : ""; }
  std::string Attr(const std::string& key) const {
    if (!state_) return "<none>";
    auto it = state_->attributes.find(key);
    return it == state_->attributes.end() ? "<none>" : it->second;
  }

 private:
  Status ApplyDiff(std::shared_ptr<zorvane::InstanceDiff> diff) {
    zorvane::StateResult r = provider_->Apply(info_, state_, std::move(diff));
    state_ = r.state;
    return r.status;
  }

  std::shared_ptr<schema::Provider> provider_;
  zorvane::InstanceInfo info_;
  std::shared_ptr<zorvane::ResourceConfig> config_;
  std::shared_ptr<zorvane::InstanceState> state_;
};

}  // namespace zv::influxdb

#endif  // ZV_TESTS_INFLUXDB_LIFECYCLE_H_
