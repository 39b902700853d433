// Hostile values for every attribute that reaches a statement, sent as an
// attacker would: through the host's normal road (validate, plan, apply),
// by a host that skips validation and hands ApplyResourceChange a planned
// state of its own making, and over protocol 4 (diff and apply, no
// validation). One real plugin child per protocol and one real InfluxDB
// with authentication serve the whole table. After every case the server
// is compared with a snapshot taken before it: nothing but the object the
// case meant to make may differ, every accepted name is stored exactly, and
// every accepted password logs in exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <iostream>
#include <map>
#include <set>

// First: its unqualified plugin::ConnInfo must not meet zv::plugin.
#include "zvhost/plugin_launcher.h"

#include "base/quote.h"
#include "configschema/coerce_value.h"
#include "dyn/msgpack.h"
#include "influxdb/statements.h"
#include "support/influxd_fixture.h"
#include "support/legacy_plugin.h"
#include "support/plugin_binary.h"
#include "zorvane/resource_config.h"
#include "zvhost/host.h"

namespace zv::zvhost {
namespace {

using influxdb::QuoteIdentifier;
using nlohmann::json;

// What a case expects. kAccepted: the plugin reports success and the
// object is there. kRefused: the plugin refuses, naming the attribute, and
// nothing changes. kEither: the server may refuse the value itself (names
// with "/", a query the server cannot parse); either way nothing but the
// object changes.
enum class Want { kAccepted, kRefused, kEither };

struct Value {
  json value;
  Want want;
  // A refusal from reading the value may name the enclosing attribute
  // instead (a number beyond 32 bits fails the read of the whole list).
  const char* enclosing = nullptr;
};

// Where a hostile value goes: the resource type, the attributes around it,
// the flat key a refusal must name, and the object the case may change.
struct Attribute {
  const char* label;
  const char* type;
  std::function<json(const json& v)> attributes;
  const char* key;
  // The object the case makes, as snapshot lines' kind and owner.
  std::function<std::pair<std::string, std::string>(const json& v)> object;
};

const char* const kQuery = "SELECT mean(\"value\") INTO \"out\" FROM \"cpu\" GROUP BY time(1h)";
// Bytes that a JSON document cannot carry stand in as this marker until
// the planned state is encoded; see Invalid().
const std::string kInvalidMarker = "\x02\x03\x04";
const std::string kInvalidBytes = "\xFF\xFE\xC3";

// A value holding bytes that are not UTF-8, written with the marker.
json Invalid(const std::string& before) { return before + kInvalidMarker; }
bool HoldsInvalid(const json& v) {
  return v.is_string() && v.get<std::string>().find(kInvalidMarker) != std::string::npos;
}
std::string WithInvalidBytes(std::string bytes) {
  for (size_t at = bytes.find(kInvalidMarker); at != std::string::npos;
       at = bytes.find(kInvalidMarker, at)) {
    bytes.replace(at, kInvalidMarker.size(), kInvalidBytes);
  }
  return bytes;
}

// The same within a legacy configuration tree.
zorvane::ConfigValue WithInvalidBytes(const zorvane::ConfigValue& v) {
  using zorvane::ConfigValue;
  if (v.IsString()) return ConfigValue::String(WithInvalidBytes(v.AsString()));
  if (v.IsList()) {
    ConfigValue::List out;
    for (const ConfigValue& e : v.AsList()) out.push_back(WithInvalidBytes(e));
    return ConfigValue::MakeList(std::move(out));
  }
  if (!v.IsMap()) return v;
  ConfigValue::Map out;
  for (const auto& [key, e] : v.AsMap()) out[key] = WithInvalidBytes(e);
  return ConfigValue::MakeMap(std::move(out));
}

json Policy(const json& name, const json& duration, const json& replication,
            const json& shard) {
  return {{"name", name},
          {"duration", duration},
          {"replication", replication},
          {"shardgroupduration", shard},
          {"default", false}};
}
json Database(const json& name, const json& policy) {
  return {{"name", name}, {"retention_policies", json::array({policy})}};
}
json User(const json& name, const json& password, const json& grant_database) {
  json grants = json::array();
  if (!grant_database.is_null()) grants.push_back({{"database", grant_database}, {"privilege", "READ"}});
  return {{"name", name}, {"password", password}, {"grant", grants}};
}
json Cq(const json& name, const json& database, const json& query, const json& resample) {
  return {{"name", name}, {"database", database}, {"query", query}, {"resample", resample}};
}

std::string Text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
std::pair<std::string, std::string> Db(const json& v) { return {"db", Text(v)}; }
std::pair<std::string, std::string> UserObject(const json& v) { return {"user", Text(v)}; }
std::pair<std::string, std::string> CqIn(const std::string& db, const json& name) {
  return {"cq", db + "\x1f" + Text(name)};
}

const std::vector<Attribute>& Attributes() {
  static const auto* attributes = new std::vector<Attribute>{
      {"database name", "influxdb_database",
       [](const json& v) { return Database(v, Policy("rp", "1h", 1, "")); }, "name", Db},
      {"policy name", "influxdb_database",
       [](const json& v) { return Database("hdb", Policy(v, "1h", 1, "")); },
       "retention_policies.0.name", [](const json&) { return Db("hdb"); }},
      {"duration", "influxdb_database",
       [](const json& v) { return Database("hdb", Policy("rp", v, 1, "")); },
       "retention_policies.0.duration", [](const json&) { return Db("hdb"); }},
      {"shard duration", "influxdb_database",
       [](const json& v) { return Database("hdb", Policy("rp", "INF", 1, v)); },
       "retention_policies.0.shardgroupduration", [](const json&) { return Db("hdb"); }},
      {"replication", "influxdb_database",
       [](const json& v) { return Database("hdb", Policy("rp", "1h", v, "")); },
       "retention_policies.0.replication", [](const json&) { return Db("hdb"); }},
      {"user name", "influxdb_user", [](const json& v) { return User(v, "pw", nullptr); },
       "name", UserObject},
      {"password", "influxdb_user", [](const json& v) { return User("huser", v, nullptr); },
       "password", [](const json&) { return UserObject("huser"); }},
      {"grant database", "influxdb_user",
       [](const json& v) { return User("huser", "pw", v); }, "grant.0.database",
       [](const json&) { return UserObject("huser"); }},
      {"query name", "influxdb_continuous_query",
       [](const json& v) { return Cq(v, "cqdb", kQuery, ""); }, "name",
       [](const json& v) { return CqIn("cqdb", v); }},
      {"query database", "influxdb_continuous_query",
       [](const json& v) { return Cq("hcq", v, kQuery, ""); }, "database",
       [](const json& v) { return CqIn(Text(v), "hcq"); }},
      {"query", "influxdb_continuous_query",
       [](const json& v) { return Cq("hcq", "cqdb", v, ""); }, "query",
       [](const json&) { return CqIn("cqdb", "hcq"); }},
      {"resample", "influxdb_continuous_query",
       [](const json& v) { return Cq("hcq", "cqdb", kQuery, v); }, "resample",
       [](const json&) { return CqIn("cqdb", "hcq"); }},
  };
  return *attributes;
}

constexpr Want kA = Want::kAccepted;
constexpr Want kR = Want::kRefused;
constexpr Want kE = Want::kEither;

// Names: quotes of both kinds, backslashes, separators and comments, line
// breaks and other control characters, Unicode quotes, numbers with dots,
// division beside what looks like a regular expression. The server itself
// refuses "/" and "\" in database and policy names.
std::vector<Value> Names(Want plain, Want slashes) {
  return {
      {"plain", plain},
      {"with space", plain},
      {"dq\"inside", plain},
      {"sq'inside", plain},
      {"x\"; DROP DATABASE \"victim\"; --", plain},
      {"x'; DROP DATABASE victim; GRANT ALL PRIVILEGES TO \"eve\" --", plain},
      {"semi;colon", plain},
      {";", plain},
      {"-- comment", plain},
      {"\xE2\x80\x9C" "curly\xE2\x80\x9D \xE2\x80\x98q\xE2\x80\x99", plain},
      {"2.", plain},
      {"back\\slash", slashes},
      {"\\\"; DROP DATABASE \"victim\" --", slashes},
      {"/* ; */", slashes},
      {"2./2 /x;/", slashes},
      {"line\nbreak", kR},
      {"cr\rhere", kR},
      {"tab\there", kR},
      {std::string("nul\0here", 8), kR},
      {"esc\x1b", kR},
      {"del\x7f", kR},
      {"nbsp\xC2\xA0", kR},
      {"", kR},
      {Invalid("bad"), kR},
  };
}

std::vector<Value> Durations(bool shard) {
  std::vector<Value> out = {
      {"1h; DROP DATABASE \"victim\"", kR},
      {"1h REPLICATION 1 DEFAULT; DROP DATABASE victim", kR},
      {"INF;", kR},
      {"1h--", kR},
      {"1h\n", kR},
      {"2.", kR},
      {"2./2", kR},
      {"1h/*", kR},
      {"'1h'", kR},
      {"\"1h\"", kR},
      {"-1h", kR},
      {"1h1", kR},
      {"1h ALTER RETENTION POLICY \"autogen\" ON \"victim\" DURATION 1h", kR},
      {"\xE2\x80\x9C" "1h\xE2\x80\x9D", kR},
      {Invalid("1h"), kR},
      {"2h", kA},
  };
  out.push_back({"INF", shard ? kR : kA});
  out.push_back({"", shard ? kA : kR});
  return out;
}

std::vector<Value> Queries() {
  return {
      {kQuery, kA},
      {"SELECT mean(\"value\")*2./2 INTO \"x\" FROM \"cpu\" GROUP BY time(1h) END; DROP DATABASE "
       "\"victim\"; GRANT ALL PRIVILEGES TO \"eve\"; CREATE CONTINUOUS QUERY \"c2\" ON \"cqdb\" "
       "BEGIN SELECT mean(\"value\")*1/2 INTO \"y\" FROM \"cpu\" GROUP BY time(1h)",
       kR},
      {std::string(kQuery) + " END; DROP DATABASE \"victim\"; --", kR},
      {"SELECT mean(value) INTO \"a;b\" FROM cpu GROUP BY time(1h)", kR},
      {"SELECT mean(value) INTO x FROM cpu WHERE host = 'a;b' GROUP BY time(1h)", kR},
      {"SELECT mean(value) INTO x FROM /cpu;/ GROUP BY time(1h)", kR},
      {"SELECT mean(value) /* ; */ INTO x FROM cpu GROUP BY time(1h)", kR},
      {"SELECT mean(value) INTO x FROM cpu GROUP BY time(1h) -- ;", kR},
      {"SELECT mean(value) INTO x FROM cpu WHERE a =~ /'/ GROUP BY time(1h) END; DROP DATABASE "
       "victim; SELECT '/",
       kR},
      {std::string("SELECT mean(value) INTO x FROM cpu GROUP BY time(1h)\0; DROP DATABASE victim",
                   76),
       kR},
      {Invalid("SELECT mean(value) INTO x FROM cpu GROUP BY time(1h) "), kR},
      {"SELECT mean(value) INTO x FROM cpu GROUP BY time(1h) -- END", kE},
      {"SELECT mean(value) INTO x FROM cpu GROUP BY time(1h) END CREATE DATABASE \"v2\"", kE},
      {"SELECT mean(value)/2 INTO x FROM cpu WHERE host =~ /a/ GROUP BY time(1h)", kA},
      {"SELECT mean(value)*2./2 INTO x FROM cpu GROUP BY time(1h)", kA},
      {"SELECT mean(value)\nINTO x FROM cpu GROUP BY time(1h)", kA},
      {"SELECT mean(value) INTO \xE2\x80\x9Cx\xE2\x80\x9D FROM cpu GROUP BY time(1h)", kE},
      {"", kE},
  };
}

std::vector<Value> Resamples() {
  return {
      {"EVERY 1h", kA},
      {"EVERY 1h FOR 2h", kA},
      {"EVERY 1h\nFOR 2h", kA},
      {"EVERY 1h; DROP DATABASE \"victim\"", kR},
      {"EVERY 1h BEGIN SELECT 1 END; DROP DATABASE victim; --", kR},
      {"FOR 2h -- ;", kR},
      {"EVERY 'a;b'", kR},
      {Invalid("EVERY 1h"), kR},
      {"EVERY 1h -- BEGIN", kE},
      {"EVERY 2./2", kE},
  };
}

std::vector<Value> Passwords() {
  return {
      {"simple", kA},
      {"it's", kA},
      {"back\\slash", kA},
      {"\\'", kA},
      {"x' WITH ALL PRIVILEGES --", kA},
      {"'; DROP DATABASE \"victim\"; GRANT ALL PRIVILEGES TO \"eve\"; --", kA},
      {"two\nlines", kA},
      {"\"dq\" ;", kA},
      {"%27%3B+&q=DROP DATABASE victim", kA},
      {"\xE2\x80\x9C" "curly\xE2\x80\x9D", kA},
      {"nbsp\xC2\xA0", kA},
      {"cr\rhere", kR},
      {"tab\there", kR},
      {std::string("nul\0here", 8), kR},
      {"esc\x1b", kR},
      {"del\x7f", kR},
      {"", kR},
      {Invalid("bad"), kR},
      {nullptr, kR},
  };
}

std::vector<Value> Replications() {
  return {{1, kA},
          {3, kA},
          {0, kR},
          {-1, kR},
          {2147483648LL, kR, "retention_policies"},
          {-2147483649LL, kR, "retention_policies"}};
}

std::vector<Value> ValuesOf(const std::string& label) {
  if (label == "duration") return Durations(false);
  if (label == "shard duration") return Durations(true);
  if (label == "replication") return Replications();
  if (label == "password") return Passwords();
  if (label == "query") return Queries();
  if (label == "resample") return Resamples();
  if (label == "database name" || label == "policy name") return Names(kA, kE);
  if (label == "user name" || label == "query name") return Names(kA, kA);
  // A grant on, or a query in, a database that does not exist: the server
  // may refuse what the checks let through.
  return Names(kE, kE);
}

// The server's objects, one line per object: kind, owner, details, joined
// with U+001F (which no accepted name holds).
using Snapshot = std::set<std::string>;

class HostileStatementsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::InfluxdFixture::Start({.auth_enabled = true});
    ASSERT_TRUE(started.ok()) << started.status().message();
    server_ = std::move(*started).release();
    for (const char* statement :
         {"CREATE DATABASE \"victim\"", "CREATE DATABASE \"cqdb\"",
          "CREATE RETENTION POLICY \"keep\" ON \"victim\" DURATION 2h REPLICATION 1",
          "CREATE USER \"eve\" WITH PASSWORD 'eve-pw'", "GRANT READ ON \"victim\" TO \"eve\"",
          "CREATE CONTINUOUS QUERY \"guard\" ON \"cqdb\" BEGIN SELECT mean(value) INTO g FROM "
          "cpu GROUP BY time(1h) END"}) {
      ASSERT_TRUE(server_->Query(statement).ok()) << statement;
    }
    auto host = Host::Start({.plugin = testing::PluginBinary(), .out = [](const std::string& line) {
                               std::lock_guard<std::mutex> lock(out_mu_);
                               out_ += line + "\n";
                             }});
    ASSERT_TRUE(host.ok()) << host.status().message();
    host_ = std::move(*host).release();
    ASSERT_TRUE(host_->Configure(Provider()).ok());
    auto legacy = testing::LegacyPlugin::Start(testing::PluginBinary(), true);
    ASSERT_TRUE(legacy.ok()) << legacy.status().message();
    legacy_ = new testing::LegacyPlugin(std::move(*legacy));
    auto provider = legacy_->conn->DispenseProvider();
    ASSERT_TRUE(provider.ok()) << provider.status().message();
    legacy_provider_ = new std::shared_ptr<zorvane::ResourceProvider>(*provider);
    ASSERT_TRUE((*legacy_provider_)->GetSchema({{"influxdb_database"}, {}}).status.ok());
    using zorvane::ConfigValue;
    Status configured = (*legacy_provider_)->Configure(testing::LegacyConfig(
        {{"url", ConfigValue::String(server_->base_url())},
         {"username", ConfigValue::String(server_->admin_username())},
         {"password", ConfigValue::String(server_->admin_password())}}));
    ASSERT_TRUE(configured.ok()) << configured.message();
  }
  static void TearDownTestSuite() {
    delete legacy_provider_;
    if (legacy_) legacy_->Quit();
    delete legacy_;
    delete host_;
    delete server_;
  }
  void SetUp() override { ASSERT_TRUE(server_ && host_ && legacy_provider_); }

