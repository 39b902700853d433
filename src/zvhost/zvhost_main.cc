// zvhost: the project's host tool. One verb for now:
//
//   zvhost demo [plugin executable]
//
// starts the plugin as the host does (automatic mutual TLS on), prints the
// handshake fields, checks health and shuts the plugin down.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

#include "zvhost/plugin_launcher.h"

namespace {

using Verb = std::function<int(const std::vector<std::string>& args)>;

// The plugin beside this executable, unless named.
std::string PluginPath(const std::vector<std::string>& args, const char* argv0) {
  if (!args.empty()) return args[0];
  std::string self(argv0);
  size_t slash = self.rfind('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/zorvane-provider-influxdb";
}

int Demo(const std::string& plugin_path) {
  auto plugin = zv::zvhost::PluginProcess::Start(
      {.executable = plugin_path, .auto_mtls = true});
  if (!plugin.ok()) {
    std::fprintf(stderr, "zvhost: %s\n", plugin.status().message().c_str());
    return 1;
  }
  const zv::zvhost::HandshakeFields& hs = (*plugin)->handshake();
  std::printf("handshake:\n  core version   %d\n  protocol       %d (%s)\n"
              "  address        %s %s\n  server cert    %zu base64 characters\n",
              hs.core_version, hs.app_version, hs.protocol.c_str(), hs.network.c_str(),
              hs.address.c_str(), hs.server_cert.size());
  for (const char* service : {"", "plugin"}) {
    zv::Result<int> health = zv::zvhost::CheckHealth((*plugin)->channel(), service);
    std::printf("health %-8s %s\n", (std::string("\"") + service + "\"").c_str(),
                !health.ok()      ? health.status().message().c_str()
                : *health == 1    ? "SERVING"
                                  : "not serving");
  }
  zv::zvhost::ExitStatus end = (*plugin)->Stop();
  bool socket_gone = access(hs.address.c_str(), F_OK) != 0;
  std::printf("shutdown: exit status %d%s, socket file %s\n", end.code,
              end.killed ? " (killed)" : "", socket_gone ? "removed" : "still there");
  return end.exited && end.code == 0 && socket_gone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* argv0 = argv[0];
  const std::map<std::string, Verb> verbs = {
      {"demo", [argv0](const std::vector<std::string>& rest) {
         return Demo(PluginPath(rest, argv0));
       }},
  };
  if (args.empty() || !verbs.count(args[0])) {
    std::fprintf(stderr, "usage: zvhost demo [plugin executable]\n");
    return 2;
  }
  std::string verb = args[0];
  args.erase(args.begin());
  return verbs.at(verb)(args);
}
