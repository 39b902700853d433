/*
 * Copies a state through its copy constructor and reads its flat attributes as a typed value; the
 * free functions handle a null state, then forward to the members.
 */
#include "zorvane/instance_state.h"

namespace zv::zorvane {

std::shared_ptr<InstanceState> InstanceState::DeepCopy() const {
  return std::make_shared<InstanceState>(*this);
}

Result<DynValue> InstanceState::AttrsAsObjectValue(const DynType& type) {
  // An empty identifier leaves any "id" already in attributes as it is.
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
