// Statements to the server: running one through an InfluxClient (Exec,
// RunQuery) and quoting the names placed into one (QuoteIdentifier).
#ifndef ZV_INFLUXDB_STATEMENTS_H_
#define ZV_INFLUXDB_STATEMENTS_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "influxdb/influx_client.h"
#include "influxdb/query_response.h"

namespace zv::influxdb {

// Runs a statement that returns no result set. Fails with the query's
// failure (transport, decoding, status code) or with the server's top-level
// error text, exactly as sent. Errors of individual statements inside the
// answer are not examined. `cancel` (may be null) ends the request early.
Status Exec(const InfluxClient& client, std::string_view statement,
            const Cancellation* cancel = nullptr);

// Runs a statement whose answer the caller reads, failing as Exec does.
// Statement-level errors stay in the returned response for the caller.
// With `rows`, only the rows that selection needs are decoded in full.
Result<QueryResponse> RunQuery(const InfluxClient& client, std::string_view statement,
                               const Cancellation* cancel = nullptr,
                               const RowSelection* rows = nullptr);

// Writes `name` as an InfluxQL double-quoted identifier that the server
// reads back as exactly `name`: a double quote as \", a backslash as \\,
// a line feed as \n. Other control characters and characters that do not
// print are written as escapes (\t, \x01, \u00a0, ...) and bytes that are not
// UTF-8 as \x and their hex value; the server refuses those escapes rather
// than store a name other than the one configured.
std::string QuoteIdentifier(std::string_view name);

// Whether QuoteIdentifier writes code point `c` in a form the server reads
// back: the characters that print (letters, marks, numbers, punctuation,
// symbols and the ASCII space). CheckName (influxql.h) refuses names with
// any other character.
bool IsPrintable(int c);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_STATEMENTS_H_
