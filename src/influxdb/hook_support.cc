/*
 * Sends InfluxQL statements for the resource hooks and turns the answers into checked values or
 * failures. A hook gets its client from ClientForCall, then makes changes through ExecChange or
 * reads listings through ListRows, whose rows go cell by cell to TextCell and its siblings. Those
 * readers fail on a value of the wrong kind, while AsText and the other accessor readers fall back
 * to an empty or zero value. No state is kept between calls.
 */
#include "influxdb/hook_support.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "helper/schema/set.h"
#include "influxdb/influxql.h"
#include "influxdb/url.h"
#include "influxdb/statements.h"

namespace zv::influxdb {

Result<const InfluxClient*> ClientFromMeta(const schema::Meta& meta) {
  if (meta == nullptr) {
    return Status::Error("the InfluxDB provider is not configured");
  }
  // The cast is unchecked, so the meta value must hold an InfluxClient. The pointer is borrowed
  // from `meta`, not owned by the caller.
  return static_cast<const InfluxClient*>(meta.get());
}

Result<HookClient> ClientForCall(const schema::Meta& meta, const schema::ResourceData& d) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  // HookClient holds bare pointers to the client and the cancellation, so it must not outlive
  // either.
  return HookClient(*client, d.CallCancellation());
}

Status Exec(const HookClient& client, std::string_view statement) {
  // The third argument selects the overload that takes a cancellation, so this does not call
  // itself.
  return Exec(*client.client, statement, client.cancel);
}

Status ExecChange(const HookClient& client, std::string_view statement) {
  Result<QueryResponse> response = RunQuery(*client.client, statement, client.cancel);
  if (!response.ok()) return response.status();
  // A request that succeeds can still carry a failed statement, so each result is checked and the
  // first error is returned. An answer without results passes as success here, unlike in
  // QueryFirstResult.
  for (const StatementResult& result : response->results) {
    if (Status s = StatementError(result); !s.ok()) return s;
  }
  return Status::Ok();
}

Status ExecChangeBuilt(const HookClient& client, const Result<std::string>& statement) {
  if (!statement.ok()) return statement.status();
  return ExecChange(client, *statement);
}

Status ExecBuilt(const HookClient& client, const Result<std::string>& statement) {
  if (!statement.ok()) return statement.status();
  return Exec(client, *statement);
}

std::string RedactSecret(std::string_view text, std::string_view secret) {
  // An empty form would match at every position without moving `i`, and the loop below would never
  // end.
  if (secret.empty()) return std::string(text);
  std::string literal = QuoteStringLiteral(secret);
  // The escaped form is taken without its surrounding quotes, so it also matches where the server
  // echoes the text unquoted.
  std::array<std::string, 3> forms = {std::string(secret),
                                      literal.substr(1, literal.size() - 2),
                                      FormEscape(secret)};
  std::sort(forms.begin(), forms.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // One pass from left to right, so that a mark once written is never
  // searched again.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Near the end of the text substr yields a shorter piece, which cannot equal a longer form, so
    // no bounds check is needed.
    auto match = std::find_if(forms.begin(), forms.end(), [&](const std::string& form) {
      return text.substr(i, form.size()) == form;
    });
    if (match == forms.end()) {
      out.push_back(text[i++]);
    } else {
      out.append("<redacted>");
      i += match->size();
    }
  }
  return out;
}

Status RedactSecret(const Status& status, std::string_view secret) {
  if (status.ok()) return status;
  // The kind is carried over so that callers which branch on it behave the same after redaction.
  return Status::OfKind(status.kind(), RedactSecret(status.message(), secret));
}

namespace {

// The statement is quoted in full, so a caller whose statement carries a secret has to pass the
// failure through RedactSecret.
Status UnexpectedAnswer(std::string_view statement, const std::string& what) {
  return Status::Error("unexpected answer to " + std::string(statement) + ": " + what);
}

std::string CellPlace(size_t row_index, size_t index) {
  // Indexes count from 0 in the code and from 1 in messages: row_index 0 and index 2 read "row 1,
  // cell 3".
  return "row " + std::to_string(row_index + 1) + ", cell " + std::to_string(index + 1);
}

// The cell, when its JSON kind (KindName) is `kind`.
Result<const FlatValue*> Cell(const std::vector<FlatValue>& row, size_t row_index,
                              size_t index, std::string_view kind,
                              std::string_view statement) {
  std::string where = CellPlace(row_index, index);
  // Checked before indexing, so a row shorter than expected becomes a failure instead of a read
  // past its end.
  if (index >= row.size()) return UnexpectedAnswer(statement, where + " is missing");
  const FlatValue& cell = row[index];
  if (KindName(cell) != kind) {
    return UnexpectedAnswer(statement, where + " has kind " + KindName(cell) + ", want " +
                                           std::string(kind));
  }
  // Points into `row`, so it is valid only while the row lives unchanged.
  return &cell;
}

}  // namespace

