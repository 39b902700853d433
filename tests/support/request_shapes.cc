/*
 * Builds resource values of demanding shapes, sends them to a plugin process over gRPC and
 * measures what each call costs. A shape holds functions that turn a byte budget into encoded
 * bytes; RequestDriver::Run calls them with the room that a request leaves, and Send surrounds
 * each call with readings of time, processor time and peak memory. RequestDriver::Start has to
 * come first, since it launches the plugin and configures it. The apply call builds on the plan
 * before it and passes on what that returned.
 */
#include "support/request_shapes.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <msgpack.hpp>
#include <sstream>
#include <utility>

#include "support/proc_status.h"

namespace zv::testing {
namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// What is left for the lists and strings once the fixed parts are written.
constexpr size_t kOverhead = 256;

// A msgpack string is a header with the length followed by the bare bytes, so both calls must be
// given the same size.
void PackString(Packer& p, std::string_view s) {
  p.pack_str(static_cast<uint32_t>(s.size()));
  p.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

void PackKey(Packer& p, std::string_view key) { PackString(p, key); }

std::string Bytes(const msgpack::sbuffer& buffer) {
  return std::string(buffer.data(), buffer.size());
}

// A budget of 1256 leaves 1000; one of 256 or less gives 0, where a plain subtraction would wrap
// to a huge size.
size_t Room(size_t budget) { return budget > kOverhead ? budget - kOverhead : 0; }

// An influxdb_database: {id: nil, name, retention_policies: <list>}, with
// `policies` writing the list.
std::string Database(std::string_view name, const std::function<void(Packer&)>& policies) {
  msgpack::sbuffer buffer;
  Packer p(buffer);
  // The header fixes the number of pairs: a key added below needs a higher count here. In the same
  // way `policies` must write exactly one value, or the rest of the map is misread.
  p.pack_map(3);
  PackKey(p, "id");
  p.pack_nil();
  PackKey(p, "name");
  PackString(p, name);
  PackKey(p, "retention_policies");
  policies(p);
  return Bytes(buffer);
}

// An influxdb_user: {admin: nil, grant: <set>, id: nil, name, password}.
std::string User(std::string_view password, const std::function<void(Packer&)>& grants) {
  msgpack::sbuffer buffer;
  Packer p(buffer);
  // Five pairs follow; `grants` writes the value of the second and must write just one.
  p.pack_map(5);
  PackKey(p, "admin");
  p.pack_nil();
  PackKey(p, "grant");
  grants(p);
  PackKey(p, "id");
  p.pack_nil();
  PackKey(p, "name");
  PackString(p, "u");
  PackKey(p, "password");
  PackString(p, password);
  return Bytes(buffer);
}

void Policy(Packer& p, std::string_view name, std::string_view duration) {
  p.pack_map(5);
  PackKey(p, "default");
  p.pack_false();
  PackKey(p, "duration");
  PackString(p, duration);
  PackKey(p, "name");
  PackString(p, name);
  PackKey(p, "replication");
  p.pack_int(1);
  PackKey(p, "shardgroupduration");
  PackString(p, "");
}

void Grant(Packer& p, std::string_view database) {
  p.pack_map(2);
  PackKey(p, "database");
  PackString(p, database);
  PackKey(p, "privilege");
  PackString(p, "READ");
}

// `count` empty maps: the cheapest element a list of objects can hold.
void EmptyObjects(Packer& p, size_t count) {
  p.pack_array(static_cast<uint32_t>(count));
  // An empty map is a single byte in msgpack, hence the element size of 1 that the callers give to
  // Fit.
  for (size_t i = 0; i < count; ++i) p.pack_map(0);
}

void Policies(Packer& p, size_t count) {
  p.pack_array(static_cast<uint32_t>(count));
  // Numbered from p0 upwards, so no two policies of a list share a name.
  for (size_t i = 0; i < count; ++i) Policy(p, "p" + std::to_string(i), "1h");
}

void Grants(Packer& p, size_t count) {
  p.pack_array(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) Grant(p, "d" + std::to_string(i));
}

// How many elements of `per_element` bytes fit the budget.
size_t Fit(size_t budget, size_t per_element) { return Room(budget) / per_element; }

// The encoded size of one element, measured rather than worked out by hand.
size_t PolicySize() {
  msgpack::sbuffer b;
  Packer p(b);
  // The seven-digit name is as long as that of any index below ten million, so shorter indexes
  // only make the list smaller than reckoned. This policy takes 69 bytes: a budget of 69256 leaves
  // 69000, which holds 1000 of them.
  Policy(p, "p1000000", "1h");
  return b.size();
}

size_t GrantSize() {
  msgpack::sbuffer b;
  Packer p(b);
  // Measured with a seven-digit name for the same reason as in PolicySize; one grant comes to 34
  // bytes.
  Grant(p, "d1000000");
  return b.size();
}

// A JSON text nested `depth` arrays deep inside an object.
std::string DeepJson(size_t budget) {
  // Each level costs two bytes, its opening and its closing bracket: a budget of 1256 gives 500
  // levels. The six bytes around them come out of kOverhead.
  const size_t depth = Room(budget) / 2;
  return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

// The budget is ignored, so the encoded size depends on `count` alone and may exceed what Run asks
// for. The lambdas hold `count` by value because they outlive this call.
RequestShape DatabaseWithPolicies(size_t count) {
  return {"database_policies_" + std::to_string(count), "influxdb_database",
          [count](size_t) {
            return Database("db", [count](Packer& p) { Policies(p, count); });
          },
          nullptr};
}

RequestShape UserWithGrants(size_t count) {
  return {"user_grants_" + std::to_string(count), "influxdb_user",
          [count](size_t) { return User("pw", [count](Packer& p) { Grants(p, count); }); },
          nullptr};
}

// Apart from the two shapes with a fixed count, each entry grows with the budget it is given, in
// its value, its stored JSON or its private data. The lambdas run only when a shape is used, so
// building this list is cheap.
std::vector<RequestShape> RequestShapes() {
  std::vector<RequestShape> shapes;
  shapes.push_back({"empty_policy_objects", "influxdb_database",
                    [](size_t budget) {
                      return Database("db", [budget](Packer& p) {
                        EmptyObjects(p, Fit(budget, 1));
                      });
                    },
                    nullptr});
  shapes.push_back({"full_policy_objects", "influxdb_database",
                    [](size_t budget) {
                      return Database("db", [budget](Packer& p) {
                        Policies(p, Fit(budget, PolicySize()));
                      });
                    },
                    nullptr});
  shapes.push_back({"empty_grant_objects", "influxdb_user",
                    [](size_t budget) {
                      return User("pw", [budget](Packer& p) { EmptyObjects(p, Fit(budget, 1)); });
                    },
                    nullptr});
  shapes.push_back({"full_grant_objects", "influxdb_user",
                    [](size_t budget) {
                      return User("pw", [budget](Packer& p) {
                        Grants(p, Fit(budget, GrantSize()));
                      });
                    },
                    nullptr});
  // The most elements the schema takes, each as small as it can be.
  shapes.push_back(DatabaseWithPolicies(kMaxPolicies));
  shapes.push_back(UserWithGrants(kMaxGrants));
  shapes.push_back({"long_database_name", "influxdb_database",
                    [](size_t budget) {
                      // The name takes all the room and the policy list stays empty, so a single
                      // string carries the size.
                      return Database(std::string(Room(budget), 'n'),
                                      [](Packer& p) { p.pack_array(0); });
                    },
                    nullptr});
  shapes.push_back({"long_policy_duration", "influxdb_database",
                    [](size_t budget) {
                      return Database("db", [budget](Packer& p) {
                        p.pack_array(1);
                        // As many digits as there is room for, closed by the unit, so that the
                        // text keeps the form of a duration.
                        Policy(p, "p", std::string(Room(budget), '1') + "h");
                      });
                    },
                    nullptr});
  shapes.push_back({"long_password", "influxdb_user",
                    [](size_t budget) {
                      return User(std::string(Room(budget), 'p'),
                                  [](Packer& p) { p.pack_array(0); });
                    },
                    nullptr});
  shapes.push_back({"long_query", "influxdb_continuous_query",
                    [](size_t budget) {
                      msgpack::sbuffer buffer;
                      Packer p(buffer);
                      p.pack_map(5);
                      PackKey(p, "database");
                      PackString(p, "db");
                      PackKey(p, "id");
                      p.pack_nil();
                      PackKey(p, "name");
                      PackString(p, "cq");
                      PackKey(p, "query");
                      // The padding stands in the WHERE clause, between a fixed beginning and end,
                      // so the text keeps the outline of a whole query.
                      PackString(p, "SELECT mean(v) INTO m2 FROM m1 WHERE " +
                                        std::string(Room(budget), 'x') + " GROUP BY time(1h)");
                      PackKey(p, "resample");
                      p.pack_nil();
                      return Bytes(buffer);
                    },
                    nullptr});
  shapes.push_back({"deep_nested_arrays", "influxdb_database",
                    [](size_t budget) {
                      return Database("db", [budget](Packer& p) {
                        const size_t depth = Room(budget);
                        // The header of a one-element array is one byte and its element is the
                        // next array, so 1000 bytes of room nest 1000 deep. The empty map after
                        // the loop fills the innermost array; without it the encoding would be cut
                        // short.
                        for (size_t i = 0; i < depth; ++i) p.pack_array(1);
                        p.pack_map(0);
                      });
                    },
                    nullptr});
  // With JSON state set, Run makes the upgrade call alone and returns, so the null `value` is not
  // called.
  shapes.push_back({"stored_empty_policies", "influxdb_database", nullptr, nullptr,
                    [](size_t budget) {
                      std::string json = R"({"id":"db","name":"db","retention_policies":[{})";
                      const size_t count = Room(budget) / 3;
                      // Starts at 1 because the first element is already in the opening text. Each
                      // further one adds the three bytes ",{}": a room of 300 gives 100 elements,
                      // 99 of them added here.
                      for (size_t i = 1; i < count; ++i) json += ",{}";
                      return json + "]}";
                    }});
  // The value is kept to 33 bytes so that nearly the whole request is left for the private data.
  shapes.push_back({"deep_private_data", "influxdb_database",
                    [](size_t) { return Database("db", [](Packer& p) { p.pack_array(0); }); },
                    DeepJson});
  return shapes;
}

Result<ProcessMemory> ReadProcessMemory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return Status::Error("cannot read the status of process " + std::to_string(pid));
  ProcessMemory m;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t kb = 0;
    // Reads lines such as "VmRSS: 1234 kB". On a line whose second word is no number the
    // extraction fails, which does not carry over: `fields` is made anew for each line, and only
    // the two keys below are used.
    fields >> key >> kb;
    if (key == "VmRSS:") m.rss_kb = kb;
    if (key == "VmHWM:") m.peak_kb = kb;
  }
  return m;
}

Status ResetPeakMemory(pid_t pid) {
  // Writing 5 to clear_refs restarts the peak resident size of the process.
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  // Closing flushes the buffered text, so a write that the kernel refuses shows in the stream's
  // state before the check; left to the destructor, it would go unnoticed.
  out.close();
  if (!out) return Status::Error("cannot reset the peak memory of " + std::to_string(pid));
  return Status::Ok();
}

Result<std::unique_ptr<RequestDriver>> RequestDriver::Start(const std::string& plugin,
                                                            const std::string& url) {
  std::unique_ptr<RequestDriver> driver(new RequestDriver());
  // Without a URL the plugin talks to a local server that answers each request with status 200 and
  // a statement error in the body, so no database is needed.
  if (url.empty()) {
    driver->server_ = std::make_unique<RecordingHttpServer>();
    driver->server_->SetAnswer(
        {.status = 200, .body = R"({"results":[{"statement_id":0,"error":"refused here"}]})"});
  }
  ZV_ASSIGN_OR_RETURN(driver->plugin_,
                      zvhost::PluginProcess::Start({.executable = plugin, .auto_mtls = true}));
  driver->stub_ = zvplugin5::Provider::NewStub(driver->plugin_->channel());
  msgpack::sbuffer buffer;
  Packer p(buffer);
  // Every provider setting, as a host sends them after preparing the
  // configuration (unset texts empty, the limits at their defaults).
  p.pack_map(9);
  // Four of the nine entries announced above; the other five follow, and the keys go out in
  // alphabetical order.
  for (const char* empty : {"ca_certificate", "client_certificate", "client_key", "password"}) {
    PackKey(p, empty);
    PackString(p, "");
  }
  PackKey(p, "retries");
  p.pack(3);
  PackKey(p, "skip_ssl_verify");
  p.pack_false();
  PackKey(p, "timeout");
  PackString(p, "5m");
  PackKey(p, "url");
  PackString(p, url.empty() ? driver->server_->base_url() : url);
  PackKey(p, "username");
  PackString(p, "");
  zvplugin5::Configure::Request req;
  req.mutable_config()->set_msgpack(Bytes(buffer));
  zvplugin5::Configure::Response resp;
  grpc::ClientContext ctx;
  grpc::Status s = driver->stub_->Configure(&ctx, req, &resp);
  // A failure can come in two ways, as a gRPC status or as an error diagnostic in a successful
  // answer. Both end the start, and the half-built driver is destroyed with its pointer;
  // diagnostics of other severities are let through.
  if (!s.ok()) return Status::Error("Configure: " + s.error_message());
  for (const auto& d : resp.diagnostics()) {
    if (d.severity() == zvplugin5::Diagnostic::ERROR) {
      return Status::Error("Configure: " + d.summary());
    }
  }
  return driver;
}

namespace {

// Room in one request for the other fields and the framing.
constexpr size_t kRequestMargin = 64 * 1024;

}  // namespace

// Makes one blocking call through the stub method given and records its cost. The peak is reset
// just before the call so that the reading after it belongs to this call; where the reset fails,
// the reading may include an earlier, higher peak.
template <typename Request, typename Response>
CallOutcome RequestDriver::Send(
    const std::string& call, const Request& req, Response* resp,
    grpc::Status (zvplugin5::Provider::Stub::*method)(grpc::ClientContext*, const Request&,
                                                      Response*)) {
  CallOutcome out;
  out.call = call;
  out.request_bytes = req.ByteSizeLong();
  (void)ResetPeakMemory(pid());
  grpc::ClientContext ctx;
  // A plugin that hangs ends as a failed status after five minutes instead of blocking the run.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
  // Read before the wall clock starts, and again after it stops, so that the time spent reading
  // /proc stays out of `elapsed`.
  const double cpu_start = ProcCpuSeconds(pid());
  const auto start = std::chrono::steady_clock::now();
  out.status = (stub_.get()->*method)(&ctx, req, resp);
  out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // The figure moves in clock ticks, 10 ms each at 100 ticks a second, so a short call can show 0.
  out.cpu = std::chrono::milliseconds(
      static_cast<int64_t>(1000 * (ProcCpuSeconds(pid()) - cpu_start)));
  // Taken before the status is checked, so a failed call still reports its memory if the process
  // can be read.
  if (Result<ProcessMemory> m = ReadProcessMemory(pid()); m.ok()) out.peak_kb = m->peak_kb;
  if (!out.status.ok()) return out;
  for (const auto& d : resp->diagnostics()) {
    if (d.severity() == zvplugin5::Diagnostic::ERROR) {
      out.errors.push_back(d.summary() + (d.detail().empty() ? "" : ": " + d.detail()));
    }
  }
  return out;
}

std::vector<CallOutcome> RequestDriver::Run(const RequestShape& shape) {
  std::vector<CallOutcome> outcomes;
  // The budget for one request: what the transport takes, less a margin for the fields around the
  // value.
  const size_t whole = kTransportLimit - kRequestMargin;
  if (shape.json_state) {
    zvplugin5::UpgradeResourceState::Request req;
    req.set_type_name(shape.type_name);
    req.mutable_raw_state()->set_json(shape.json_state(whole));
    zvplugin5::UpgradeResourceState::Response resp;
    outcomes.push_back(Send("upgrade", req, &resp, &zvplugin5::Provider::Stub::UpgradeResourceState));
    return outcomes;
  }
  {
    zvplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name(shape.type_name);
    // Validation carries the value once, so the shape may fill the whole budget here, about twice
    // what it gets for the plan.
    req.mutable_config()->set_msgpack(shape.value(whole));
    zvplugin5::ValidateResourceTypeConfig::Response resp;
    outcomes.push_back(Send("validate", req, &resp, &zvplugin5::Provider::Stub::ValidateResourceTypeConfig));
  }
  // The plan and the apply carry the value twice (configuration and
  // proposed or planned state), and the private data beside it.
  const std::string value = shape.value(whole / 2);
  // The byte 0xc0 is msgpack's nil; sent as the prior state, it says that there is none.
  const std::string nil(1, '\xc0');
  // A value too large to travel twice goes as the state alone: the plugin
  // plans and applies from the states, not from the configuration.
  const std::string& config = 2 * value.size() <= whole ? value : nil;
  std::string private_data;
  // Gets what the two copies of the value leave. The subtraction is unsigned, so a shape with
  // private data must keep its value within half of `whole`.
  if (shape.private_data) private_data = shape.private_data(whole - 2 * value.size());
  // The starting point for the apply if the plan fails: it is then sent with the unplanned value,
  // so each shape that gets here has an apply measured.
  std::string planned = value;
  std::string planned_private = private_data;
  {
    zvplugin5::PlanResourceChange::Request req;
    req.set_type_name(shape.type_name);
    req.mutable_prior_state()->set_msgpack(nil);
    req.mutable_proposed_new_state()->set_msgpack(value);
    req.mutable_config()->set_msgpack(config);
    req.set_prior_private(private_data);
    zvplugin5::PlanResourceChange::Response resp;
    outcomes.push_back(Send("plan", req, &resp, &zvplugin5::Provider::Stub::PlanResourceChange));
    // Only a plan without errors has a state worth passing on; the apply then receives the planned
    // state and private data just as the plugin returned them.
    if (outcomes.back().status.ok() && outcomes.back().errors.empty()) {
      planned = resp.planned_state().msgpack();
      planned_private = resp.planned_private();
    }
  }
  {
    zvplugin5::ApplyResourceChange::Request req;
    req.set_type_name(shape.type_name);
    req.mutable_prior_state()->set_msgpack(nil);
    req.mutable_planned_state()->set_msgpack(planned);
    req.mutable_config()->set_msgpack(config);
    req.set_planned_private(planned_private);
    zvplugin5::ApplyResourceChange::Response resp;
    outcomes.push_back(Send("apply", req, &resp, &zvplugin5::Provider::Stub::ApplyResourceChange));
  }
  return outcomes;
}

}  // namespace zv::testing
