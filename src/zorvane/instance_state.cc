#include "zorvane/instance_state.h"

namespace zv::zorvane {

InstanceState::InstanceState(const InstanceState& other) {
  std::lock_guard<std::mutex> lock(other.mu_);
  id = other.id;
  attributes = other.attributes;
  ephemeral = other.ephemeral;
  meta = other.meta;
  tainted = other.tainted;
}

InstanceState& InstanceState::operator=(const InstanceState& other) {
  if (this == &other) return *this;
  // Copy under the source's lock, then fill this state under its own:
  // never both locks at once.
  InstanceState copy(other);
  std::lock_guard<std::mutex> lock(mu_);
  id = std::move(copy.id);
  attributes = std::move(copy.attributes);
  ephemeral = std::move(copy.ephemeral);
  meta = std::move(copy.meta);
  tainted = copy.tainted;
  return *this;
}

std::shared_ptr<InstanceState> InstanceState::DeepCopy() const {
  return std::make_shared<InstanceState>(*this);
}

Result<DynValue> InstanceState::AttrsAsObjectValue(const DynType& type) {
  if (!id.empty()) attributes["id"] = id;
  return valueshim::DynValueFromFlatmap(attributes, type);
}

std::shared_ptr<InstanceState> DeepCopy(const InstanceState* state) {
  return state == nullptr ? nullptr : state->DeepCopy();
}

Result<DynValue> AttrsAsObjectValue(InstanceState* state, const DynType& type) {
  if (state == nullptr) return valueshim::DynValueFromFlatmap(FlatMap(), type);
  return state->AttrsAsObjectValue(type);
}

}  // namespace zv::zorvane
