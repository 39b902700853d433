/*
 * Manages InfluxDB continuous queries as a resource: builds the statements that create and drop
 * them, and finds them again in the server's listing. Create sends its statement, sets the
 * identifier and then reads back; read and delete go by the name and database attributes, not by
 * the identifier's text. An emptied identifier is how the hooks report that the query is gone.
 * Import also parses the listed statement to recover the query and RESAMPLE body, which an
 * ordinary read leaves as recorded.
 */
#include "influxdb/continuous_query.h"

#include "base/quote.h"
#include "influxdb/hook_support.h"
#include "influxdb/import.h"
#include "influxdb/influxql.h"
#include "influxdb/statements.h"

namespace zv::influxdb {


Result<std::string> CreateContinuousQueryStatement(std::string_view name,
                                                   std::string_view database,
                                                   std::string_view query,
                                                   std::string_view resample) {
  ZV_RETURN_IF_ERROR(CheckName("name", name));
  ZV_RETURN_IF_ERROR(CheckName("database", database));
  // Unlike the two names, query and resample go into the statement unquoted, so they get the
  // fragment check instead of the name check.
  ZV_RETURN_IF_ERROR(CheckFragment("query", query));
  ZV_RETURN_IF_ERROR(CheckFragment("resample", resample));
  std::string out = "CREATE CONTINUOUS QUERY " + QuoteIdentifier(name) + " ON " +
                    QuoteIdentifier(database) + " ";
  // The clause has to stand between the database and BEGIN, the order in which
  // ParseListedContinuousQuery expects it. An empty body drops the keyword as well.
  if (!resample.empty()) out += "RESAMPLE " + std::string(resample) + " ";
  out += "BEGIN " + std::string(query) + " END";
  return out;
}

Result<std::string> DropContinuousQueryStatement(std::string_view name,
                                                 std::string_view database) {
  ZV_RETURN_IF_ERROR(CheckName("name", name));
  ZV_RETURN_IF_ERROR(CheckName("database", database));
  return "DROP CONTINUOUS QUERY " + QuoteIdentifier(name) + " ON " + QuoteIdentifier(database);
}

Status CreateContinuousQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  // The builder checks every value of the object before anything is sent.
  ZV_ASSIGN_OR_RETURN(std::string statement,
                      CreateContinuousQueryStatement(name, AsText(d->GetOk("database").first),
                                                     AsText(d->GetOk("query").first),
                                                     AsText(d->GetOk("resample").first)));
  // A refused query fails the hook with the server's reason, rather than
  // succeeding with nothing recorded.
  if (Status s = ExecChange(client, statement); !s.ok()) return s;
  // Set after the server has accepted the statement, so a failed create records no identifier. It
  // has to precede the read, which clears it again if the listing lacks the query.
  d->SetId("influxdb-cq:" + name);
  return ReadContinuousQuery(d, meta);
}

// Checks existence alone: query and resample are not compared with the server or updated here.
Status ReadContinuousQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  std::string name = AsText(d->GetOk("name").first);
  std::string database = AsText(d->GetOk("database").first);
  static constexpr std::string_view kStatement = "SHOW CONTINUOUS QUERIES";
  // Only rows of this name are needed in full (the query text of others is
  // not built); the series names tell the databases apart.
  const RowSelection selection{.first_cell = name};
  // The selection leaves stop_at_match false: databases may hold queries of the same name, and
  // stopping at the first match could end the parse before the wanted series is reached.
  Result<StatementResult> result = QueryFirstResult(client, kStatement, &selection);
  if (!result.ok()) return result.status();
  // A refused listing says nothing about whether the query exists, so it
  // must not clear the identifier.
  if (Status s = StatementError(*result); !s.ok()) return s;
  for (const SeriesRow& series : result->series) {
    if (series.name != database) continue;
    for (size_t i = 0; i < series.values.size(); ++i) {
      Result<std::string> cq = TextCell(series.values[i], i, 0, kStatement);
      // An unreadable first cell fails the read rather than counting as no match, which could
      // clear the identifier of a query that exists.
      if (!cq.ok()) return cq.status();
      if (*cq == name) return Status::Ok();
    }
  }
  // Reached when no series has the database's name or none of its rows has the query's. That is a
  // successful read of a missing object, not an error.
  d->SetId("");
  return Status::Ok();
}

