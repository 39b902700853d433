/*
 * Runs a private influxd on loopback ports, with its data in a temporary directory, and talks to
 * it over HTTP. Start makes the directory, then repeats Launch and WaitUntilReady while ports
 * collide, and creates an administrator when authentication is on. A positive pid_ means a child
 * that has not been reaped; Stop, Kill and an early exit seen by WaitUntilReady reset it to -1.
 * Restart needs that state and reuses the directory and ports, so data and credentials carry over.
 * The destructor stops the child, then deletes the directory.
 */
#include "zvhost/influxd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace zv::zvhost {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The timeout message in WaitUntilReady spells out "10 s"; change both together.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopGrace = milliseconds(1500);
// Further attempts are made only when a port was taken; other launch failures end the loop at
// once.
constexpr int kLaunchAttempts = 4;

// The influxd executable on PATH, or empty.
std::string FindInfluxd() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    // An empty PATH element is skipped here, although a shell would take it as the current
    // directory.
    if (dir.empty()) continue;
    std::string candidate = dir + "/influxd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A port on 127.0.0.1 that was free a moment ago. Another process may take
// it before influxd binds it; Start then retries with fresh ports.
Result<int> FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::Error("socket: " + std::string(strerror(errno)));
  // The port is left at 0, which asks the kernel to choose one; getsockname then reports which it
  // chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string error = strerror(errno);
    close(fd);
    return Status::Error("cannot find a free port: " + error);
  }
  close(fd);
  return static_cast<int>(ntohs(addr.sin_port));
}

// Each byte gives two digits, high half first: 0xa7 becomes "a7", so 16 bytes make 32 characters.
// Having only hex digits, the result can stand between quotes in a statement without escaping.
std::string RandomHex(size_t bytes) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned char c = static_cast<unsigned char>(random.get());
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

std::string ConfigText(const std::string& dir, int http_port, int rpc_port,
                       const InfluxdOptions& options) {
  std::ostringstream c;
  c << "reporting-enabled = false\n"
    << "bind-address = \"127.0.0.1:" << rpc_port << "\"\n"
    << "[meta]\n  dir = \"" << dir << "/meta\"\n  logging-enabled = false\n"
    << "[data]\n  dir = \"" << dir << "/data\"\n  wal-dir = \"" << dir << "/wal\"\n"
    << "  query-log-enabled = false\n  index-version = \"inmem\"\n"
    << "[retention]\n  enabled = false\n"
    << "[shard-precreation]\n  enabled = false\n"
    << "[monitor]\n  store-enabled = false\n"
    << "[subscriber]\n  enabled = false\n"
    << "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:" << http_port << "\"\n"
    << "  auth-enabled = " << (options.auth_enabled ? "true" : "false") << "\n"
    << "  log-enabled = false\n  pprof-enabled = false\n"
    << "  https-enabled = " << (options.https() ? "true" : "false") << "\n";
  if (options.https()) {
    c << "  https-certificate = \"" << options.https_certificate << "\"\n"
      << "  https-private-key = \"" << options.https_private_key << "\"\n";
  }
  c << "  unix-socket-enabled = false\n"
    << "[ifql]\n  enabled = false\n"
    << "[logging]\n  level = \"warn\"\n  suppress-logo = true\n"
    << "[[graphite]]\n  enabled = false\n"
    << "[[collectd]]\n  enabled = false\n"
    << "[[opentsdb]]\n  enabled = false\n"
    << "[[udp]]\n  enabled = false\n"
    << "[continuous_queries]\n  enabled = true\n  log-enabled = false\n";
  return c.str();
}

constexpr std::string_view kDirPrefix = "zv-influxd-";

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directories would be created directly under
  // "/".
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Removes the directories of servers whose program died without
// running their destructors (killed, or crashed). A directory is named
// after the process that made it: "zv-influxd-<pid>-XXXXXX".
void RemoveAbandonedDirectories(const std::string& root) {
  std::error_code error;
  // With the error_code form, a root that cannot be opened gives an empty listing instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDirPrefix, 0) != 0) continue;
    // strtol stops at the dash: "zv-influxd-4711-ab12cd" gives 4711, and a name without digits
    // gives 0. Values of 0 or below must be skipped because kill would take them as process
    // groups. Directories of this very process may belong to its other running servers.
    const long owner = std::strtol(name.c_str() + kDirPrefix.size(), nullptr, 10);
    if (owner <= 0 || owner == getpid()) continue;
    // Signal 0 only asks whether the process exists. EPERM means it is alive under another user,
    // so only ESRCH allows the removal; a reused process id merely keeps the directory for longer.
    if (kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
      fs::remove_all(entry.path(), error);
    }
  }
}

}  // namespace

