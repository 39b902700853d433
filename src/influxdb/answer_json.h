// The JSON parser of the InfluxDB server's answers.
//
// A document becomes a FlatValue: null is absent, an object a map, an array
// a list; an integer that fits 64 bits becomes an integer and every other
// number a float (the server writes a float with an integral value, such as
// 2.0, as "2", which reads as an integer).
#ifndef ZV_INFLUXDB_ANSWER_JSON_H_
#define ZV_INFLUXDB_ANSWER_JSON_H_

#include <string>
#include <string_view>

#include "base/flat_value.h"
#include "base/status.h"

namespace zv::influxdb {

// Readable name of a value's JSON kind for messages ("null", "boolean",
// "number", "string", "list", "object"; "set" cannot come from JSON).
const char* KindName(const FlatValue& value);

// What a read needs of the rows of a listing answer (the lists at
// results[i].series[j].values[k] of the query endpoint's answer): the row
// whose first cell is the text `first_cell`. Any other row whose first
// cell is text keeps only that cell, so that the rows keep their places and
// their first cells can still be checked, but nothing more of them is
// built. With `stop_at_match`, parsing stops after the first such row: the
// document then holds what came before it, the row itself included.
struct RowSelection {
  std::string first_cell;
  bool stop_at_match = false;
};

// Parses one JSON value from `text`; white space may follow it, anything
// else after it is ignored. Nesting deeper than kMaxJsonDepth is refused, so
// that a hostile answer cannot exhaust the stack when the value is later
// copied or destroyed; so is a number beyond the range of a double (the
// server writes none). With `rows`, rows of a listing answer are built only
// as far as that selection needs.
inline constexpr int kMaxJsonDepth = 256;
Result<FlatValue> ParseJson(std::string_view text, const RowSelection* rows = nullptr);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_ANSWER_JSON_H_
