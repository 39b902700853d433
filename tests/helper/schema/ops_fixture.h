// Small builders shared by the tests of validation, diff and the resource
// and provider operations.
#ifndef ZV_TESTS_HELPER_SCHEMA_OPS_FIXTURE_H_
#define ZV_TESTS_HELPER_SCHEMA_OPS_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/flat_value.h"
#include "config/valueshim/unknown.h"
#include "helper/schema/resource.h"
#include "helper/schema/schema.h"
#include "zorvane/instance_state.h"
#include "zorvane/resource_config.h"

namespace zv::schema::testing {

inline FlatValue S(std::string s) { return FlatValue::String(std::move(s)); }
inline FlatValue I(int32_t i) { return FlatValue::Int(i); }
inline FlatValue L(FlatValue::List l) { return FlatValue::MakeList(std::move(l)); }
inline FlatValue M(FlatValue::Map m) { return FlatValue::MakeMap(std::move(m)); }
inline FlatValue Unknown() { return S(std::string(UnknownSentinel)); }

// A configuration whose raw and interpolated forms are the same tree.
inline std::shared_ptr<zorvane::ResourceConfig> Config(FlatValue::Map m) {
  auto c = std::make_shared<zorvane::ResourceConfig>();
  c->raw = m;
  c->config = std::move(m);
  return c;
}

// A state with `id` (empty: none) and flat `attributes`.
inline std::shared_ptr<zorvane::InstanceState> State(std::string id, FlatMap attributes) {
  auto s = std::make_shared<zorvane::InstanceState>();
  s->id = std::move(id);
  s->attributes = std::move(attributes);
  if (!s->id.empty()) s->attributes["id"] = s->id;
  return s;
}

inline std::vector<std::string> Messages(const std::vector<Status>& errors) {
  std::vector<std::string> out;
  for (const Status& e : errors) out.push_back(e.message());
  return out;
}

}  // namespace zv::schema::testing

#endif  // ZV_TESTS_HELPER_SCHEMA_OPS_FIXTURE_H_
