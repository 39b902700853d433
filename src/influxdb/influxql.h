// InfluxQL text that the provider writes into statements from configured
// values: string literals, duration literals and query fragments.
//
// Names go through QuoteIdentifier (utils.h). Everything here exists so that
// a configured value can never end the statement it is placed into and start
// another one: a password is escaped into a string literal, durations must be
// duration literals, and query fragments may not carry a statement separator.
#ifndef ZV_INFLUXDB_INFLUXQL_H_
#define ZV_INFLUXDB_INFLUXQL_H_

#include <string>
#include <string_view>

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

// Why `fragment` cannot be placed into a statement as it stands: it holds a
// statement separator ";" outside quoted strings, quoted identifiers,
// regular expressions and comments, or one of those does not end inside the
// fragment (so it would swallow the text that follows). Empty when fine.
std::string FragmentProblem(std::string_view fragment);

// Validation functions for schemas. The error names the attribute's key.
// A duration literal; INF allowed with `allow_inf`; the empty text allowed
// with `allow_empty`.
schema::SchemaValidateFunc ValidateDuration(bool allow_inf, bool allow_empty);
// An InfluxQL fragment with no statement separator (FragmentProblem).
schema::SchemaValidateFunc ValidateSingleStatementFragment();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_INFLUXQL_H_
