// Protocol-5 mode: one process-wide flag of the schema helper layer.
//
// The protocol-5 server sets it when it first serves the schema; it is never
// cleared. While set, configuration readers report collections listed in
// ComputedKeys as unknown, computed set elements get codes that cannot
// collide, and integer validation wants a true integer.
#ifndef ZV_HELPER_SCHEMA_PROTO5_H_
#define ZV_HELPER_SCHEMA_PROTO5_H_

namespace zv::schema {

void SetProto5();
bool IsProto5();

// Tests only: puts the flag to `on`, so that both modes can be exercised in
// one process. Production code never clears the flag.
void SetProto5ForTesting(bool on);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_PROTO5_H_
