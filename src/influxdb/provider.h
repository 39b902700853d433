// The InfluxDB provider: its connection settings, its three resource types
// and the configure hook that connects to the server.
//
// The settings are "url", "username", "password", "skip_ssl_verify",
// "timeout", "retries", "ca_certificate", "client_certificate" and
// "client_key" (the last three PEM texts; the key sensitive), each
// defaulting to the environment variable of its name in upper case behind
// "INFLUXDB_" (INFLUXDB_URL, ..., INFLUXDB_TIMEOUT, INFLUXDB_RETRIES,
// INFLUXDB_CLIENT_KEY). The configured provider's meta value is the
// InfluxClient every resource hook speaks through.
#ifndef ZV_INFLUXDB_PROVIDER_H_
#define ZV_INFLUXDB_PROVIDER_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/flat_value.h"
#include "base/status.h"
#include "helper/schema/provider.h"
#include "helper/schema/resource_data.h"
#include "influxdb/influx_client.h"

namespace zv::influxdb {

// Where the server is expected when neither configuration nor environment
// name one.
inline constexpr std::string_view kDefaultUrl = "http://localhost:8086/";

// The longest one request may take unless "timeout" says otherwise, and how
// often a request that certainly did not run is tried again.
inline constexpr std::string_view kDefaultTimeout = "5m";
inline constexpr int kDefaultRetries = 3;
inline constexpr int kMaxRetries = 10;

// "timeout": a positive duration text ("30s", "5m", "1h30m").
Result<std::chrono::milliseconds> ParseRequestTimeout(std::string_view text);
// "retries": a whole number from 0 to kMaxRetries (text from the
// environment included).
Result<int> ParseRetries(const FlatValue& value);

// What the program that serves the provider sets for it, beyond the settings
// a host configures.
struct ProviderOptions {
  // The pause before the first retry of a request (doubled before each
  // next one, up to 2 s).
  std::chrono::milliseconds retry_pause = InfluxClientOptions{}.retry_pause;
};

// Builds a new provider record on each call.
std::shared_ptr<schema::Provider> Provider(ProviderOptions options = {});

// The state form of a secret: the SHA-256 digest of its UTF-8 bytes as 64
// lower-case hexadecimal digits, so the secret itself never reaches stored
// state while a changed secret still shows as a change. A value that is not
// a string is hashed in its debug rendering.
std::string HashSum(const FlatValue& value);
std::string HashSumText(std::string_view text);

// The configure hook: parses "url" ("invalid InfluxDB URL: %s"), "timeout"
// and "retries", checks the PEM texts ("invalid TLS settings: %s", never
// quoting them), builds the client with the credentials, the verification
// switch, the TLS material and the limits, and pings the server ("error
// pinging server: %s"; any HTTP answer counts as reachable), within the
// call's cancellation.
// The result is the client as the provider's meta value.
Result<schema::Meta> Configure(schema::ResourceData* d, const ProviderOptions& options = {});

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_PROVIDER_H_
