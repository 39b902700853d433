// A server set up by hand, as the user who adopts it has it: a database
// with a policy of its own besides autogen, a user with a grant, a
// continuous query and a subscription, all with colons in their names where
// import identifiers must escape them; and the run description that
// declares exactly what is there.
#ifndef ZV_TESTS_ZVHOST_ADOPT_FIXTURE_H_
#define ZV_TESTS_ZVHOST_ADOPT_FIXTURE_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zvhost/host_files.h"

namespace zv::zvhost::adopt {

inline const std::vector<std::string>& HandMadeStatements() {
  static const std::vector<std::string> kStatements = {
      R"(CREATE DATABASE "shop:eu")",
      R"(CREATE RETENTION POLICY "week" ON "shop:eu" DURATION 7d REPLICATION 1 SHARD DURATION 1d DEFAULT)",
      R"(CREATE USER "ann" WITH PASSWORD 'first')",
      R"(GRANT READ ON "shop:eu" TO "ann")",
      R"(CREATE CONTINUOUS QUERY "hourly" ON "shop:eu" RESAMPLE EVERY 30m BEGIN SELECT mean(v) INTO "shop:eu"."week".m FROM cpu GROUP BY time(1h) END)",
      R"(CREATE SUBSCRIPTION "to:kapacitor" ON "shop:eu"."week" DESTINATIONS ANY 'udp://127.0.0.1:9', 'http://127.0.0.1:9/w')",
  };
  return kStatements;
}

// Each declared resource's name with the identifier that imports it.
inline const std::vector<std::pair<std::string, std::string>>& ImportIds() {
  static const std::vector<std::pair<std::string, std::string>> kIds = {
      {"shop", "shop:eu"},
      {"ann", "ann"},
      {"hourly", R"(shop\:eu:hourly)"},
      {"kapacitor", R"(shop\:eu:week:to\:kapacitor)"},
  };
  return kIds;
}

// The resources that declare what HandMadeStatements made: the policies as
// the server lists them (autogen no longer the default), the query in the
// server's own form; the user with a password to be set.
inline std::vector<ResourceSpec> ExactResources(const std::string& password = "second") {
  using nlohmann::json;
  return {
      {"influxdb_database", "shop",
       {{"name", "shop:eu"},
        {"retention_policies",
         json::array({{{"name", "autogen"}, {"duration", "INF"}, {"shardgroupduration", "168h"}},
                      {{"name", "week"},
                       {"duration", "168h"},
                       {"shardgroupduration", "24h"},
                       {"default", true}}})}}},
      {"influxdb_user", "ann",
       {{"name", "ann"},
        {"password", password},
        {"grant", json::array({{{"database", "shop:eu"}, {"privilege", "READ"}}})}}},
      {"influxdb_continuous_query", "hourly",
       {{"name", "hourly"},
        {"database", "shop:eu"},
        {"resample", "EVERY 30m"},
        {"query",
         R"(SELECT mean(v) INTO "shop:eu".week.m FROM "shop:eu".week.cpu GROUP BY time(1h))"}}},
      {"influxdb_subscription", "kapacitor",
       {{"name", "to:kapacitor"},
        {"database", "shop:eu"},
        {"retention_policy", "week"},
        {"mode", "ANY"},
        {"destinations", json::array({"udp://127.0.0.1:9", "http://127.0.0.1:9/w"})}}},
  };
}

}  // namespace zv::zvhost::adopt

#endif  // ZV_TESTS_ZVHOST_ADOPT_FIXTURE_H_
