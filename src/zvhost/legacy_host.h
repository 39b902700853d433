// LegacyHost: the host tool's runs driven over protocol 4.
//
// The same run description and state file as the protocol-5 host
// (zvhost/host.h), driven through the legacy provider calls instead: the
// plugin is launched with PLUGIN_PROTOCOL_VERSIONS=4 and automatic mutual
// TLS, "provider" is dispensed over the multiplexed connection, and every
// step uses the flat records -- Configure, Refresh, Diff and Apply, and
// ImportState for an import. States are stored in their JSON value form, as
// the protocol-5 host stores them, and the instance's meta as the private
// data, so either host can carry on from the other's state file.
//
// A replacement is carried out as the legacy protocol does it: destroy,
// then a fresh plan and create.
#ifndef ZV_ZVHOST_LEGACY_HOST_H_
#define ZV_ZVHOST_LEGACY_HOST_H_

#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "zvhost/host_files.h"
#include "zvhost/plugin_launcher.h"

namespace zv::zvhost {

struct LegacyRunOptions {
  std::string verb;  // "schema", "plan", "apply", "refresh", "destroy" or "import"
  // For "import": the declared resource (ImportTarget) and the object's
  // import identifier.
  std::string import_address;
  std::string import_id;
  std::string run_path;
  std::string state_path;
  std::string plugin;  // the plugin executable
  EnvList env;         // added to the plugin's environment
  // Receives every line printed; absent: standard output.
  std::function<void(const std::string& line)> out;
};

// Runs one verb of the host tool over protocol 4.
Status RunLegacyVerb(const LegacyRunOptions& options);

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_LEGACY_HOST_H_
