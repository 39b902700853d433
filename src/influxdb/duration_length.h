// The length of a retention-policy duration, whichever way it is written.
//
// Configuration writes InfluxQL duration literals (1d, 24h, 1d12h, INF);
// the server reports durations in its own form (24h0m0s, 0s for an
// infinite one). Two texts name the same duration when their lengths are
// equal, so that a read keeps the text the configuration wrote and a
// rewritten text of the same length plans no change.
#ifndef ZV_INFLUXDB_DURATION_LENGTH_H_
#define ZV_INFLUXDB_DURATION_LENGTH_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "helper/schema/schema.h"

namespace zv::influxdb {

// The length in nanoseconds of `text`: a sequence of numbers, each followed
// by a unit (ns, u, us, µs, ms, s, m, h, d, w), where a number may carry a
// decimal fraction as the server writes one (1.5s); INF, in any case, and
// the server's 0s are 0 (the server's infinite duration). Nothing for
// anything else, the empty text and lengths beyond 64 bits included.
std::optional<int64_t> DurationLength(std::string_view text);

// Whether `a` and `b` are the same text, or both durations of one length.
bool SameDuration(std::string_view a, std::string_view b);

// A diff suppression for duration attributes: a change from one text to
// another of the same length is no change.
schema::SchemaDiffSuppressFunc SuppressSameDuration();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_DURATION_LENGTH_H_
