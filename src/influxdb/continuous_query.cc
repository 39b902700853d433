#include "influxdb/continuous_query.h"

#include "influxdb/hook_support.h"
#include "influxdb/influxql.h"
#include "influxdb/utils.h"

namespace zv::influxdb {

using schema::FieldValue;

std::string CreateContinuousQueryStatement(std::string_view name, std::string_view database,
                                           std::string_view query,
                                           std::string_view resample) {
  std::string out = "CREATE CONTINUOUS QUERY " + QuoteIdentifier(name) + " ON " +
                    QuoteIdentifier(database) + " ";
  if (!resample.empty()) out += "RESAMPLE " + std::string(resample) + " ";
  out += "BEGIN " + std::string(query) + " END";
  return out;
}

Status CreateContinuousQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  std::string statement = CreateContinuousQueryStatement(
      name, AsText(d->GetOk("database").first), AsText(d->GetOk("query").first),
      AsText(d->GetOk("resample").first));
  // A refused query fails the hook with the server's reason, rather than
  // succeeding with nothing recorded.
  if (Status s = ExecChange(*client, statement); !s.ok()) return s;
  d->SetId("influxdb-cq:" + name);
  return ReadContinuousQuery(d, meta);
}

Status ReadContinuousQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string name = AsText(d->GetOk("name").first);
  std::string database = AsText(d->GetOk("database").first);
  static constexpr std::string_view kStatement = "SHOW CONTINUOUS QUERIES";
  // Only rows of this name are needed in full (the query text of others is
  // not built); the series names tell the databases apart.
  const RowSelection selection{.first_cell = name};
  Result<StatementResult> result = QueryFirstResult(*client, kStatement, &selection);
  if (!result.ok()) return result.status();
  // A refused listing says nothing about whether the query exists, so it
  // must not clear the identifier.
  if (Status s = StatementError(*result); !s.ok()) return s;
  for (const SeriesRow& series : result->series) {
    if (series.name != database) continue;
    for (size_t i = 0; i < series.values.size(); ++i) {
      Result<std::string> cq = TextCell(series.values[i], i, 0, kStatement);
      if (!cq.ok()) return cq.status();
      if (*cq == name) return Status::Ok();
    }
  }
  d->SetId("");
  return Status::Ok();
}

Status DeleteContinuousQuery(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(const InfluxClient* client, ClientFromMeta(meta));
  std::string statement = "DROP CONTINUOUS QUERY " +
                          QuoteIdentifier(AsText(d->GetOk("name").first)) + " ON " +
                          QuoteIdentifier(AsText(d->GetOk("database").first));
  if (Status s = Exec(*client, statement); !s.ok()) return s;
  d->SetId("");
  return Status::Ok();
}

std::shared_ptr<const schema::Resource> ContinuousQueryResource() {
  using schema::MakeSchema;
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name",
           MakeSchema({.Type = schema::TypeString, .Required = true, .ForceNew = true})},
          {"database",
           MakeSchema({.Type = schema::TypeString, .Required = true, .ForceNew = true})},
          {"query", MakeSchema({.Type = schema::TypeString,
                                .Required = true,
                                .ForceNew = true,
                                .ValidateFunc = ValidateSingleStatementFragment()})},
          {"resample", MakeSchema({.Type = schema::TypeString,
                                   .Optional = true,
                                   .Default = FieldValue::String(""),
                                   .ForceNew = true,
                                   .ValidateFunc = ValidateSingleStatementFragment()})},
      },
      .Create = CreateContinuousQuery,
      .Read = ReadContinuousQuery,
      .Delete = DeleteContinuousQuery,
  });
}

}  // namespace zv::influxdb
