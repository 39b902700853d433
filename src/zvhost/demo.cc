/*
 * Drives the plugin host through four passes of refresh, plan and apply, and asks the InfluxDB
 * server directly what came of them. DemoRun builds the wanted configuration; Step refreshes the
 * shared StateFile, plans against it and applies the plan, which leaves the StateFile changed for
 * the next pass. The passes therefore have to run in order and with one password, or the later
 * plans would show other changes. An early error return destroys the host before the server,
 * because locals go in reverse order of declaration.
 */
#include "zvhost/demo.h"

#include <unistd.h>

#include <random>

#include <nlohmann/json.hpp>

#include "zvhost/host.h"
#include "zvhost/influxd_server.h"
#include "zvhost/plugin_launcher.h"

namespace zv::zvhost {

namespace {

using nlohmann::json;

// A fresh password for the demonstration's user on each run: no password
// is built into the program.
std::string FreshPassword() {
  // 16 divides the generator's range evenly, so the remainder favours no digit; at four bits a
  // character, 24 characters hold at most 96 bits.
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 24; ++i) out.push_back(kHex[random() % 16]);
  return out;
}

// The type and the second field of a resource must stay the same from call to call, because
// Host::Plan matches resources to the state by them. A changed second field would be planned as a
// destroy and a creation instead of an update.
RunConfig DemoRun(const InfluxdServer& server, const std::string& password,
                  const std::string& long_policy_duration, const std::string& privilege) {
  RunConfig run;
  run.provider = {{"url", server.base_url()},
                  {"username", server.admin_username()},
                  {"password", server.admin_password()}};
  run.resources.push_back(
      {"influxdb_database", "metrics",
       {{"name", "metrics"},
        {"retention_policies",
         json::array({{{"name", "week"}, {"duration", "168h"}, {"default", true}},
                      {{"name", "long_term"}, {"duration", long_policy_duration}}})}}});
  run.resources.push_back({"influxdb_user", "alice",
                           {{"name", "alice"},
                            {"password", password},
                            {"grant", json::array({{{"database", "metrics"},
                                                    {"privilege", privilege}}})}}});
  run.resources.push_back(
      {"influxdb_continuous_query", "hourly_mean",
       {{"name", "hourly_mean"},
        {"database", "metrics"},
        {"query",
         "SELECT mean(value) INTO \"long_term\".\"cpu_hourly\" FROM \"cpu\" GROUP BY time(1h)"}}});
  return run;
}

// The objects as the server itself reports them, asked directly.
void ShowServer(const InfluxdServer& server, const std::function<void(const std::string&)>& out) {
  out("  as the server reports them:");
  auto show = [&](const std::string& label, const std::string& statement) {
    Result<std::string> answer = server.Query(statement);
    // A failed query puts its message in text, which then normally fails to parse, so the handler
    // below prints it as it stands. JSON without a results entry takes the same way out, because
    // at() throws.
    std::string text = answer.ok() ? *answer : answer.status().message();
    try {
      json j = json::parse(text);
      const json& result = j.at("results").at(0);
      if (!result.contains("series")) {
        out("    " + label + ": (none)");
        return;
      }
      for (const json& series : result["series"]) {
        out("    " + label + ": " + series.value("columns", json::array()).dump());
        for (const json& row : series.value("values", json::array())) out("      " + row.dump());
      }
    } catch (const std::exception&) {
      out("    " + label + ": " + text);
    }
  };
  show("databases", "SHOW DATABASES");
  if (server.FirstColumn("SHOW DATABASES").ok()) {
    auto names = server.FirstColumn("SHOW DATABASES");
    for (const std::string& db : *names) {
      // Asked only while the database is listed: the statement names it, and the last pass removes
      // it.
      if (db == "metrics") show("retention policies on metrics", "SHOW RETENTION POLICIES ON metrics");
    }
  }
  show("users", "SHOW USERS");
  Result<std::vector<std::string>> users = server.FirstColumn("SHOW USERS");
  if (users.ok()) {
    for (const std::string& u : *users) {
      if (u == "alice") show("grants of alice", "SHOW GRANTS FOR alice");
    }
  }
  show("continuous queries", "SHOW CONTINUOUS QUERIES");
}

// Nothing is applied unless the refresh and the plan have succeeded. The plan reads the refreshed
// state, so an object that has vanished from the server is planned as a creation.
Status Step(Host& host, const RunConfig& run, StateFile* state, const std::string& state_path,
            bool destroy_all, const std::function<void(const std::string&)>& out) {
  ZV_RETURN_IF_ERROR(host.Refresh(state));
  ZV_ASSIGN_OR_RETURN(RunPlan plan, host.Plan(run, *state, destroy_all));
  out("  plan:");
  std::string text = host.RenderPlan(plan);
  size_t start = 0;
  // For "No changes." and its newline, the newline is found at 11 and start becomes 12, the size
  // of the text, so no empty last line is printed. Without a final newline, substr stops at the
  // end of the text.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out("  " + text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  out("  apply:");
  return host.Apply(plan, state, state_path);
}

}  // namespace

