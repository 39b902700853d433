// Path errors as the wire-form codecs make them.
//
// An error is made with an empty path where it happens and gains its path
// step by step while the recursion unwinds, so decoding and encoding build
// no paths at all unless something fails.
#ifndef ZV_DYN_WIRE_ERROR_H_
#define ZV_DYN_WIRE_ERROR_H_

#include <string>
#include <utility>

#include "base/status.h"

namespace zv::wire {

// A path error about the value being handled right here.
inline Status Here(std::string message) { return Status::PathError({}, std::move(message)); }

// `status` one level further out: `step` put before its path.
inline Status Prefixed(const Status& status, PathStep step) {
  return status.WithPathPrefix({std::move(step)});
}

}  // namespace zv::wire

#endif  // ZV_DYN_WIRE_ERROR_H_
