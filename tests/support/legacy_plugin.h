// A plugin process speaking protocol 4 and the host's connection to it,
// for tests that drive a plugin over the legacy protocol.
#ifndef ZV_TESTS_SUPPORT_LEGACY_PLUGIN_H_
#define ZV_TESTS_SUPPORT_LEGACY_PLUGIN_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// First: its unqualified plugin::ConnInfo must not meet zv::plugin.
#include "zvhost/plugin_launcher.h"

#include "pellix/tls.h"
#include "zorvane/resource_config.h"
#include "zvhost/legacy/legacy_connection.h"

namespace zv::testing {

struct LegacyPlugin {
  std::unique_ptr<zvhost::PluginProcess> process;
  std::unique_ptr<zvhost::LegacyConnection> conn;

  // Launches `executable` with PLUGIN_PROTOCOL_VERSIONS=4 (with automatic
  // mutual TLS when `tls`) and opens the multiplexed connection, whose
  // broker waits `broker_wait`.
  static Result<LegacyPlugin> Start(
      const std::string& executable, bool tls, zvhost::EnvList env = {},
      std::chrono::milliseconds broker_wait = pellix::kBrokerTimeout) {
    LegacyPlugin p;
    ZV_ASSIGN_OR_RETURN(p.process, zvhost::PluginProcess::Start({.executable = executable,
                                                                 .versions = "4",
                                                                 .auto_mtls = tls,
                                                                 .extra_env = std::move(env),
                                                                 .allowed_protocols = {"netrpc"},
                                                                 .connect = false}));
    const zvhost::HandshakeFields& hs = p.process->handshake();
    if (hs.app_version != 4 || hs.protocol != "netrpc")
      return Status::Error("unexpected handshake " + hs.line);
    zvhost::LegacyConnectOptions options{.address = hs.address, .broker_wait = broker_wait};
    if (tls) {
      ZV_ASSIGN_OR_RETURN(std::string der, pellix::DecodeBase64NoPad(hs.server_cert));
      ZV_ASSIGN_OR_RETURN(options.server_cert_pem, pellix::CertificateDERToPEM(der));
      options.client_cert = p.process->client_certificate();
    }
    ZV_ASSIGN_OR_RETURN(p.conn, zvhost::LegacyConnection::Connect(options));
    return p;
  }

  // "Control.Quit", then the process's end.
  std::optional<zvhost::ExitStatus> Quit() {
    // The plugin may end before its answer is sent; its exit is what counts.
    (void)conn->Quit();
    conn.reset();
    return process->WaitForExit(std::chrono::seconds(10));
  }
};

// A legacy configuration whose raw and interpreted trees are `tree`.
inline std::shared_ptr<zorvane::ResourceConfig> LegacyConfig(zorvane::ConfigValue::Map tree) {
  auto c = std::make_shared<zorvane::ResourceConfig>();
  c->raw = tree;
  c->config = std::move(tree);
  return c;
}

// The provider `p` dispenses, with its schema fetched and configured against
// the InfluxDB server at `url`.
inline Result<std::shared_ptr<zorvane::ResourceProvider>> DispenseConfigured(
    LegacyPlugin& p, const std::string& url) {
  ZV_ASSIGN_OR_RETURN(std::shared_ptr<zorvane::ResourceProvider> provider,
                      p.conn->DispenseProvider());
  ZV_RETURN_IF_ERROR(provider->GetSchema({{"influxdb_database"}, {}}).status);
  ZV_RETURN_IF_ERROR(
      provider->Configure(LegacyConfig({{"url", zorvane::ConfigValue::String(url)}})));
  return provider;
}

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_LEGACY_PLUGIN_H_