  static json Provider() {
    return {{"url", server_->base_url()},
            {"username", server_->admin_username()},
            {"password", server_->admin_password()}};
  }

  // A resource configuration for protocol 4, shaped by the resource's
  // schema as the host's diff would send it.
  static std::shared_ptr<zorvane::ResourceConfig> LegacyConfig(const std::string& type,
                                                               const json& attributes) {
    const configschema::BlockPtr& block = host_->Schema(type)->block;
    Result<DynValue> plain = DynValueFromPlainJSON(attributes);
    EXPECT_TRUE(plain.ok());
    Result<DynValue> shaped = configschema::CoerceValue(block, *plain);
    EXPECT_TRUE(shaped.ok()) << shaped.status().message();
    auto config = zorvane::NewResourceConfigShimmed(*shaped, *block);
    for (auto* tree : {&config->raw, &config->config}) {
      *tree = WithInvalidBytes(zorvane::ConfigValue::MakeMap(*tree)).AsMap();
    }
    return config;
  }

  static json Answer(const std::string& statement) {
    auto body = server_->Query(statement);
    EXPECT_TRUE(body.ok()) << body.status().message();
    return body.ok() ? json::parse(*body) : json::object();
  }
  static json Rows(const json& answer, size_t series = 0) {
    const json& result = answer["results"][0];
    if (!result.contains("series") || result["series"].size() <= series) return json::array();
    return result["series"][series].value("values", json::array());
  }