Status RunDemo(const std::string& plugin, const std::function<void(const std::string&)>& out) {
  out("Starting a throwaway InfluxDB server on loopback (authentication on)...");
  ZV_ASSIGN_OR_RETURN(std::unique_ptr<InfluxdServer> server, InfluxdServer::Start({true}));
  out("  " + server->base_url() + ", administrator " + server->admin_username());

  HostOptions options;
  options.plugin = plugin;
  options.out = [&out](const std::string& line) { out("    " + line); };
  out("Starting the plugin as the host does (protocol 5, automatic mutual TLS)...");
  ZV_ASSIGN_OR_RETURN(std::unique_ptr<Host> host, Host::Start(options));
  std::string types;
  for (const char* t : {"influxdb_database", "influxdb_user", "influxdb_continuous_query",
                        "influxdb_subscription"}) {
    if (host->Schema(t)) types += std::string(types.empty() ? "" : ", ") + t;
  }
  const HandshakeFields& hs = host->plugin()->handshake();
  out("  handshake: core version " + std::to_string(hs.core_version) + ", protocol " +
      std::to_string(hs.app_version) + " (" + hs.protocol + ") on " + hs.network + " " +
      hs.address + ", server certificate of " + std::to_string(hs.server_cert.size()) +
      " base64 characters");
  // In the gRPC health protocol the value 1 means SERVING. Another answer is printed but does not
  // end the run.
  Result<int> health = CheckHealth(host->plugin()->channel(), "plugin");
  out(std::string("  health of \"plugin\": ") +
      (!health.ok() ? health.status().message() : *health == 1 ? "SERVING" : "not serving"));
  out("  resource types offered: " + types);

  const std::string password = FreshPassword();
  RunConfig first = DemoRun(*server, password, "8760h", "READ");
  ZV_RETURN_IF_ERROR(host->Configure(first.provider));
  out("  provider configured against " + server->base_url());

  const std::string state_path = server->dir() + "/demo.zvstate";
  StateFile state;

  out("");
  out("1. Create a database with two retention policies, a user with a grant and a "
      "continuous query");
  ZV_RETURN_IF_ERROR(Step(*host, first, &state, state_path, false, out));
  ShowServer(*server, out);

  out("");
  out("2. Shorten the long-term policy to 4380h and raise alice's grant to WRITE");
  RunConfig second = DemoRun(*server, password, "4380h", "WRITE");
  ZV_RETURN_IF_ERROR(Step(*host, second, &state, state_path, false, out));
  ShowServer(*server, out);

  out("");
  out("3. Plan again: nothing should change");
  ZV_RETURN_IF_ERROR(Step(*host, second, &state, state_path, false, out));

  out("");
  out("4. Destroy everything");
  // With destroy_all set, Plan takes its work from the state alone, so the contents of second have
  // no effect on this pass.
  ZV_RETURN_IF_ERROR(Step(*host, second, &state, state_path, true, out));
  ShowServer(*server, out);

  out("");
  out("Stopping the plugin and the server.");
  // Copied before Stop, which destroys the plugin object that hs was obtained from.
  const std::string socket = hs.address;
  std::optional<ExitStatus> end = host->Stop();
  const bool socket_gone = access(socket.c_str(), F_OK) != 0;
  out("  plugin exit status " + std::to_string(end ? end->code : -1) +
      (end && end->killed ? " (killed)" : "") + ", socket file " +
      (socket_gone ? "removed" : "still there"));
  server.reset();
  // The server is already released here, whichever way this goes. A missing exit status, a nonzero
  // code or a leftover socket file fails the demonstration even though the four passes succeeded.
  if (!end || !end->exited || end->code != 0 || !socket_gone) {
    return Status::Error("the plugin did not end cleanly");
  }
  out("Done.");
  return Status::Ok();
}

}  // namespace zv::zvhost
