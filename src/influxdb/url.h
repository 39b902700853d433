// Url: a parsed URL reference (RFC 3986) and the form encoding of query
// strings, as the InfluxDB connection needs them.
//
// The provider's configure step parses the configured server address with
// ParseUrl; the client then derives the endpoint addresses from it
// (WithEndpoint). Components are kept as written (percent-encoded), except
// the user information, which is decoded because it feeds authentication.
#ifndef ZV_INFLUXDB_URL_H_
#define ZV_INFLUXDB_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace zv::influxdb {

// The user information of a URL ("user:password@"), percent-decoded.
struct UserInfo {
  std::string username;
  std::string password;
  bool has_password = false;
};

struct Url {
  std::string scheme;  // lower case; empty for a relative reference
  bool has_authority = false;  // the reference had "//" after the scheme
  std::optional<UserInfo> user;
  std::string host;  // as written; an IPv6 address keeps its brackets
  std::string port;  // decimal text; empty when absent
  std::string path;  // as written, possibly empty
  std::optional<std::string> query;  // without the "?"; absent when no "?"
  std::optional<std::string> fragment;  // without the "#"

  // The reference written back out without its user information, so that
  // the text can appear in messages and logs without exposing a password.
  std::string ToStringWithoutUser() const;
};

// Parses `text` as an absolute URL or a relative reference. Fails with the
// parser's reason (for example "Port number was not a decimal number between
// 0 and 65535") and nothing else; callers add their own context.
Result<Url> ParseUrl(std::string_view text);

// Query parameters: each key with its values in the order they appeared.
// Keys iterate in ascending byte order, as the form encoding writes them.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// Decodes a form-encoded query string ("a=1&b=x+y"). Pairs with a malformed
// percent escape and empty pairs are dropped; a pair without "=" has an
// empty value.
QueryParams ParseQueryString(std::string_view raw);

// Form encoding with the keys in ascending order: a space becomes "+", and
// every byte other than letters, digits and "-", "_", ".", "~" becomes "%"
// and two upper-case hexadecimal digits.
std::string EncodeQueryString(const QueryParams& params);
std::string FormEscape(std::string_view text);

// The address of one of the server's endpoints: `base` with `endpoint`
// ("query" or "ping") joined to its path with one "/" between them, so that a
// server behind a path-prefixed proxy ("https://proxy/influx/") is reached
// under that prefix ("/influx/query"), with or without the trailing slash;
// an empty path gives "/query". Its query string is replaced by `query`
// (nullopt keeps the base's); no fragment and no user information.
Url WithEndpoint(const Url& base, std::string_view endpoint,
                 std::optional<std::string> query);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_URL_H_
