// Helpers shared by the InfluxDB client tests.
#ifndef ZV_TESTS_INFLUXDB_TEST_CLIENT_H_
#define ZV_TESTS_INFLUXDB_TEST_CLIENT_H_

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "influxdb/influx_client.h"

namespace zv::influxdb {

// A client for `url` with the given credentials and user agent; a URL that
// does not parse fails the calling test.
inline std::unique_ptr<InfluxClient> MakeClient(const std::string& url,
                                                std::string username = "",
                                                std::string password = "",
                                                std::string agent = "") {
  Result<Url> parsed = ParseUrl(url);
  EXPECT_TRUE(parsed.ok()) << url << ": " << parsed.status().message();
  InfluxClientOptions options;
  options.base_url = parsed.ok() ? *parsed : Url{};
  options.username = std::move(username);
  options.password = std::move(password);
  options.user_agent = std::move(agent);
  return std::make_unique<InfluxClient>(std::move(options));
}

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zv::influxdb

#endif  // ZV_TESTS_INFLUXDB_TEST_CLIENT_H_