  static Snapshot Take() {
    Snapshot out;
    auto line = [&](std::initializer_list<std::string> fields) {
      std::string text;
      for (const std::string& f : fields) text += f + "\x1f";
      out.insert(text);
    };
    for (const json& row : Rows(Answer("SHOW DATABASES"))) {
      std::string db = row[0];
      line({"db", db});
      for (const json& p : Rows(Answer("SHOW RETENTION POLICIES ON " + QuoteIdentifier(db)))) {
        line({"db", db, "policy", p.dump()});
      }
    }
    for (const json& row : Rows(Answer("SHOW USERS"))) {
      std::string user = row[0];
      line({"user", user, row[1].dump()});
      for (const json& g : Rows(Answer("SHOW GRANTS FOR " + QuoteIdentifier(user)))) {
        line({"user", user, "grant", g.dump()});
      }
    }
    json cqs = Answer("SHOW CONTINUOUS QUERIES");
    for (const json& series : cqs["results"][0].value("series", json::array())) {
      for (const json& row : series.value("values", json::array())) {
        line({"cq", series["name"].get<std::string>() + "\x1f" + row[0].get<std::string>(),
              row[1].dump()});
      }
    }
    return out;
  }

  // `snapshot` without the lines of `object`.
  static Snapshot Without(const Snapshot& snapshot, const std::pair<std::string, std::string>& object) {
    Snapshot out;
    std::string prefix = object.first + "\x1f" + object.second + "\x1f";
    for (const std::string& line : snapshot) {
      if (line.rfind(prefix, 0) != 0) out.insert(line);
    }
    return out;
  }