Status DeleteContinuousQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  ZV_ASSIGN_OR_RETURN(std::string statement,
                      DropContinuousQueryStatement(AsText(d->GetOk("name").first),
                                                   AsText(d->GetOk("database").first)));
  if (Status s = Exec(client, statement); !s.ok()) return s;
  // Cleared once the drop has succeeded; after a failure the identifier stays, so the query is
  // still tracked.
  d->SetId("");
  return Status::Ok();
}

namespace {

// Consumes `word` at the start of `*rest`.
bool Consume(std::string_view* rest, std::string_view word) {
  // substr shortens to what is left, so a text shorter than the word compares unequal. On a
  // mismatch the rest is untouched, which lets the caller try an optional word such as RESAMPLE
  // and go on.
  if (rest->substr(0, word.size()) != word) return false;
  rest->remove_prefix(word.size());
  return true;
}

// Consumes a bare or double-quoted name (with backslash escapes inside the
// quotes) at the start of `*rest`.
bool ConsumeName(std::string_view* rest) {
  size_t end = 0;
  if (!rest->empty() && rest->front() == '"') {
    for (end = 1; end < rest->size() && (*rest)[end] != '"'; ++end) {
      // Steps over the escaped character so that an escaped quote does not end the name: in "a\"b"
      // the scan goes from the backslash at 2 to b at 4 and stops at the quote at 5.
      if ((*rest)[end] == '\\') ++end;
    }
    // A backslash as the last character pushes the position past the size, hence the comparison
    // with >= rather than ==.
    if (end >= rest->size()) return false;
    ++end;
  } else {
    // A bare name runs to the next space, which stays for the caller to consume. A missing space
    // is refused, since more text must follow either name.
    end = rest->find(' ');
    if (end == 0 || end == std::string_view::npos) return false;
  }
  rest->remove_prefix(end);
  return true;
}

}  // namespace

// Both names are skipped without being compared; the caller has already picked the row. For CREATE
// CONTINUOUS QUERY cq ON db RESAMPLE EVERY 1h BEGIN SELECT x END, resample becomes EVERY 1h and
// query becomes SELECT x.
Result<ListedContinuousQuery> ParseListedContinuousQuery(std::string_view statement) {
  std::string_view rest = statement;
  ListedContinuousQuery out;
  bool ok = Consume(&rest, "CREATE CONTINUOUS QUERY ") && ConsumeName(&rest) &&
            Consume(&rest, " ON ") && ConsumeName(&rest) && Consume(&rest, " ");
  // A RESAMPLE body holds only EVERY and FOR with durations.
  if (ok && Consume(&rest, "RESAMPLE ")) {
    size_t begin = rest.find(" BEGIN ");
    ok = begin != std::string_view::npos;
    if (ok) {
      out.resample = std::string(rest.substr(0, begin));
      // Drops the body and one space but keeps BEGIN, so the check below serves statements with
      // and without RESAMPLE. With EVERY 1h, begin is 8 and 9 characters go.
      rest.remove_prefix(begin + 1);
    }
  }
  // The size test comes first because size() - 4 is unsigned and would wrap on a shorter text; it
  // also refuses an empty query. Matching END at the very end keeps an earlier END inside the
  // query text.
  ok = ok && Consume(&rest, "BEGIN ") && rest.size() > 4 && rest.substr(rest.size() - 4) == " END";
  if (!ok) return Status::Error("unexpected continuous query text " + QuoteText(statement));
  out.query = std::string(rest.substr(0, rest.size() - 4));
  return out;
}

