// Large and hostile requests for the provider's resource calls, built as the
// raw MessagePack a host could send, and a driver that sends them to a real
// plugin child over gRPC while watching the child's resident memory.
//
// A shape is a resource type and a value builder: given a byte budget it
// returns one encoded value of about that size (long lists of tiny objects,
// long strings, nesting the schema does not allow), and optionally private
// data to send beside it. RequestDriver runs ValidateResourceTypeConfig,
// PlanResourceChange (a create) and ApplyResourceChange with the value, each
// sized so that the whole request fits the transport's 4 MB limit; or, for
// a stored state, UpgradeResourceState.
//
//   auto driver = RequestDriver::Start(plugin_path);
//   for (const RequestShape& shape : RequestShapes()) {
//     std::vector<CallOutcome> calls = (*driver)->Run(shape);
//   }
//
// Not thread-safe: one thread drives one RequestDriver.
#ifndef ZV_TESTS_SUPPORT_REQUEST_SHAPES_H_
#define ZV_TESTS_SUPPORT_REQUEST_SHAPES_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "support/recording_http_server.h"
#include "zvhost/plugin_launcher.h"
#include "zvplugin5/zvplugin5.grpc.pb.h"

namespace zv::testing {

// The largest request the plugin's gRPC server takes.
inline constexpr size_t kTransportLimit = 4 * 1024 * 1024;

struct RequestShape {
  std::string name;
  std::string type_name;  // influxdb_database, influxdb_user, ...
  // One encoded value of the resource type, of at most `budget` bytes.
  std::function<std::string(size_t budget)> value;
  // Private data sent with the plan and the apply; empty: none.
  std::function<std::string(size_t budget)> private_data;
  // A stored state in its JSON form, for UpgradeResourceState; a shape with
  // one is sent through that call alone.
  std::function<std::string(size_t budget)> json_state;
};

// Every shape the memory measurement covers.
std::vector<RequestShape> RequestShapes();

// The schema's bounds: the most retention policies of a database and grants
// of a user.
inline constexpr size_t kMaxPolicies = 10000;
inline constexpr size_t kMaxGrants = 100000;

// Shapes with an exact element count, for checking the schema's bounds.
RequestShape DatabaseWithPolicies(size_t count);
RequestShape UserWithGrants(size_t count);

// A process's memory figures from /proc/<pid>/status, in kB.
struct ProcessMemory {
  int64_t rss_kb = 0;   // VmRSS
  int64_t peak_kb = 0;  // VmHWM
};
Result<ProcessMemory> ReadProcessMemory(pid_t pid);
// Restarts the peak (VmHWM) at the current resident size.
Status ResetPeakMemory(pid_t pid);

struct CallOutcome {
  std::string call;  // "validate", "plan", "apply", "upgrade"
  size_t request_bytes = 0;
  grpc::Status status;  // the transport's outcome
  std::vector<std::string> errors;  // error diagnostics, summary and detail
  std::chrono::milliseconds elapsed{0};
  int64_t peak_kb = 0;  // the child's peak resident memory during the call
  // The child's processor time (user and system, all threads) during the
  // call: steadier than `elapsed` on a busy machine.
  std::chrono::milliseconds cpu{0};
};

class RequestDriver {
 public:
  // Starts the plugin and configures it against `url` (an InfluxDB without
  // authentication), or when none is given against a server of its own
  // that refuses every statement, so that an apply fails at its first one.
  static Result<std::unique_ptr<RequestDriver>> Start(const std::string& plugin,
                                                      const std::string& url = "");

  // The three calls with `shape`'s value, sized for each request. The
  // apply takes the planned state and private data when the plan gave them,
  // else the value itself.
  std::vector<CallOutcome> Run(const RequestShape& shape);

  pid_t pid() const { return plugin_->pid(); }
  zvplugin5::Provider::Stub& stub() { return *stub_; }

 private:
  RequestDriver() = default;
  // One call of `method` with `req`, timed, with the child's peak memory.
  template <typename Request, typename Response>
  CallOutcome Send(const std::string& call, const Request& req, Response* resp,
                   grpc::Status (zvplugin5::Provider::Stub::*method)(grpc::ClientContext*,
                                                                     const Request&, Response*));

  std::unique_ptr<RecordingHttpServer> server_;
  std::unique_ptr<zvhost::PluginProcess> plugin_;
  std::unique_ptr<zvplugin5::Provider::Stub> stub_;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_REQUEST_SHAPES_H_
