// What the resource hooks share: the client from the provider's meta value,
// statements that must take effect, the shape checks of listing answers,
// and readers of the loosely typed values the accessor hands out.
#ifndef ZV_INFLUXDB_HOOK_SUPPORT_H_
#define ZV_INFLUXDB_HOOK_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "helper/schema/field_value.h"
#include "helper/schema/resource.h"
#include "influxdb/influx_client.h"
#include "influxdb/query_response.h"

namespace zv::influxdb {

// The InfluxClient that configure stored as the provider's meta value.
// Fails when the provider has not been configured.
Result<const InfluxClient*> ClientFromMeta(const schema::Meta& meta);

// Runs a statement whose whole purpose is to make a change (CREATE DATABASE,
// CREATE USER, ...). Fails as Exec does, and also when the server reports
// the statement itself as failed, with the server's text: otherwise a
// change that was never made would look done.
Status ExecChange(const InfluxClient& client, std::string_view statement);

// Runs a listing statement and returns its first result. Fails as RunQuery
// does, and when the answer holds no result at all. With `rows`, only the
// rows that selection needs are decoded in full.
Result<StatementResult> QueryFirstResult(const InfluxClient& client,
                                         std::string_view statement,
                                         const RowSelection* rows = nullptr);

// The server's error for the statement as a failure; success when none.
Status StatementError(const StatementResult& result);

// The first series of `result`; fails, naming `statement`, when there is
// none.
Result<const SeriesRow*> FirstSeries(const StatementResult& result,
                                     std::string_view statement);

// The rows of the first series of a listing statement's answer. Fails as
// QueryFirstResult does, with the server's text when the statement itself
// failed, and when there is no series.
using Rows = std::vector<std::vector<JsonValue>>;
Result<Rows> ListRows(const InfluxClient& client, std::string_view statement,
                      const RowSelection* rows = nullptr);

// Cell `index` (from 0) of row `row_index` of an answer to `statement`,
// which must be text or a boolean respectively; otherwise a failure that
// names the statement, the row and the cell.
Result<std::string> TextCell(const std::vector<JsonValue>& row, size_t row_index,
                             size_t index, std::string_view statement);
Result<bool> BoolCell(const std::vector<JsonValue>& row, size_t row_index, size_t index,
                      std::string_view statement);
// A number cell holding an integer that fits 32 bits.
Result<int64_t> IntegerCell(const std::vector<JsonValue>& row, size_t row_index,
                            size_t index, std::string_view statement);

// Readers of accessor values: the value when it has the kind asked for,
// the kind's zero value otherwise (an unset attribute reads as absent).
std::string AsText(const schema::FieldValue& v);
int32_t AsInteger(const schema::FieldValue& v);
bool AsBoolean(const schema::FieldValue& v);
// The member `name` of a map value (an element of a list or set of
// objects); absent when there is none.
schema::FieldValue Member(const schema::FieldValue& object, const std::string& name);
// The elements of a list, or of a set in its list order; empty otherwise.
std::vector<schema::FieldValue> Elements(const schema::FieldValue& v);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_HOOK_SUPPORT_H_
