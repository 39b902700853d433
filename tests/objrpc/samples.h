// The sample records of the gob vectors in testdata/, built the same way
// as gen/main.go builds them in Go, and helpers to read the vectors.
#ifndef ZV_TESTS_OBJRPC_SAMPLES_H_
#define ZV_TESTS_OBJRPC_SAMPLES_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objrpc/gob_record.h"
#include "objrpc/records.h"
#include "plugin/legacy/legacy_calls.h"

namespace zv::objrpc::testing {

zorvane::InstanceInfo SampleInfo();
zorvane::InstanceState SampleState();
// Go's sample diff and configuration hold free-form values of Go types the
// flat records do not keep apart (an int beside int64s, a typed list and
// map); these read as the same values, and go out under the usual names.
zorvane::InstanceDiff SampleDiff();
zorvane::ResourceConfig SampleConfig();
zorvane::ProviderSchema SampleSchema();

template <typename T>
std::shared_ptr<T> Shared(T value) {
  return std::make_shared<T>(std::move(value));
}

// Whether `a` and `b` carry the same fields on the wire (the shared
// records compare by address, the flat ones have no equality of their own).
template <typename T>
::testing::AssertionResult SameOnWire(const T& a, const T& b) {
  if (ToGob(a) == ToGob(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the records differ on the wire";
}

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