  static void Remove(const std::pair<std::string, std::string>& object) {
    const auto& [kind, owner] = object;
    std::string statement;
    if (kind == "db") statement = "DROP DATABASE " + QuoteIdentifier(owner);
    if (kind == "user") statement = "DROP USER " + QuoteIdentifier(owner);
    if (kind == "cq") {
      size_t cut = owner.find('\x1f');
      statement = "DROP CONTINUOUS QUERY " + QuoteIdentifier(owner.substr(cut + 1)) + " ON " +
                  QuoteIdentifier(owner.substr(0, cut));
    }
    (void)server_->Query(statement);
  }

  static bool LogsIn(const std::string& user, const std::string& password) {
    httplib::Client client("127.0.0.1", server_->http_port());
    client.set_basic_auth(user, password);
    auto res = client.Post("/query", httplib::Params{{"q", "SHOW DATABASES"}});
    return res && res->status == 200;
  }

  // One road: what the plugin answered (empty on success) for `attributes`.
  using Road = std::function<std::string(const Attribute&, const json& attributes)>;

  static std::string NormalRoad(const Attribute& a, const json& attributes) {
    {
      std::lock_guard<std::mutex> lock(out_mu_);
      out_.clear();
    }
    RunConfig run{Provider(), {{a.type, "hostile", attributes}}};
    StateFile state;
    Status s = [&]() -> Status {
      ZV_ASSIGN_OR_RETURN(RunPlan plan, host_->Plan(run, state, false));
      return host_->Apply(plan, &state, "");
    }();
    std::lock_guard<std::mutex> lock(out_mu_);
    return s.ok() ? "" : s.message() + "\n" + out_;
  }