namespace {

// Records the query and RESAMPLE body the server lists for the query.
Status RecordListedQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  const std::string name = AsText(d->GetOk("name").first);
  const std::string database = AsText(d->GetOk("database").first);
  static constexpr std::string_view kStatement = "SHOW CONTINUOUS QUERIES";
  // No row selection is passed, so the rows of other queries are built in full too.
  ZV_ASSIGN_OR_RETURN(StatementResult result, QueryFirstResult(client, kStatement));
  ZV_RETURN_IF_ERROR(StatementError(result));
  for (const SeriesRow& series : result.series) {
    if (series.name != database) continue;
    for (size_t i = 0; i < series.values.size(); ++i) {
      ZV_ASSIGN_OR_RETURN(std::string cq, TextCell(series.values[i], i, 0, kStatement));
      // Compared before the second cell is read, so an unexpected text in another query's row
      // cannot fail this import.
      if (cq != name) continue;
      ZV_ASSIGN_OR_RETURN(std::string text, TextCell(series.values[i], i, 1, kStatement));
      ZV_ASSIGN_OR_RETURN(ListedContinuousQuery listed, ParseListedContinuousQuery(text));
      ZV_RETURN_IF_ERROR(d->Set("query", FlatValue::String(listed.query)));
      return d->Set("resample", FlatValue::String(listed.resample));
    }
  }
  d->SetId("");  // gone between the two listings
  return Status::Ok();
}

// The order matters: the importer takes part 0 as the database and part 1 as the name.
const std::vector<std::string>& ImportIdParts() {
  static const std::vector<std::string> kParts = {"database", "name"};
  return kParts;
}

// Imported as database:name.
schema::ResourceImporter ContinuousQueryImporter() {
  return ReadingImporter(
      [](schema::ResourceData* d) {
        // The parts are copied out before SetId replaces the identifier they come from. Importing
        // db:cq gives database db, name cq and identifier influxdb-cq:cq. The read needs both
        // attributes set to find the query.
        ZV_ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitImportId(d->Id(), ImportIdParts()));
        d->SetId("influxdb-cq:" + parts[1]);
        ZV_RETURN_IF_ERROR(d->Set("database", FlatValue::String(parts[0])));
        return d->Set("name", FlatValue::String(parts[1]));
      },
      [](schema::ResourceData* d, const schema::Meta& meta) {
        ZV_RETURN_IF_ERROR(ReadContinuousQuery(d, meta));
        // An empty identifier means the read did not find the query, so there is nothing to record
        // and it stays empty for the importer to see.
        return d->Id().empty() ? Status::Ok() : RecordListedQuery(d, meta);
      },
      [](schema::ResourceData* d) {
        return "continuous query " + QuoteText(AsText(d->GetOk("name").first)) +
               " on database " + QuoteText(AsText(d->GetOk("database").first));
      });
}

}  // namespace

// There is no Update hook, so each attribute is ForceNew: a change to any of them, resample
// included, calls for a new query. An attribute without ForceNew would need an Update hook.
std::shared_ptr<const schema::Resource> ContinuousQueryResource() {
  using schema::MakeSchema;
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name", MakeSchema({.Type = schema::ValueType::kString,
                               .Required = true,
                               .ForceNew = true,
                               .ValidateFunc = ValidateName()})},
          {"database", MakeSchema({.Type = schema::ValueType::kString,
                                   .Required = true,
                                   .ForceNew = true,
                                   .ValidateFunc = ValidateName()})},
          {"query", MakeSchema({.Type = schema::ValueType::kString,
                                .Required = true,
                                .ForceNew = true,
                                .ValidateFunc = ValidateFragment()})},
          {"resample", MakeSchema({.Type = schema::ValueType::kString,
                                   .Optional = true,
                                   .Default = FlatValue::String(""),
                                   .ForceNew = true,
                                   .ValidateFunc = ValidateFragment()})},
      },
      .Create = CreateContinuousQuery,
      .Read = ReadContinuousQuery,
      .Delete = DeleteContinuousQuery,
      .Importer = ContinuousQueryImporter(),
  });
}

}  // namespace zv::influxdb
