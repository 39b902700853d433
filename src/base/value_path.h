// DynPath: where inside a value something happened.
//
// A path is a sequence of steps from an outer value inwards. An attribute
// step names an object attribute; an index step selects a list or tuple
// position (an integer), a map entry (a string key), or a set element (the
// element value itself). Paths are small and cheap to copy.
#ifndef ZV_BASE_VALUE_PATH_H_
#define ZV_BASE_VALUE_PATH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv {

class DynValue;  // dyn/value.h; a set element is only ever held by pointer here

struct PathStep {
  enum class Kind { kAttribute, kIntIndex, kStringIndex, kValueIndex };

  Kind kind = Kind::kAttribute;
  std::string name;       // kAttribute: the attribute name; kStringIndex: the key.
  int64_t index = 0;      // kIntIndex: the position.
  std::shared_ptr<const DynValue> element;  // kValueIndex: the set element.

  static PathStep Attribute(std::string attr_name) {
    PathStep s;
    s.kind = Kind::kAttribute;
    s.name = std::move(attr_name);
    return s;
  }
  static PathStep IntIndex(int64_t position) {
    PathStep s;
    s.kind = Kind::kIntIndex;
    s.index = position;
    return s;
  }
  static PathStep StringIndex(std::string key) {
    PathStep s;
    s.kind = Kind::kStringIndex;
    s.name = std::move(key);
    return s;
  }
  static PathStep ValueIndex(std::shared_ptr<const DynValue> value) {
    PathStep s;
    s.kind = Kind::kValueIndex;
    s.element = std::move(value);
    return s;
  }
};

using DynPath = std::vector<PathStep>;

// Returns `outer` followed by `inner`.
inline DynPath JoinPaths(const DynPath& outer, const DynPath& inner) {
  DynPath joined;
  joined.reserve(outer.size() + inner.size());
  joined.insert(joined.end(), outer.begin(), outer.end());
  joined.insert(joined.end(), inner.begin(), inner.end());
  return joined;
}

}  // namespace zv

#endif  // ZV_BASE_VALUE_PATH_H_
