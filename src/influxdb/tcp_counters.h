// TcpBytesReceived: what the kernel counts of a TCP socket's traffic.
//
// Kept apart from the HTTP code because the kernel's struct tcp_info, which
// has the counter, cannot be declared next to the C library's older one.
#ifndef ZV_INFLUXDB_TCP_COUNTERS_H_
#define ZV_INFLUXDB_TCP_COUNTERS_H_

#include <cstdint>

namespace zv::influxdb {

// The bytes received on the TCP socket `fd` so far; 0 when unknown (not a
// TCP socket, or a kernel without the counter). Any thread.
uint64_t TcpBytesReceived(int fd);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_TCP_COUNTERS_H_