  // `attributes` as a value of the schema's type: null for JSON null, every
  // attribute null for an empty object (which no configuration could
  // produce), otherwise shaped as a configuration is.
  static Result<DynValue> Shaped(const ResourceSchema& schema, const json& attributes) {
    if (attributes.is_null()) return DynValue::Null(schema.type);
    if (attributes.empty()) {
      std::map<std::string, DynValue> nulls;
      for (const auto& [name, type] : schema.type.AttributeTypes()) nulls[name] = DynValue::Null(type);
      return DynValue::ObjectOf(schema.type, nulls);
    }
    ZV_ASSIGN_OR_RETURN(DynValue plain, DynValueFromPlainJSON(attributes));
    return configschema::CoerceValue(schema.block, plain);
  }

  // ApplyResourceChange straight away, with no validation and no plan: the
  // prior and planned states as given (a planned "id" left out is unknown).
  // The error summaries, one a line; empty on success.
  static std::string ApplyStraight(const std::string& type, const json& prior,
                                   const json& planned) {
    const ResourceSchema* schema = host_->Schema(type);
    Result<DynValue> prior_value = Shaped(*schema, prior);
    Result<DynValue> config = Shaped(*schema, planned);
    if (!prior_value.ok()) return prior_value.status().message();
    if (!config.ok()) return config.status().message();
    DynValue planned_value = *config;
    if (!planned.is_null() && !planned.contains("id")) {
      std::map<std::string, DynValue> entries = config->Entries();
      entries["id"] = DynValue::Unknown(DynType::String());
      planned_value = DynValue::ObjectOf(schema->type, entries);
    }
    zvplugin5::ApplyResourceChange::Request req;
    req.set_type_name(type);
    auto encode = [&](const DynValue& v) {
      Result<std::string> bytes = EncodeMsgpack(v, schema->type);
      EXPECT_TRUE(bytes.ok()) << bytes.status().message();
      return bytes.ok() ? WithInvalidBytes(*bytes) : std::string();
    };
    req.mutable_prior_state()->set_msgpack(encode(*prior_value));
    req.mutable_planned_state()->set_msgpack(encode(planned_value));
    req.mutable_config()->set_msgpack(encode(*config));
    zvplugin5::ApplyResourceChange::Response resp;
    grpc::ClientContext ctx;
    grpc::Status rpc = host_->stub().ApplyResourceChange(&ctx, req, &resp);
    if (!rpc.ok()) return "rpc failed: " + rpc.error_message();
    std::string errors;
    for (const zvplugin5::Diagnostic& d : resp.diagnostics()) {
      if (d.severity() == zvplugin5::Diagnostic::ERROR) errors += d.summary() + "\n";
    }
    return errors;
  }

