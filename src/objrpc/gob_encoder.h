// GobEncoder: writes values as one direction of a gob stream.
//
// One encoder serves one stream: it remembers which types it has defined
// there and gives each new type the next id, so a type definition goes out
// once, before the first value that needs it. The bytes match what Go's
// encoder writes for the same types and values (given the same order of map
// entries; this encoder keeps the order of the GobValue).
//
// Not thread-safe: callers serialise Encode calls on one stream.
#ifndef ZV_OBJRPC_GOB_ENCODER_H_
#define ZV_OBJRPC_GOB_ENCODER_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/status.h"
#include "objrpc/gob_type.h"
#include "objrpc/gob_value.h"

namespace zv::objrpc {

class GobEncoder {
 public:
  GobEncoder() = default;
  GobEncoder(const GobEncoder&) = delete;
  GobEncoder& operator=(const GobEncoder&) = delete;

  // Appends to `out` the messages that carry `value` of `type`: first the
  // definitions of types not yet sent, then the value. Fails (appending
  // nothing) when the value does not fit the type or an interface value
  // names no type.
  Status Encode(const GobType* type, const GobValue& value, std::string* out);

 private:
  class Run;

  std::map<const GobType*, int> ids_;  // ids given on this stream
  std::map<const GobType*, std::string> names_;  // name each is sent with
  std::set<const GobType*> sent_;                // definitions sent
  int next_id_ = kGobFirstUserId;
};

// The wire encodings of the gob primitives, appended to `out`.
void AppendGobUint(uint64_t v, std::string* out);
void AppendGobInt(int64_t v, std::string* out);
void AppendGobFloat(double v, std::string* out);

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_GOB_ENCODER_H_