Result<std::unique_ptr<InfluxdServer>> InfluxdServer::Start(InfluxdOptions options) {
  std::string influxd = FindInfluxd();
  if (influxd.empty()) {
    return Status::Error(
        "influxd is not installed: no executable \"influxd\" on PATH (Debian package "
        "\"influxdb\" provides it: apt-get install influxdb)");
  }
  std::unique_ptr<InfluxdServer> server(new InfluxdServer());
  // Must be set before Launch and WaitUntilReady, which read options_ for the configuration and
  // the URL scheme.
  server->options_ = options;
  const std::string root = TempRoot();
  RemoveAbandonedDirectories(root);
  std::string pattern =
      root + "/" + std::string(kDirPrefix) + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp replaces the X characters within the string itself, so afterwards pattern holds the
  // real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return Status::Error("cannot create a temporary directory from " + pattern + ": " +
                         strerror(errno));
  }
  // Set only once the directory exists, since the destructor deletes whatever dir_ names.
  server->dir_ = pattern;

  Status launched;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    launched = server->Launch(influxd, /*keep_ports=*/false);
    if (launched.ok()) launched = server->WaitUntilReady();
    if (launched.ok()) break;
    // Launch truncates the log when it picks new ports, so this message can only come from the
    // current attempt.
    bool port_taken = server->LogTail().find("address already in use") != std::string::npos;
    // After a timeout the child is still running and must be ended before the next Launch
    // overwrites pid_. If it already exited, this does nothing.
    server->Stop();
    if (!port_taken) break;
  }
  if (!launched.ok()) return launched;  // the destructor removes the directory
  if (options.auth_enabled) ZV_RETURN_IF_ERROR(server->CreateAdmin());
  return server;
}

Status InfluxdServer::Launch(const std::string& influxd, bool keep_ports) {
  if (!keep_ports) {
    ZV_ASSIGN_OR_RETURN(http_port_, FreePort());
    ZV_ASSIGN_OR_RETURN(rpc_port_, FreePort());
    // FreePort closes its socket before returning, so the kernel may hand out the same number
    // twice.
    while (rpc_port_ == http_port_) {
      ZV_ASSIGN_OR_RETURN(rpc_port_, FreePort());
    }
  }
  const std::string config_path = dir_ + "/influxdb.conf";
  const std::string log_path = dir_ + "/influxd.log";
  {
    // The inner block closes the stream before the fork, so influxd finds the complete
    // configuration.
    std::ofstream config(config_path, std::ios::trunc);
    config << ConfigText(dir_, http_port_, rpc_port_, options_);
    if (!config) return Status::Error("cannot write " + config_path);
  }
  // Everything the child needs is prepared before fork: after it, the child
  // only makes system calls.
  const int log_fd = open(log_path.c_str(),
                          O_WRONLY | O_CREAT | (keep_ports ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) return Status::Error("cannot open " + log_path);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets kill(-pid_) reach influxd and its children without touching this
    // program.
    setpgid(0, 0);
    // The kernel kills influxd if this program dies without running destructors. Linux ties this
    // to the thread that forked, so the thread that called Start or Restart must live as long as
    // the server is needed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(127);
    // The copies made by dup2 do not inherit close-on-exec, so influxd keeps 0, 1 and 2 while the
    // original descriptors close at exec.
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execl(influxd.c_str(), "influxd", "-config", config_path.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit avoids running the parent's exit handlers and flushing
    // its copied buffers in the child; WaitUntilReady then sees an early exit.
    _exit(127);
  }
  close(log_fd);
  close(null_fd);
  if (pid < 0) return Status::Error("fork: " + std::string(strerror(errno)));
  setpgid(pid, pid);  // also here, so the group exists whichever runs first
  pid_ = pid;
  return Status::Ok();
}

Status InfluxdServer::WaitUntilReady() {
  httplib::Client client = ApiClient();
  // 200000 microseconds, so one connection attempt gives up after 0.2 s.
  client.set_connection_timeout(0, 200000);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before each ping, so a child that dies early, for example on a taken port, is
    // reported at once and not after the full timeout.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child; keeping the number could make Stop signal an
      // unrelated process that received it later.
      pid_ = -1;
      return Status::Error("influxd exited during start-up; its log ends:\n" + LogTail());
    }
    if (auto res = client.Get("/ping"); res && res->status == 204) return Status::Ok();
    std::this_thread::sleep_for(milliseconds(20));
  }
  return Status::Error("influxd did not answer /ping within 10 s; its log ends:\n" + LogTail());
}

Status InfluxdServer::CreateAdmin() {
  // With authentication on and no user yet, the server accepts exactly this
  // statement without credentials.
  const std::string username = "zv_admin";
  const std::string password = RandomHex(16);
  httplib::Client client = ApiClient();
  auto res = client.Post("/query", httplib::Params{{"q", "CREATE USER " + username +
                                                             " WITH PASSWORD '" + password +
                                                             "' WITH ALL PRIVILEGES"}});
  // InfluxDB can answer 200 and still report a failed statement in the body, so the status alone
  // is not enough.
  if (!res || res->status != 200 || res->body.find("\"error\"") != std::string::npos) {
    return Status::Error("cannot create the administrator: " +
                         (res ? res->body : httplib::to_string(res.error())));
  }
  // Stored only after the server accepted the user; Query and Write send these when authentication
  // is on.
  admin_username_ = username;
  admin_password_ = password;
  return Status::Ok();
}