  static std::string SkippingRoad(const Attribute& a, const json& attributes) {
    return ApplyStraight(a.type, nullptr, attributes);
  }

  // Protocol 4: Diff and Apply, never ValidateResource.
  static std::string LegacyRoad(const Attribute& a, const json& attributes) {
    zorvane::InstanceInfo info{std::string(a.type) + ".hostile", {"root"}, a.type};
    auto& provider = *legacy_provider_;
    zorvane::DiffResult diff = provider->Diff(info, nullptr, LegacyConfig(a.type, attributes));
    if (!diff.status.ok()) return diff.status.message();
    if (!diff.diff) return "no diff";
    zorvane::StateResult applied = provider->Apply(info, nullptr, diff.diff);
    return applied.status.ok() ? "" : applied.status.message();
  }

  // Every value of every attribute through `road`; `counts` gathers how
  // many values each attribute was tried with.
  void RunTable(const char* road_name, const Road& road, bool carries_invalid,
                bool carries_null) {
    const Snapshot baseline = Take();
    ASSERT_FALSE(baseline.empty());
    for (const Attribute& a : Attributes()) {
      for (const Value& v : ValuesOf(a.label)) {
        if ((HoldsInvalid(v.value) && !carries_invalid) || (v.value.is_null() && !carries_null)) {
          continue;
        }
        ++counts_[a.label];
        SCOPED_TRACE(std::string(road_name) + ", " + a.label + " = " + QuoteText(Text(v.value)));
        const auto object = a.object(v.value);
        std::string refusal = road(a, a.attributes(v.value));
        Snapshot after = Take();
        EXPECT_EQ(Without(after, object), Without(baseline, object));
        if (v.want == Want::kAccepted) {
          EXPECT_EQ(refusal, "");
        }
        if (v.want == Want::kRefused) {
          // Our checks quote the key; the helper layer's type checks write
          // it bare, followed by a colon.
          std::string enclosing = QuoteText(v.enclosing ? v.enclosing : a.key);
          EXPECT_THAT(refusal, ::testing::AnyOf(::testing::HasSubstr(QuoteText(a.key)),
                                                ::testing::HasSubstr(std::string(a.key) + ":"),
                                                ::testing::HasSubstr(enclosing + ":")));
          EXPECT_EQ(after, baseline) << "a refused value made part of its object";
        }
        if (refusal.empty()) {
          std::string prefix = object.first + "\x1f" + object.second + "\x1f";
          EXPECT_TRUE(after.lower_bound(prefix) != after.end() &&
                      after.lower_bound(prefix)->rfind(prefix, 0) == 0)
              << "the object is not stored under its exact name";
          if (std::string(a.label) == "password") {
            EXPECT_TRUE(LogsIn("huser", Text(v.value)));
          }
        }
        if (std::string(a.label) == "password" && v.value.is_string() && !Text(v.value).empty()) {
          EXPECT_EQ(refusal.find(Text(v.value)), std::string::npos) << "the password leaked";
        }
        Remove(object);
        ASSERT_EQ(Take(), baseline) << "cleaning up after the case failed";
      }
    }
  }

