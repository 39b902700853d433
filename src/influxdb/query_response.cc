/*
 * Decodes the body of a query answer into a QueryResponse by walking the parsed document from the
 * top: results, then each result's series and messages. Find lets an absent key and a null pass as
 * the same case, ForEach hands list elements to a decoder together with their place, and the first
 * value of a wrong kind ends the whole decoding with a message naming that place. Errors the
 * server reports are decoded as data and do not fail the decoding. The walk consumes the document,
 * since rows are moved out of it.
 */
#include "influxdb/query_response.h"

#include <functional>

namespace zv::influxdb {
namespace {

// Decoding walks the parsed document, moving rows out of it rather than
// copying them, with `where` naming the current place ("results[0].series[1]")
// for messages about values of the wrong kind.
std::string WithArticle(std::string_view noun) {
  // Only the first letter decides: "object" becomes "an object", "list" becomes "a list", and an
  // empty noun gets "a ".
  bool vowel = !noun.empty() && std::string_view("aeiou").find(noun[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

constexpr const char* kDecodeFailure = "cannot decode the server's answer";

// Names the place and the two kinds but does not quote the value. A wrong value at
// "results[0].error" gives a message that ends in "not a string".
Status WrongKind(const std::string& where, const FlatValue& v, const char* wanted) {
  return Status::Error(std::string(kDecodeFailure) + ": " + where + " is " +
                       WithArticle(KindName(v)) + ", not " + WithArticle(wanted));
}

// An empty `where` stands for the document itself, so a top-level key reads "results" and not
// ".results".
std::string Member(const std::string& where, const char* key) {
  return where.empty() ? key : where + "." + key;
}

// The member `key` of `obj`, or null when absent or null.
FlatValue* Find(FlatValue::Map& obj, const char* key) {
  // The pointer leads into `obj` itself, which lets callers move data out through it; it holds as
  // long as that member stays in the map.
  auto it = obj.find(key);
  return it == obj.end() || it->second.IsAbsent() ? nullptr : &it->second;
}

// Leaves `*out` untouched when the key is absent or null, so the field keeps its empty default.
// That is how a statement without "error" comes to read as successful.
Status ReadString(FlatValue::Map& obj, const char* key, const std::string& where,
                  std::string* out) {
  FlatValue* v = Find(obj, key);
  if (v == nullptr) return Status::Ok();
  if (!v->IsString()) return WrongKind(Member(where, key), *v, "string");
  *out = v->AsString();
  return Status::Ok();
}

// The place of one list element, spelled out only when a message needs it:
// answers can hold many thousands of rows.
struct ElementPlace {
  // Refers to the text ForEach holds, so an ElementPlace must not be kept beyond the callback it
  // was passed to.
  const std::string& list;
  size_t index;
  std::string Text() const { return list + "[" + std::to_string(index) + "]"; }
};

// Applies `each` to every element of the list member `key`, with the
// element's place.
Status ForEach(FlatValue::Map& obj, const char* key, const std::string& where,
               const std::function<Status(FlatValue&, const ElementPlace&)>& each) {
  // A missing list counts as an empty one. Null elements are still passed to `each`, which has to
  // handle them, and the first failure stops the loop with the earlier elements already applied.
  FlatValue* v = Find(obj, key);
  if (v == nullptr) return Status::Ok();
  std::string place = Member(where, key);
  if (!v->IsList()) return WrongKind(place, *v, "list");
  FlatValue::List& list = v->MutableList();
  for (size_t i = 0; i < list.size(); ++i) {
    ZV_RETURN_IF_ERROR(each(list[i], ElementPlace{place, i}));
  }
  return Status::Ok();
}

Result<FlatValue::Map*> AsObject(FlatValue& v, const std::string& where) {
  // A null is refused here like any other wrong kind, so callers test for it beforehand where null
  // is allowed.
  if (!v.IsMap()) return WrongKind(where, v, "object");
  return &v.MutableMap();
}

// Fills `row` in place. After a failure it may be half filled, which does no harm because
// DecodeQueryResponse then returns the error and drops the response.
Status DecodeSeries(FlatValue& v, const std::string& where, SeriesRow* row) {
  ZV_ASSIGN_OR_RETURN(FlatValue::Map* obj, AsObject(v, where));
  ZV_RETURN_IF_ERROR(ReadString(*obj, "name", where, &row->name));
  if (FlatValue* tags = Find(*obj, "tags")) {
    std::string place = Member(where, "tags");
    ZV_ASSIGN_OR_RETURN(FlatValue::Map* members, AsObject(*tags, place));
    for (const auto& [name, value] : *members) {
      // A null tag is left out of the map, so it differs from a tag whose value is the empty
      // string.
      if (value.IsAbsent()) continue;
      if (!value.IsString()) return WrongKind(place + "." + name, value, "string");
      row->tags[name] = value.AsString();
    }
  }
  ZV_RETURN_IF_ERROR(ForEach(*obj, "columns", where, [&](FlatValue& c,
                                                           const ElementPlace& at) {
    // A null column name is kept as an empty one so that later names still line up with their
    // cells: in ["time", null, "value"], "value" stays at index 2.
    if (c.IsAbsent()) {
      row->columns.emplace_back();
      return Status::Ok();
    }
    if (!c.IsString()) return WrongKind(at.Text(), c, "string");
    row->columns.push_back(c.AsString());
    return Status::Ok();
  }));
  ZV_RETURN_IF_ERROR(ForEach(*obj, "values", where, [&](FlatValue& r, const ElementPlace& at) {
    // A null row becomes an empty row and keeps its place. Row lengths are not compared with the
    // columns, so readers must check the size before they index a cell.
    if (r.IsAbsent()) {
      row->values.emplace_back();
      return Status::Ok();
    }
    if (!r.IsList()) return WrongKind(at.Text(), r, "list");
    // Takes over the row's storage without copying its cells; the document's own row must not be
    // read after this.
    row->values.push_back(std::move(r.MutableList()));
    return Status::Ok();
  }));
  if (FlatValue* partial = Find(*obj, "partial")) {
    if (!partial->IsBool()) return WrongKind(Member(where, "partial"), *partial, "boolean");
    row->partial = partial->AsBool();
  }
  return Status::Ok();
}

Status DecodeMessage(FlatValue& v, const std::string& where, ServerMessage* message) {
  ZV_ASSIGN_OR_RETURN(FlatValue::Map* obj, AsObject(v, where));
  ZV_RETURN_IF_ERROR(ReadString(*obj, "level", where, &message->level));
  return ReadString(*obj, "text", where, &message->text);
}

Status DecodeResult(FlatValue& v, const std::string& where, StatementResult* result) {
  ZV_ASSIGN_OR_RETURN(FlatValue::Map* obj, AsObject(v, where));
  ZV_RETURN_IF_ERROR(ForEach(*obj, "series", where, [&](FlatValue& s, const ElementPlace& at) {
    // The entry is added before decoding, so a null element leaves a default one in its place. The
    // pointer to back() stays valid because nothing is appended to this vector while the element
    // is decoded.
    result->series.emplace_back();
    return s.IsAbsent() ? Status::Ok() : DecodeSeries(s, at.Text(), &result->series.back());
  }));
  ZV_RETURN_IF_ERROR(ForEach(*obj, "messages", where, [&](FlatValue& m,
                                                            const ElementPlace& at) {
    result->messages.emplace_back();
    return m.IsAbsent() ? Status::Ok() : DecodeMessage(m, at.Text(), &result->messages.back());
  }));
  // One result can carry both series and an error, so callers must look at `error` even when rows
  // are present.
  return ReadString(*obj, "error", where, &result->error);
}

}  // namespace

// Does not look at the errors of single statements; HasAnyError covers those too.
Status QueryResponse::TopLevelError() const {
  return error.empty() ? Status::Ok() : Status::Error(error);
}

bool QueryResponse::HasAnyError() const {
  if (!error.empty()) return true;
  for (const StatementResult& r : results) {
    if (!r.error.empty()) return true;
  }
  return false;
}

// Success means only that the body could be decoded. A refusal by the server arrives inside the
// response, and the caller has to ask for it.
Result<QueryResponse> DecodeQueryResponse(std::string_view body, const RowSelection* rows) {
  Result<FlatValue> parsed = ParseJson(body, rows);
  if (!parsed.ok()) return parsed.status().Annotate(kDecodeFailure);
  FlatValue& document = *parsed;
  QueryResponse response;
  // A body of just null gives a response with no results and no error, so callers cannot count on
  // results[0].
  if (document.IsAbsent()) return response;
  ZV_ASSIGN_OR_RETURN(FlatValue::Map* obj, AsObject(document, "the answer"));
  ZV_RETURN_IF_ERROR(ForEach(*obj, "results", "", [&](FlatValue& r, const ElementPlace& at) {
    // Null elements get an entry too, which keeps results[i] paired with statement i.
    response.results.emplace_back();
    return r.IsAbsent() ? Status::Ok() : DecodeResult(r, at.Text(), &response.results.back());
  }));
  ZV_RETURN_IF_ERROR(ReadString(*obj, "error", "", &response.error));
  return response;
}

}  // namespace zv::influxdb
