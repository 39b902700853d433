// The sample records of the gob vectors in testdata/, built the same way
// as gen/main.go builds them in Go, and helpers to read the vectors.
#ifndef ZV_TESTS_OBJRPC_SAMPLES_H_
#define ZV_TESTS_OBJRPC_SAMPLES_H_

#include <string>

#include "objrpc/records.h"

namespace zv::objrpc::testing {

WireInstanceInfo SampleInfo();
WireInstanceState SampleState();
WireInstanceDiff SampleDiff();
WireResourceConfig SampleConfig();
WireProviderSchema SampleSchema();

// The bytes of tests/objrpc/testdata/<file>; fails the test when missing.
std::string ReadVector(const std::string& file);
// tests/objrpc (where gen/ and testdata/ live).
std::string ObjRpcTestDir();

// The path of the vector generator built from gen/ with the Go toolchain,
// built once per process; empty when there is no Go toolchain or it cannot
// build here.
const std::string& GoGenerator();

}  // namespace zv::objrpc::testing

#endif  // ZV_TESTS_OBJRPC_SAMPLES_H_