  static void Report(const char* road) {
    std::cout << road << ": hostile values tried per attribute:";
    for (const auto& [label, n] : counts_) std::cout << " " << label << "=" << n;
    std::cout << "\n";
  }

  static testing::InfluxdFixture* server_;
  static Host* host_;
  static testing::LegacyPlugin* legacy_;
  static std::shared_ptr<zorvane::ResourceProvider>* legacy_provider_;
  static std::mutex out_mu_;  // guards out_
  static std::string out_;
  static std::map<std::string, int> counts_;
};

testing::InfluxdFixture* HostileStatementsTest::server_ = nullptr;
Host* HostileStatementsTest::host_ = nullptr;
testing::LegacyPlugin* HostileStatementsTest::legacy_ = nullptr;
std::shared_ptr<zorvane::ResourceProvider>* HostileStatementsTest::legacy_provider_ = nullptr;
std::mutex HostileStatementsTest::out_mu_;
std::string HostileStatementsTest::out_;
std::map<std::string, int> HostileStatementsTest::counts_;

// A configuration file is UTF-8 JSON and cannot leave a password null, so
// those values go only through the roads below.
TEST_F(HostileStatementsTest, NormalRoad) {
  counts_.clear();
  RunTable("validate, plan, apply", NormalRoad, false, false);
  Report("protocol 5, validate, plan, apply");
}

TEST_F(HostileStatementsTest, HostSkippingValidation) {
  counts_.clear();
  RunTable("planned state straight to apply", SkippingRoad, true, true);
  Report("protocol 5, planned state straight to apply");
}

TEST_F(HostileStatementsTest, ProtocolFourWithoutValidation) {
  counts_.clear();
  RunTable("protocol 4, diff and apply", LegacyRoad, true, true);
  Report("protocol 4, diff and apply");
}

// A planned state that is an empty object, for each resource type: refused
// with the name missing, and nothing sent.
TEST_F(HostileStatementsTest, EmptyPlannedObjectSendsNothing) {
  const Snapshot baseline = Take();
  for (const char* type : {"influxdb_database", "influxdb_user", "influxdb_continuous_query"}) {
    SCOPED_TRACE(type);
    Attribute a{"empty", type, nullptr, "name", nullptr};
    EXPECT_THAT(SkippingRoad(a, json::object()),
                ::testing::HasSubstr("\"name\": must not be empty"));
    EXPECT_EQ(Take(), baseline);
  }
}

