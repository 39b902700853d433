/*
 * Checks how JSON text becomes FlatValue trees through ParseJson, and results, series and rows
 * through DecodeQueryResponse. Failures show in two places: malformed text or a listed key of the
 * wrong kind gives a Result that is not ok, while an error reported by the server sits inside a
 * response that decoded well. The number rules set out in the parser tests are expected again in
 * the decoded cells. The last test adds a RowSelection and renders the rows as text, which shows
 * which cells were built. Each test makes its own input, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "influxdb/answer_json.h"
#include "influxdb/query_response.h"

namespace zv::influxdb {
namespace {

// An integer that fits 64 bits is an integer, every other number a float.
TEST(ParseJsonTest, NumbersBecomeIntegersOrFloats) {
  struct Case {
    const char* number;
    FlatValue want;
  };
  // The edges of the signed 64-bit range decide the kind: 9223372036854775807 is still an integer,
  // while 18446744073709551615 becomes a float although it would fit an unsigned type. A fraction
  // or an exponent makes a float even of a whole value, as with 1.0. The integer -0 is plain zero,
  // but the float -0.0 keeps its sign.
  const Case cases[] = {
      {"1", FlatValue::Int(1)},
      {"1.0", FlatValue::Float(1.0)},
      {"-0", FlatValue::Int(0)},
      {"-0.0", FlatValue::Float(-0.0)},
      {"0.1", FlatValue::Float(0.1)},
      {"1E-7", FlatValue::Float(1e-7)},
      {"2.50", FlatValue::Float(2.5)},
      {"9007199254740993", FlatValue::Int(9007199254740993LL)},  // 2^53 + 1: not a double
      {"9223372036854775807", FlatValue::Int(INT64_MAX)},
      {"-9223372036854775808", FlatValue::Int(INT64_MIN)},
      {"18446744073709551615", FlatValue::Float(18446744073709551615.0)},
      {"18446744073709551616", FlatValue::Float(18446744073709551616.0)},
      {"-9223372036854775809", FlatValue::Float(-9223372036854775809.0)},
      {"123456789012345678901234567890.5", FlatValue::Float(123456789012345678901234567890.5)},
  };
  for (const Case& c : cases) {
    // The same number stands on both sides of a string, as in [1, "7", 1]. Both places must give
    // the same value, and the quoted digit between them must stay a string.
    Result<FlatValue> v = ParseJson(std::string("[") + c.number + ", \"7\", " + c.number + "]");
    ASSERT_TRUE(v.ok()) << c.number << ": " << v.status().message();
    ASSERT_EQ(v->AsList().size(), 3u);
    for (size_t i : {0u, 2u}) {
      EXPECT_EQ(v->AsList()[i], c.want) << c.number;
      // Floating-point comparison takes -0.0 and 0.0 as equal, so the sign is checked separately.
      if (c.want.IsFloat()) {
        EXPECT_EQ(std::signbit(v->AsList()[i].AsFloat()), std::signbit(c.want.AsFloat()));
      }
    }
    EXPECT_EQ(v->AsList()[1].AsString(), "7");
  }
}

TEST(ParseJsonTest, NumbersInsideStringsStayText) {
  // The escaped quote does not end the key, and the digits in the key and in the text "-2 3.5"
  // must not be taken for numbers. The real numbers that follow, -0, 1.50 and 4, must still each
  // get their own value.
  Result<FlatValue> v = ParseJson(R"({"a\"1": "-2 3.5", "b": [-0, {"c": 1.50}], "d": 4})");
  ASSERT_TRUE(v.ok()) << v.status().message();
  const FlatValue::Map& obj = v->AsMap();
  EXPECT_EQ(obj.at("a\"1").AsString(), "-2 3.5");
  EXPECT_EQ(obj.at("b").AsList()[0], FlatValue::Int(0));
  EXPECT_EQ(obj.at("b").AsList()[1].AsMap().at("c"), FlatValue::Float(1.5));
  EXPECT_EQ(obj.at("d"), FlatValue::Int(4));
}

TEST(ParseJsonTest, RefusesWhatIsNotJson) {
  for (const char* body : {"", "   ", "not json", "{\"a\":", "<html></html>", "[1,]"}) {
    Result<FlatValue> v = ParseJson(body);
    EXPECT_FALSE(v.ok()) << body;
  }
  // A number no double holds (the server writes none).
  Result<FlatValue> huge = ParseJson("[1e400]");
  ASSERT_FALSE(huge.ok());
  // The whole message is compared, including the number as it was written in the input.
  EXPECT_EQ(huge.status().message(), "number overflow parsing '1e400'");
  // The limit is inclusive: kMaxJsonDepth nested lists parse, and one more is refused. Both inputs
  // close all their brackets, so depth is the only difference between them.
  std::string deep(kMaxJsonDepth + 1, '[');
  Result<FlatValue> too_deep = ParseJson(deep + std::string(kMaxJsonDepth + 1, ']'));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.status().message().find("nested deeper"), std::string::npos);
  std::string fits(kMaxJsonDepth, '[');
  EXPECT_TRUE(ParseJson(fits + std::string(kMaxJsonDepth, ']')).ok());
}

TEST(DecodeQueryResponseTest, DecodesEveryListedKeyAndKeepsCellKinds) {
  // The one row holds a cell of each kind under seven columns. The second statement has only an
  // error, and the unlisted key "unknown" must be passed over without harm.
  Result<QueryResponse> r = DecodeQueryResponse(R"({
    "results": [
      {"statement_id": 0, "series": [{
         "name": "cpu", "tags": {"host": "a"}, "columns": ["time", "v", "ok", "s", "n", "l", "o"],
         "values": [["2020-01-01T00:00:00Z", 1.0, true, "x", null, [1, "y"], {"k": 2}]],
         "partial": true}],
       "messages": [{"level": "warning", "text": "deprecated"}]},
      {"statement_id": 1, "error": "database not found: x"}
    ],
    "unknown": {"ignored": [1, 2]}
  })");
  ASSERT_TRUE(r.ok()) << r.status().message();
  // An error of a single statement is not a top-level error. It stays with its own result, and
  // HasAnyError finds it there.
  EXPECT_TRUE(r->TopLevelError().ok());
  ASSERT_EQ(r->results.size(), 2u);
  const StatementResult& first = r->results[0];
  ASSERT_EQ(first.series.size(), 1u);
  const SeriesRow& row = first.series[0];
  EXPECT_EQ(row.name, "cpu");
  EXPECT_EQ(row.tags, (std::map<std::string, std::string>{{"host", "a"}}));
  EXPECT_EQ(row.columns.size(), 7u);
  EXPECT_TRUE(row.partial);
  ASSERT_EQ(row.values.size(), 1u);
  const std::vector<FlatValue>& cells = row.values[0];
  // The size is asserted first because the lines below index up to cells[6].
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[0].AsString(), "2020-01-01T00:00:00Z");
  EXPECT_EQ(cells[1], FlatValue::Float(1.0));
  EXPECT_TRUE(cells[2].AsBool());
  EXPECT_EQ(cells[3].AsString(), "x");
  // A null cell becomes an absent value but keeps its place, so the cells after it still line up
  // with their columns.
  EXPECT_TRUE(cells[4].IsAbsent());
  EXPECT_EQ(cells[5], FlatValue::MakeList({FlatValue::Int(1), FlatValue::String("y")}));
  EXPECT_EQ(cells[6], FlatValue::MakeMap({{"k", FlatValue::Int(2)}}));
  ASSERT_EQ(first.messages.size(), 1u);
  EXPECT_EQ(first.messages[0].level, "warning");
  EXPECT_EQ(first.messages[0].text, "deprecated");
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(r->results[1].error, "database not found: x");
  EXPECT_TRUE(r->HasAnyError());
}

TEST(DecodeQueryResponseTest, TopLevelErrorAndNullsAndEmptyObjects) {
  Result<QueryResponse> r = DecodeQueryResponse(R"({"error": "authorization failed"})");
  // Decoding succeeds here, since the text is well formed; the refusal by the server is carried in
  // the response.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->TopLevelError().message(), "authorization failed");

  Result<QueryResponse> nulls =
      DecodeQueryResponse(R"({"results": [{"series": null, "error": null}], "error": null})");
  ASSERT_TRUE(nulls.ok()) << nulls.status().message();
  // A listed key set to null counts as not given: the one result remains, with no series and no
  // error.
  EXPECT_FALSE(nulls->HasAnyError());
  EXPECT_EQ(nulls->results.size(), 1u);

  // The line break after the object is accepted, and an answer without "results" gives an empty
  // list.
  Result<QueryResponse> empty = DecodeQueryResponse("{}\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->results.empty());
}

TEST(DecodeQueryResponseTest, RefusesListedKeysOfTheWrongKind) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Each body has one value of the wrong kind, and the message must give its path from the root
  // with indexes counted from zero. The text in the second result is thus
  // results[1].messages[0].text.
  for (const Case& c : {
           Case{"[]", "the answer is a list, not an object"},
           Case{R"({"results": 5})", "results is a number, not a list"},
           Case{R"({"error": 5})", "error is a number, not a string"},
           Case{R"({"results": [{"series": [{"name": 1}]}]})",
                "results[0].series[0].name is a number, not a string"},
           Case{R"({"results": [{"series": [{"tags": {"a": 1}}]}]})",
                "results[0].series[0].tags.a is a number, not a string"},
           Case{R"({"results": [{"series": [{"values": [1]}]}]})",
                "results[0].series[0].values[0] is a number, not a list"},
           Case{R"({"results": [{"series": [{"partial": "yes"}]}]})",
                "results[0].series[0].partial is a string, not a boolean"},
           Case{R"({"results": [{}, {"messages": [{"text": []}]}]})",
                "results[1].messages[0].text is a list, not a string"},
       }) {
    Result<QueryResponse> r = DecodeQueryResponse(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    // Only a part of the message is matched, so the decoder may put other words around it.
    EXPECT_NE(r.status().message().find(c.message), std::string::npos)
        << c.body << ": " << r.status().message();
  }
}

}  // namespace
}  // namespace zv::influxdb

namespace zv::influxdb {
namespace {

// The rows of every series of the first result, one text per row: its
// cells, numbers as DebugString writes them, joined by "|".
std::vector<std::string> RenderedRows(const QueryResponse& r) {
  std::vector<std::string> out;
  // Throws when the response has no result, so callers must pass a body with at least one.
  for (const SeriesRow& series : r.results.at(0).series) {
    for (const auto& row : series.values) {
      std::string text = series.name + ":";
      for (const FlatValue& cell : row) {
        // Cells that are neither text, number nor bool show only their kind. The row
        // ["b",4.50,{"k":[5]}] of db1 becomes "db1:|b|4.5|object", and a row cut to its first cell
        // becomes "db1:|a".
        text += "|" + (cell.IsString()                   ? cell.AsString()
                       : cell.IsInt() || cell.IsFloat() ? DebugString(cell)
                       : cell.IsBool() ? std::string(cell.AsBool() ? "true" : "false")
                                       : std::string(KindName(cell)));
      }
      out.push_back(text);
    }
  }
  return out;
}

// A selection builds the selected row in full and only the first cell of
// other rows whose first cell is text; rows keep their places, and every
// number keeps its kind and value whatever was left out before it.
TEST(DecodeQueryResponseTest, RowSelectionBuildsOnlyWhatTheReadNeeds) {
  const std::string body =
      R"({"results":[{"series":[)"
      R"({"name":"db1","values":[["a",1,[2,[3]]],["b",4.50,{"k":[5]}],[null,6],[7,"x"]]},)"
      R"({"name":"db2","values":[["b",8],["c",9]]}],"error":null}]})";
  struct Case {
    const char* what;
    std::optional<RowSelection> selection;
    std::vector<std::string> want;
  };
  // With "b" selected, row "a" keeps only its first cell, while the rows starting with null and 7
  // stay whole because those cells are not text. Stopping at the match drops the rest of db1 and
  // all of db2. When nothing matches, stopping changes nothing and every row is still listed. The
  // 4.5 in row "b" shows that the numbers 1, 2 and 3 left out before it did not shift later ones.
  const Case cases[] = {
      {"everything",
       std::nullopt,
       {"db1:|a|1|list", "db1:|b|4.5|object", "db1:|null|6", "db1:|7|x", "db2:|b|8",
        "db2:|c|9"}},
      {"rows named b",
       RowSelection{.first_cell = "b"},
       {"db1:|a", "db1:|b|4.5|object", "db1:|null|6", "db1:|7|x", "db2:|b|8", "db2:|c"}},
      {"stop at the first b",
       RowSelection{.first_cell = "b", .stop_at_match = true},
       {"db1:|a", "db1:|b|4.5|object"}},
      {"no row named z",
       RowSelection{.first_cell = "z", .stop_at_match = true},
       {"db1:|a", "db1:|b", "db1:|null|6", "db1:|7|x", "db2:|b", "db2:|c"}},
  };
  for (const Case& c : cases) {
    // A null pointer means that no selection applies and every row is built.
    Result<QueryResponse> r = DecodeQueryResponse(body, c.selection ? &*c.selection : nullptr);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.status().message();
    EXPECT_EQ(RenderedRows(*r), c.want) << c.what;
  }
  // Nesting inside a row that is not built is bounded as everywhere else.
  const std::string deep = R"({"results":[{"series":[{"values":[["a",)" +
                           std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') +
                           "]]}]}]}";
  const RowSelection z{.first_cell = "z"};
  EXPECT_FALSE(DecodeQueryResponse(deep, &z).ok());
  // Broken JSON before the selected row is still refused.
  const RowSelection b{.first_cell = "b", .stop_at_match = true};
  // The stray comma is in row "a", ahead of the match, so stopping early cannot skip over it.
  EXPECT_FALSE(DecodeQueryResponse(R"({"results":[{"series":[{"values":[["a",],["b"]]}]}]})", &b)
                   .ok());
}

}  // namespace
}  // namespace zv::influxdb