// A statement error inside the result is left for the caller to check with StatementError. Results
// after the first are dropped.
Result<StatementResult> QueryFirstResult(const HookClient& client, std::string_view statement,
                                         const RowSelection* rows) {
  Result<QueryResponse> response = RunQuery(*client.client, statement, client.cancel, rows);
  if (!response.ok()) return response.status();
  if (response->results.empty()) return UnexpectedAnswer(statement, "no result");
  return std::move(response->results.front());
}

Status StatementError(const StatementResult& result) {
  if (result.error.empty()) return Status::Ok();
  return Status::Error(result.error);
}

// The pointer leads into `result`, which must outlive it. Call StatementError first, or a failed
// statement without series is reported only as "no series".
Result<const SeriesRow*> FirstSeries(const StatementResult& result,
                                     std::string_view statement) {
  if (result.series.empty()) return UnexpectedAnswer(statement, "no series");
  return &result.series.front();
}

Result<Rows> ListRows(const HookClient& client, std::string_view statement,
                      const RowSelection* rows) {
  Result<StatementResult> result = QueryFirstResult(client, statement, rows);
  if (!result.ok()) return result.status();
  // Comes before the series check so that the server's own text wins over "no series". A series
  // that is present but has no rows is no failure and gives an empty list.
  if (Status s = StatementError(*result); !s.ok()) return s;
  if (result->series.empty()) return UnexpectedAnswer(statement, "no series");
  return std::move(result->series.front().values);
}

Result<std::string> TextCell(const std::vector<FlatValue>& row, size_t row_index,
                             size_t index, std::string_view statement) {
  Result<const FlatValue*> cell = Cell(row, row_index, index, "string", statement);
  if (!cell.ok()) return cell.status();
  return (*cell)->AsString();
}

Result<bool> BoolCell(const std::vector<FlatValue>& row, size_t row_index, size_t index,
                      std::string_view statement) {
  Result<const FlatValue*> cell = Cell(row, row_index, index, "boolean", statement);
  if (!cell.ok()) return cell.status();
  return (*cell)->AsBool();
}

Result<int64_t> IntegerCell(const std::vector<FlatValue>& row, size_t row_index,
                            size_t index, std::string_view statement) {
  Result<const FlatValue*> cell = Cell(row, row_index, index, "number", statement);
  if (!cell.ok()) return cell.status();
  const FlatValue& number = **cell;
  // The kind "number" also covers values that are not integers, so IsInt is tested before AsInt is
  // called. 2147483647 passes and 2147483648 is refused.
  if (!number.IsInt() || number.AsInt() < INT32_MIN || number.AsInt() > INT32_MAX) {
    return UnexpectedAnswer(statement, CellPlace(row_index, index) + " is " +
                                           DebugString(number) + ", not a 32-bit integer");
  }
  return number.AsInt();
}

Result<std::vector<std::string>> TextListCell(const std::vector<FlatValue>& row,
                                              size_t row_index, size_t index,
                                              std::string_view statement) {
  Result<const FlatValue*> cell = Cell(row, row_index, index, "list", statement);
  if (!cell.ok()) return cell.status();
  std::vector<std::string> out;
  const FlatValue::List& elements = (*cell)->AsList();
  for (size_t i = 0; i < elements.size(); ++i) {
    // The list is read as if it were a row, so "cell" in a failure is the element's place in the
    // list, not `index`: a bad third element in the first row reads "row 1, cell 3".
    Result<std::string> text = TextCell(elements, row_index, i, statement);
    if (!text.ok()) return text.status();
    out.push_back(*std::move(text));
  }
  return out;
}

// A caller cannot tell an absent value, or one of another kind, from an empty text; AsInteger and
// AsBoolean blur 0 and false in the same way.
std::string AsText(const FlatValue& v) { return v.IsString() ? v.AsString() : ""; }

int64_t AsInteger(const FlatValue& v) { return v.IsInt() ? v.AsInt() : 0; }

bool AsBoolean(const FlatValue& v) { return v.IsBool() && v.AsBool(); }

// Returns a copy, so the result stays usable after `object` is gone. A value that is not a map
// reads as having no members.
FlatValue Member(const FlatValue& object, const std::string& name) {
  if (!object.IsMap()) return FlatValue();
  auto it = object.AsMap().find(name);
  return it == object.AsMap().end() ? FlatValue() : it->second;
}

// Do not pass a temporary and keep the result: the pointers would dangle once the temporary is
// destroyed.
std::vector<const FlatValue*> ElementRefs(const FlatValue& v) {
  std::vector<const FlatValue*> out;
  if (v.IsList()) {
    out.reserve(v.AsList().size());
    for (const FlatValue& e : v.AsList()) out.push_back(&e);
  } else if (v.IsSet() && v.AsSet() != nullptr) {
    const auto& elements = schema::SetOf(v)->Elements();
    out.reserve(elements.size());
    // Only the element is kept; the code it is stored under is dropped.
    for (const auto& [code, e] : elements) out.push_back(&e);
  }
  return out;
}

// Copies each element, so unlike ElementRefs the result does not depend on `v` staying alive.
std::vector<FlatValue> Elements(const FlatValue& v) {
  std::vector<FlatValue> out;
  for (const FlatValue* e : ElementRefs(v)) out.push_back(*e);
  return out;
}

}  // namespace zv::influxdb
