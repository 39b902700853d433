// The resource type "influxdb_continuous_query": one continuous query, a
// named InfluxQL query that the server runs periodically in a database.
//
// Every attribute forces replacement, so there is no update hook. The
// identifier is "influxdb-cq:" and the name; the database is not part of it,
// so two queries of one name in different databases share an identifier and
// are told apart by their "database" attribute.
//
// A query is imported as database:name (import.h), recording the query and
// the RESAMPLE clause in the form the server lists them, which the server
// rewrites from the text it was created with (names fully qualified).
#ifndef ZV_INFLUXDB_CONTINUOUS_QUERY_H_
#define ZV_INFLUXDB_CONTINUOUS_QUERY_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"

namespace zv::influxdb {

// CREATE CONTINUOUS QUERY "<name>" ON "<database>" [RESAMPLE <resample> ]
// BEGIN <query> END; the RESAMPLE part only when `resample` is not empty.
// `query` and `resample` go in as written, so every value is checked first
// (names by CheckName, the fragments by CheckFragment, which refuses any
// ";"); the refusal names the attribute. DROP CONTINUOUS QUERY likewise.
Result<std::string> CreateContinuousQueryStatement(std::string_view name,
                                                   std::string_view database,
                                                   std::string_view query,
                                                   std::string_view resample);
Result<std::string> DropContinuousQueryStatement(std::string_view name,
                                                 std::string_view database);

// The query and RESAMPLE body of a continuous query as SHOW CONTINUOUS
// QUERIES lists it: CREATE CONTINUOUS QUERY <name> ON <database>
// [RESAMPLE <resample>] BEGIN <query> END, each name bare or double-quoted.
struct ListedContinuousQuery {
  std::string query;
  std::string resample;  // empty: no RESAMPLE clause
};
Result<ListedContinuousQuery> ParseListedContinuousQuery(std::string_view statement);

// The hooks. The create hook fails, recording nothing, when the server
// refuses the query.
Status CreateContinuousQuery(schema::ResourceData* d, const schema::Meta& meta);
// Clears the identifier when the database lists no query of this name.
Status ReadContinuousQuery(schema::ResourceData* d, const schema::Meta& meta);
Status DeleteContinuousQuery(schema::ResourceData* d, const schema::Meta& meta);

std::shared_ptr<const schema::Resource> ContinuousQueryResource();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_CONTINUOUS_QUERY_H_
