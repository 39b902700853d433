// zvhost: the project's host tool.
//
//   zvhost schema  <run.json> [options]   the provider's schema
//   zvhost plan    <run.json> [options]   what applying would change
//   zvhost apply   <run.json> [options]   plan, then apply
//   zvhost refresh <run.json> [options]   bring the state up to the server
//   zvhost destroy <run.json> [options]   destroy everything in the state
//   zvhost import  <run.json> <resource> <id> [options]
//                                         adopt an existing object
//   zvhost demo    [plugin executable]    the demonstration
//
// Options, before or after the verb and the run file: --state FILE
// (default: <run.json>.zvstate), --plugin PATH (default: the plugin beside
// this executable), --parallelism N, --protocol 4|5 (default 5; 4 drives
// the plugin over the legacy protocol). --help (or -h) prints the usage.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zvhost/demo.h"
#include "zvhost/host.h"
#include "zvhost/legacy_host.h"  // --protocol 4

namespace {

using zv::Status;
using zv::zvhost::Host;

constexpr char kUsage[] =
    "usage: zvhost schema|plan|apply|refresh|destroy <run.json> [--state FILE] "
    "[--plugin PATH] [--parallelism N] [--protocol 4|5]\n"
    "       zvhost import <run.json> <resource> <id> [options]\n"
    "       zvhost demo [plugin executable]\n"
    "       zvhost --help\n"
    "Options may come before or after the verb and the run file.\n";

// The plugin beside this executable.
std::string DefaultPlugin(const char* argv0) {
  std::string self(argv0);
  size_t slash = self.rfind('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/zorvane-provider-influxdb";
}

struct Args {
  bool help = false;
  std::string verb;
  std::string run_path;
  std::string state_path;
  std::string plugin;
  int parallelism = 1;
  int protocol = 5;
  std::string import_address;  // import: the declared resource
  std::string import_id;       // import: the object's import identifier
};

// Options may stand anywhere; what is not an option is, in order, the verb
// and the run file. Fails with the reason for the usage message.
Status ParseArgs(const std::vector<std::string>& argv, const char* argv0, Args* args) {
  args->plugin = DefaultPlugin(argv0);
  std::vector<std::string> positional;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      args->help = true;
      return Status::Ok();
    }
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (arg != "--state" && arg != "--plugin" && arg != "--protocol" && arg != "--parallelism") {
      return Status::Error("unknown option " + arg);
    }
    if (i + 1 >= argv.size()) return Status::Error("option " + arg + " needs a value");
    const std::string& value = argv[++i];
    if (arg == "--state") {
      args->state_path = value;
    } else if (arg == "--plugin") {
      args->plugin = value;
    } else if (arg == "--protocol") {  // protocol 4: zvhost/legacy/
      args->protocol = std::atoi(value.c_str());
      if (args->protocol != 4 && args->protocol != 5) {
        return Status::Error("--protocol takes 4 or 5");
      }
    } else {
      args->parallelism = std::max(1, std::atoi(value.c_str()));
    }
  }
  if (positional.size() < 2) return Status::Error("a verb and a run file are needed");
  args->verb = positional[0];
  args->run_path = positional[1];
  if (args->verb == "import") {
    if (positional.size() != 4) {
      return Status::Error("import needs a run file, a resource and an identifier");
    }
    args->import_address = positional[2];
    args->import_id = positional[3];
  } else if (positional.size() != 2) {
    return Status::Error("a verb and a run file are needed");
  }
  if (args->state_path.empty()) args->state_path = args->run_path + ".zvstate";
  return Status::Ok();
}

Status RunVerb(const Args& args) {
  // Protocol 4: the same verbs over the legacy provider calls.
  if (args.protocol == 4) {
    return zv::zvhost::RunLegacyVerb({.verb = args.verb,
                                      .import_address = args.import_address,
                                      .import_id = args.import_id,
                                      .run_path = args.run_path,
                                      .state_path = args.state_path,
                                      .plugin = args.plugin});
  }
  ZV_ASSIGN_OR_RETURN(zv::zvhost::RunConfig run, zv::zvhost::LoadRunConfig(args.run_path));
  ZV_ASSIGN_OR_RETURN(std::unique_ptr<Host> host,
                      Host::Start({.plugin = args.plugin, .parallelism = args.parallelism}));
  if (args.verb == "schema") {
    std::fputs(host->SchemaText().c_str(), stdout);
    return Status::Ok();
  }
  ZV_ASSIGN_OR_RETURN(zv::zvhost::StateFile state, zv::zvhost::LoadStateFile(args.state_path));
  ZV_RETURN_IF_ERROR(host->Configure(run.provider));
  if (args.verb == "import") {
    return host->Import(run, args.import_address, args.import_id, &state, args.state_path);
  }
  ZV_RETURN_IF_ERROR(host->Refresh(&state));
  if (args.verb == "refresh") {
    ZV_RETURN_IF_ERROR(zv::zvhost::SaveStateFileAtomically(state, args.state_path));
    std::printf("State refreshed: %zu resources.\n", state.resources.size());
    return Status::Ok();
  }
  ZV_ASSIGN_OR_RETURN(zv::zvhost::RunPlan plan,
                      host->Plan(run, state, /*destroy_all=*/args.verb == "destroy"));
  std::fputs(host->RenderPlan(plan).c_str(), stdout);
  if (args.verb == "plan") return Status::Ok();
  // The refreshed state is kept even when nothing is to change.
  ZV_RETURN_IF_ERROR(zv::zvhost::SaveStateFileAtomically(state, args.state_path));
  ZV_RETURN_IF_ERROR(host->Apply(plan, &state, args.state_path));
  std::printf("Apply complete: %zu resources in the state.\n", state.resources.size());
  return Status::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> argv_rest(argv + 1, argv + argc);
  if (!argv_rest.empty() && argv_rest[0] == "demo") {
    std::string plugin = argv_rest.size() > 1 ? argv_rest[1] : DefaultPlugin(argv[0]);
    Status s = zv::zvhost::RunDemo(plugin, [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stdout);
      std::fflush(stdout);
    });
    if (!s.ok()) std::fprintf(stderr, "zvhost demo: %s\n", s.message().c_str());
    return s.ok() ? 0 : 1;
  }
  Args args;
  const std::vector<std::string> verbs = {"schema", "plan", "apply", "refresh", "destroy",
                                         "import"};
  Status parsed = ParseArgs(argv_rest, argv[0], &args);
  if (parsed.ok() && args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (parsed.ok() && std::find(verbs.begin(), verbs.end(), args.verb) == verbs.end()) {
    parsed = Status::Error("unknown verb " + args.verb);
  }
  if (!parsed.ok()) {
    std::fprintf(stderr, "zvhost: %s\n%s", parsed.message().c_str(), kUsage);
    return 2;
  }
  Status s = RunVerb(args);
  if (!s.ok()) {
    std::fprintf(stderr, "zvhost %s: %s\n", args.verb.c_str(), s.message().c_str());
    return 1;
  }
  return 0;
}