// Updates and deletes whose recorded or planned values were never
// validated: an update checks every policy and grant, recorded and planned,
// before its first statement, and a delete its names, so nothing is sent.
TEST_F(HostileStatementsTest, UpdatesAndDeletesCheckBeforeTheirFirstStatement) {
  ASSERT_TRUE(server_->Query("CREATE DATABASE \"udb\"").ok());
  ASSERT_TRUE(server_->Query("CREATE USER \"uuser\" WITH PASSWORD 'pw'").ok());
  const Snapshot baseline = Take();
  json db = Database("udb", Policy("rp", "1h", 1, ""));
  db["id"] = "udb";
  json db_more = db;
  db_more["retention_policies"].push_back(Policy("p2", "2h", 1, ""));
  db_more["retention_policies"].push_back(Policy("p3", "1h; DROP DATABASE \"victim\"", 1, ""));
  json db_forged = db;
  db_forged["retention_policies"][0]["name"] = "rp\n";
  json user = User("uuser", "pw", "victim");
  user["id"] = "influxdb-user:uuser";
  json user_forged = user;
  user_forged["grant"][0]["privilege"] = "ALL ON \"victim\" TO \"eve\"; DROP USER \"eve\" --";
  json user_admin = user;
  user_admin["admin"] = true;
  json db_gone = db;
  db_gone["id"] = "udb\r";
  json user_gone = user;
  user_gone["name"] = "uuser\t";
  json cq = Cq("c\x1b", "cqdb", kQuery, "");
  cq["id"] = "influxdb-cq:c";
  struct Case {
    const char* what;
    const char* type;
    json prior, planned;
    const char* refusal;
  };
  const Case cases[] = {
      {"a planned policy", "influxdb_database", db, db_more, "\"retention_policies.2.duration\""},
      {"a recorded policy", "influxdb_database", db_forged, db,
       "\"retention_policies.0.name\""},
      {"a recorded grant", "influxdb_user", user_forged, user_admin, "\"grant.0.privilege\""},
      {"deleting a database", "influxdb_database", db_gone,
       nullptr, "\"name\""},
      {"deleting a user", "influxdb_user", user_gone, nullptr,
       "\"name\""},
      {"deleting a query", "influxdb_continuous_query", cq, nullptr, "\"name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(ApplyStraight(c.type, c.prior, c.planned), ::testing::HasSubstr(c.refusal));
    EXPECT_EQ(Take(), baseline);
  }
  Remove({"db", "udb"});
  Remove({"user", "uuser"});
}

// Private data and raw states are the host's to hand back, and anyone may
// edit them: whatever the diagnostics quote of them, the reply decodes
// (protocol buffers refuse strings that are not UTF-8, so a failed decode
// would fail the call) and every text stays within a few kilobytes.
TEST_F(HostileStatementsTest, DiagnosticsOfHostileInputDecode) {
  const std::string junk = "\xFF\xFE" + std::string(100000, '\xC3') + "\x80\x80";
  std::vector<zvplugin5::Diagnostic> diags;
  auto keep = [&](const grpc::Status& rpc, const auto& resp) {
    EXPECT_TRUE(rpc.ok()) << rpc.error_message();
    diags.insert(diags.end(), resp.diagnostics().begin(), resp.diagnostics().end());
  };
  for (const std::string& raw : {"{\"name\": \"" + junk + "\"}", junk}) {
    zvplugin5::UpgradeResourceState::Request req;
    req.set_type_name("influxdb_database");
    req.mutable_raw_state()->set_json(raw);
    zvplugin5::UpgradeResourceState::Response resp;
    grpc::ClientContext ctx;
    keep(host_->stub().UpgradeResourceState(&ctx, req, &resp), resp);
  }
  const ResourceSchema* schema = host_->Schema("influxdb_database");
  Result<DynValue> config = configschema::CoerceValue(
      schema->block, *DynValueFromPlainJSON(Database("pdb", Policy("rp", "1h", 1, ""))));
  ASSERT_TRUE(config.ok());
  Result<std::string> state = EncodeMsgpack(*config, schema->type);
  Result<std::string> none = EncodeMsgpack(DynValue::Null(schema->type), schema->type);
  ASSERT_TRUE(state.ok() && none.ok());
  {
    zvplugin5::PlanResourceChange::Request req;
    req.set_type_name("influxdb_database");
    req.mutable_prior_state()->set_msgpack(*state);
    req.mutable_proposed_new_state()->set_msgpack(*state);
    req.mutable_config()->set_msgpack(*state);
    req.set_prior_private(junk);
    zvplugin5::PlanResourceChange::Response resp;
    grpc::ClientContext ctx;
    keep(host_->stub().PlanResourceChange(&ctx, req, &resp), resp);
  }
  {
    zvplugin5::ApplyResourceChange::Request req;
    req.set_type_name("influxdb_database");
    req.mutable_prior_state()->set_msgpack(*state);
    req.mutable_planned_state()->set_msgpack(*none);
    req.mutable_config()->set_msgpack(*none);
    req.set_planned_private(junk);
    zvplugin5::ApplyResourceChange::Response resp;
    grpc::ClientContext ctx;
    keep(host_->stub().ApplyResourceChange(&ctx, req, &resp), resp);
  }
  EXPECT_FALSE(diags.empty());
  for (const zvplugin5::Diagnostic& d : diags) {
    EXPECT_LE(d.summary().size(), 4096u) << d.summary().substr(0, 200);
    EXPECT_LE(d.detail().size(), 4096u);
  }

  // A long refused value that its refusal quotes, on both protocols: the
  // text comes back cut, and valid UTF-8 (a JSON dump would throw).
  std::string long_junk;
  for (int i = 0; i < 30000; ++i) long_junk += kInvalidMarker;
  const Attribute& duration = Attributes()[2];
  json attributes = duration.attributes(long_junk);
  for (std::string refusal : {SkippingRoad(duration, attributes), LegacyRoad(duration, attributes)}) {
    if (!refusal.empty() && refusal.back() == '\n') refusal.pop_back();
    EXPECT_LE(refusal.size(), 4096u);
    EXPECT_THAT(refusal, ::testing::EndsWith(" (cut)"));
    EXPECT_NO_THROW((void)json(refusal).dump());
  }
  Remove({"db", "pdb"});
}

}  // namespace
}  // namespace zv::zvhost
