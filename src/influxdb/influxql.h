// InfluxQL text that the provider writes into statements from configured
// values, and the checks every such value passes first.
//
// Names go through QuoteIdentifier (statements.h), passwords through
// QuoteStringLiteral, durations and query fragments as written. The checks
// below are the one rule for each kind of value: validation (the
// ValidateFuncs here), the hooks before their first statement and the
// statement builders all call them, so a value the host sends without
// validating it is refused with the message validation would have given,
// and nothing reaches the server that the server could read as more than
// the one intended statement.
//
// Each check returns success or an error whose text starts with the
// attribute's flat key in double quotes (as validation names it, e.g.
// "retention_policies.0.duration") followed by the rule the value broke.
// All functions are pure and safe to call from any thread.
#ifndef ZV_INFLUXDB_INFLUXQL_H_
#define ZV_INFLUXDB_INFLUXQL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "helper/schema/schema.h"

namespace zv::influxdb {

// `text` as an InfluxQL single-quoted string literal: a backslash and a
// single quote are preceded by a backslash, and a line feed (which the
// server's scanner refuses inside a literal) is written as \n, so that the
// server reads back exactly `text`.
std::string QuoteStringLiteral(std::string_view text);

// Whether `text` is one or more pairs of a decimal integer and a unit (ns,
// u, µ, ms, s, m, h, d, w), as in 1h or 1d12h. With `allow_inf` the word INF,
// in any case, is accepted too.
bool IsDurationLiteral(std::string_view text, bool allow_inf);

// A name of a database, policy, user or continuous query: not empty, valid
// UTF-8, and only characters that print (no control characters U+0000 to
// U+001F or U+007F, and none of the other characters QuoteIdentifier can
// only write as an escape the server refuses, such as U+00A0).
Status CheckName(const std::string& key, std::string_view name);

// A password: not empty, valid UTF-8, and no control character other than
// the line feed (which QuoteStringLiteral writes as \n).
Status CheckPassword(const std::string& key, std::string_view password);

// A duration literal (IsDurationLiteral); INF too with `allow_inf`, and the
// empty text with `allow_empty`.
Status CheckDuration(const std::string& key, std::string_view text, bool allow_inf,
                     bool allow_empty);

// An InfluxQL fragment placed inside a statement (a continuous query's
// query or RESAMPLE clause): valid UTF-8, no control character other than
// tab, line feed and carriage return, and no ";" anywhere. The server splits
// a request at every ";" its own scanner sees; refusing the character
// everywhere, inside quotes too, needs no guess at that scanner.
Status CheckFragment(const std::string& key, std::string_view fragment);

// A replication factor: an integer from 1 to 2147483647.
Status CheckReplication(const std::string& key, int64_t replication);

// Validation functions for schemas, each the check above of a string value
// under the key validation passes.
using TextCheck = std::function<Status(const std::string& key, std::string_view text)>;
schema::SchemaValidateFunc ValidateText(TextCheck check);
schema::SchemaValidateFunc ValidateName();
schema::SchemaValidateFunc ValidatePassword();
schema::SchemaValidateFunc ValidateDuration(bool allow_inf, bool allow_empty);
schema::SchemaValidateFunc ValidateFragment();
schema::SchemaValidateFunc ValidateReplication();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_INFLUXQL_H_