// Fails on transport errors and on a status other than 200. An error that the server reports
// inside a 200 answer is returned as part of the body; FirstColumn looks for it.
Result<std::string> InfluxdServer::Query(std::string_view statement) const {
  httplib::Client client = ApiClient();
  if (options_.auth_enabled) client.set_basic_auth(admin_username_, admin_password_);
  auto res = client.Post("/query", httplib::Params{{"q", std::string(statement)}});
  if (!res) {
    return Status::Error("query " + std::string(statement) + ": " +
                         httplib::to_string(res.error()));
  }
  if (res->status != 200) {
    return Status::Error("query " + std::string(statement) + ": status " +
                         std::to_string(res->status) + ": " + res->body);
  }
  return res->body;
}

Status InfluxdServer::Write(std::string_view database, std::string_view lines) const {
  httplib::Client client = ApiClient();
  if (options_.auth_enabled) client.set_basic_auth(admin_username_, admin_password_);
  // The name becomes part of the URL, so characters such as "&" or spaces must be percent-encoded.
  // The lines travel unchanged in the body, and success is 204, not 200.
  std::string path = "/write?db=" + httplib::detail::encode_query_param(std::string(database));
  auto res = client.Post(path.c_str(), std::string(lines), "text/plain");
  if (!res) return Status::Error("write: " + httplib::to_string(res.error()));
  if (res->status != 204) {
    return Status::Error("write: status " + std::to_string(res->status) + ": " + res->body);
  }
  return Status::Ok();
}

// Reads only the first series of the first result: rows ["a",1] and ["b",2] give "a" and "b". A
// cell that is not a string is returned as its JSON text, so 3 gives "3" and null gives "null".
Result<std::vector<std::string>> InfluxdServer::FirstColumn(std::string_view statement) const {
  ZV_ASSIGN_OR_RETURN(std::string body, Query(statement));
  std::vector<std::string> cells;
  try {
    nlohmann::json answer = nlohmann::json::parse(body);
    const nlohmann::json& result = answer.at("results").at(0);
    if (result.contains("error")) {
      return Status::Error("query " + std::string(statement) + ": " +
                           result["error"].get<std::string>());
    }
    // A statement that matches nothing has no "series" at all; that is an empty list, not an
    // error.
    if (!result.contains("series")) return cells;
    for (const auto& row : result["series"].at(0).value("values", nlohmann::json::array())) {
      const nlohmann::json& cell = row.at(0);
      cells.push_back(cell.is_string() ? cell.get<std::string>() : cell.dump());
    }
  } catch (const std::exception& e) {
    return Status::Error("query " + std::string(statement) + ": unexpected answer " + body + ": " +
                         e.what());
  }
  return cells;
}

std::string InfluxdServer::base_url() const {
  return std::string(options_.https() ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(http_port_);
}

httplib::Client InfluxdServer::ApiClient() const {
  httplib::Client client(base_url());
  // The fixture trusts the server it started; checking certificates is the
  // business of the code under test.
  client.enable_server_certificate_verification(false);
  return client;
}

// Returns at most the last 4000 bytes, so the text may begin in the middle of a line; a log that
// cannot be opened gives an empty string.
std::string InfluxdServer::LogTail() const {
  std::ifstream log(dir_ + "/influxd.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  constexpr size_t kTail = 4000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

void InfluxdServer::Stop() {
  // Makes repeated calls harmless, such as the destructor's after an explicit Stop.
  if (pid_ <= 0) return;
  // The whole group: influxd and anything it started.
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  int status = 0;
  // waitpid returns 0 while the child still runs. It is polled every 10 ms for up to 1.5 s; then
  // SIGKILL follows, and the blocking wait reaps the child.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  pid_ = -1;
}

// Unlike Stop, this gives influxd no chance to shut down in order. The directory and ports are
// kept, so Restart can bring it up on whatever had reached the disk.
void InfluxdServer::Kill() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The ports stay the same, so base_url() remains valid, but a port taken in the meantime is not
// retried. After a timeout the child still counts as running, and Stop or Kill must come before
// another Restart.
Status InfluxdServer::Restart() {
  if (pid_ > 0) return Status::Error("influxd is still running");
  std::string influxd = FindInfluxd();
  if (influxd.empty()) return Status::Error("influxd is not installed");
  ZV_RETURN_IF_ERROR(Launch(influxd, /*keep_ports=*/true));
  return WaitUntilReady();
}

InfluxdServer::~InfluxdServer() {
  // Comes first so that influxd is not still writing into the directory while it is deleted.
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

}  // namespace zv::zvhost
