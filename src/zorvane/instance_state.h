// InstanceState: the recorded state of one resource instance, in the flat
// form of the helper layer.
#ifndef ZV_ZORVANE_INSTANCE_STATE_H_
#define ZV_ZORVANE_INSTANCE_STATE_H_

#include <map>
#include <memory>
#include <string>

#include "base/status.h"
#include "config/valueshim/flatmap.h"
#include "dyn/type.h"
#include "dyn/value.h"
#include "zorvane/meta.h"

namespace zv::zorvane {

// Connection information for provisioners; carried, never set here.
struct EphemeralState {
  std::map<std::string, std::string> conn_info;
  std::string type;

  bool operator==(const EphemeralState&) const = default;
};

// A plain record, not thread-safe: a state belongs to the one call working
// on it. Where one is shared between threads it is shared immutable
// (const, std::shared_ptr<const InstanceState>): concurrent reads and
// copies are safe, a write is not. A null state (nullptr) stands for "no
// instance".
struct InstanceState {

  // The instance's identifier; empty means the instance does not exist.
  std::string id;
  // Every attribute's value by flat key.
  FlatMap attributes;
  EphemeralState ephemeral;
  // Per-instance metadata of the helper layer ("schema_version", timeouts).
  MetaMap meta;
  // The instance is marked for replacement.
  bool tainted = false;

  // A copy that shares nothing with this state (the copy constructor does
  // the same).
  std::shared_ptr<InstanceState> DeepCopy() const;

  // Writes the identifier (when not empty) into attributes under "id" --
  // on this state itself -- and reads the attributes as a value of the
  // object type `type` (DynValueFromFlatmap).
  Result<DynValue> AttrsAsObjectValue(const DynType& type);
};

// Null-safe forms: a null state copies to null, and reads as an empty one.
std::shared_ptr<InstanceState> DeepCopy(const InstanceState* state);
Result<DynValue> AttrsAsObjectValue(InstanceState* state, const DynType& type);

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_INSTANCE_STATE_H_
