// InfluxdFixture: a throwaway InfluxDB 1.x server for tests.
//
// The server itself lives with the host tool (zvhost/influxd_server.h),
// which the demonstration and the benchmarks share; tests keep this name
// for it. See that header for the contract: loopback ports, a fresh
// directory, optional authentication with a generated administrator, and
// everything removed on destruction.
#ifndef ZV_TESTS_SUPPORT_INFLUXD_FIXTURE_H_
#define ZV_TESTS_SUPPORT_INFLUXD_FIXTURE_H_

#include "zvhost/influxd_server.h"

namespace zv::testing {

using InfluxdOptions = zvhost::InfluxdOptions;
using InfluxdFixture = zvhost::InfluxdServer;

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_INFLUXD_FIXTURE_H_
