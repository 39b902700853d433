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

#include "base/flat_value.h"
#include "base/status.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"
#include "influxdb/influx_client.h"
#include "influxdb/query_response.h"

namespace zv::influxdb {

// The InfluxClient that configure stored as the provider's meta value.
// Fails when the provider has not been configured.
Result<const InfluxClient*> ClientFromMeta(const schema::Meta& meta);

// The server as one hook call speaks to it: the provider's client and the
// call's cancellation, which ends the request in flight and fails every
// later one without sending it. Built from a bare client (a caller outside
// any call), nothing cancels it.
struct HookClient {
  // Implicit, so that the helpers below take a bare client as well.
  HookClient(const InfluxClient& client, const Cancellation* cancel = nullptr)
      : client(&client), cancel(cancel) {}
  const InfluxClient* client;
  const Cancellation* cancel;
};

// ClientFromMeta with the cancellation of the call `d` serves.
Result<HookClient> ClientForCall(const schema::Meta& meta, const schema::ResourceData& d);

// Exec (statements.h) through the call's client.
Status Exec(const HookClient& client, std::string_view statement);

// Runs a statement whose whole purpose is to make a change (CREATE DATABASE,
// CREATE USER, ...). Fails as Exec does, and also when the server reports
// the statement itself as failed, with the server's text: otherwise a
// change that was never made would look done.
Status ExecChange(const HookClient& client, std::string_view statement);

// The same for a statement from a builder: its refusal, when it refused,
// and nothing is sent. ExecBuilt runs it as Exec (statements.h) does.
Status ExecChangeBuilt(const HookClient& client, const Result<std::string>& statement);
Status ExecBuilt(const HookClient& client, const Result<std::string>& statement);

// `text` with every form in which `secret` was sent to the server replaced
// by "<redacted>": as written, escaped inside a string literal
// (QuoteStringLiteral) and form-encoded in the request's query string, the
// longest form first. For the server's answers to statements that carry a
// password: the server may echo any part of the request. An empty secret
// changes nothing.
std::string RedactSecret(std::string_view text, std::string_view secret);
// The failure `status` with its message redacted so; success stays success.
Status RedactSecret(const Status& status, std::string_view secret);

// Runs a listing statement and returns its first result. Fails as RunQuery
// does, and when the answer holds no result at all. With `rows`, only the
// rows that selection needs are decoded in full.
Result<StatementResult> QueryFirstResult(const HookClient& client, std::string_view statement,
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
using Rows = std::vector<std::vector<FlatValue>>;
Result<Rows> ListRows(const HookClient& client, std::string_view statement,
                      const RowSelection* rows = nullptr);

// Cell `index` (from 0) of row `row_index` of an answer to `statement`,
// which must be text or a boolean respectively; otherwise a failure that
// names the statement, the row and the cell.
Result<std::string> TextCell(const std::vector<FlatValue>& row, size_t row_index,
                             size_t index, std::string_view statement);
Result<bool> BoolCell(const std::vector<FlatValue>& row, size_t row_index, size_t index,
                      std::string_view statement);
// A number cell holding an integer that fits 32 bits, and a cell that must
// be a list of texts.
Result<int64_t> IntegerCell(const std::vector<FlatValue>& row, size_t row_index,
                            size_t index, std::string_view statement);
Result<std::vector<std::string>> TextListCell(const std::vector<FlatValue>& row,
                                              size_t row_index, size_t index,
                                              std::string_view statement);

// Readers of accessor values: the value when it has the kind asked for,
// the kind's zero value otherwise (an unset attribute reads as absent).
std::string AsText(const FlatValue& v);
int64_t AsInteger(const FlatValue& v);
bool AsBoolean(const FlatValue& v);
// The member `name` of a map value (an element of a list or set of
// objects); absent when there is none.
FlatValue Member(const FlatValue& object, const std::string& name);
// The elements of a list, or of a set in its list order; empty otherwise.
std::vector<FlatValue> Elements(const FlatValue& v);
// Elements without the copies: pointers into `v`, which must outlive them.
std::vector<const FlatValue*> ElementRefs(const FlatValue& v);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_HOOK_SUPPORT_H_
