// The decoded answer of the InfluxDB query endpoint.
//
// The body is one JSON object; every key is optional and keys not listed
// here are ignored. Cells of a series are the flat values of their JSON
// (see answer_json.h): null cells absent, integers and floats apart.
#ifndef ZV_INFLUXDB_QUERY_RESPONSE_H_
#define ZV_INFLUXDB_QUERY_RESPONSE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/flat_value.h"
#include "influxdb/answer_json.h"

namespace zv::influxdb {

struct SeriesRow {
  std::string name;
  std::map<std::string, std::string> tags;
  std::vector<std::string> columns;
  std::vector<std::vector<FlatValue>> values;  // rows of cells
  bool partial = false;
};

struct ServerMessage {
  std::string level;
  std::string text;
};

// The outcome of one statement. An empty `error` means the statement
// succeeded.
struct StatementResult {
  std::vector<SeriesRow> series;
  std::vector<ServerMessage> messages;
  std::string error;
};

struct QueryResponse {
  std::vector<StatementResult> results;  // one per statement, in order
  std::string error;  // the request as a whole failed when not empty

  // The top-level error as a failed Status whose message is exactly the
  // server's text; success when there is none.
  Status TopLevelError() const;
  // Whether the top-level error or any statement's error is set.
  bool HasAnyError() const;
};

// Decodes an answer body. Fails when the body is not JSON or a listed key
// holds a value of the wrong kind (null counts as absent). With `rows`, the
// rows of the series are built only as far as that selection needs (see
// RowSelection).
Result<QueryResponse> DecodeQueryResponse(std::string_view body,
                                          const RowSelection* rows = nullptr);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_QUERY_RESPONSE_H_
