// InfluxdServer: a throwaway InfluxDB 1.x server on loopback, for tests,
// the demonstration and the benchmarks.
//
// Start runs Debian's `influxd` with a generated configuration: the HTTP
// API (over HTTPS when a certificate is given) and the RPC bind address on
// 127.0.0.1 at free ports, every other listener off, reporting and the
// monitoring store off, its meta, data and WAL directories in a fresh
// temporary directory. It returns once the ping
// endpoint answers. With authentication on it also creates the first
// administrator, whose name and password the server object exposes.
//
// The destructor stops the server (its whole process group) and removes its
// directory, so a failing test leaves nothing behind; should the
// program itself die, the server is killed with it (parent-death signal)
// and the next server to start removes the directory left behind.
// Several servers, in one process or in parallel programs, never share
// ports or files.
//
// A server must be destroyed on the thread that created it: the
// parent-death signal follows the creating thread.
#ifndef ZV_ZVHOST_INFLUXD_SERVER_H_
#define ZV_ZVHOST_INFLUXD_SERVER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace httplib {
class Client;
}

namespace zv::zvhost {

struct InfluxdOptions {
  bool auth_enabled = false;
  // PEM files of the server's certificate and key; both set: the HTTP API
  // is served over HTTPS only.
  std::string https_certificate;
  std::string https_private_key;

  bool https() const { return !https_certificate.empty() && !https_private_key.empty(); }
};

class InfluxdServer {
 public:
  // Fails with a clear message when influxd is not installed or does not
  // come up (the message then ends with the tail of its log).
  static Result<std::unique_ptr<InfluxdServer>> Start(InfluxdOptions options = {});
  ~InfluxdServer();
  InfluxdServer(const InfluxdServer&) = delete;
  InfluxdServer& operator=(const InfluxdServer&) = delete;

  int http_port() const { return http_port_; }
  // "http://127.0.0.1:<port>" ("https://..." with HTTPS)
  std::string base_url() const;
  bool auth_enabled() const { return options_.auth_enabled; }
  // The administrator created at start; empty without authentication.
  const std::string& admin_username() const { return admin_username_; }
  const std::string& admin_password() const { return admin_password_; }

  // Runs `statement` directly on the server (as the administrator when
  // authentication is on), through an HTTP client independent of the code
  // under test (which, over HTTPS, does not check the certificate). Returns the answer body; fails on a transport error or a
  // status other than 200.
  Result<std::string> Query(std::string_view statement) const;
  // The first cell of every row of the first series of the first result,
  // as text: names from SHOW DATABASES, SHOW USERS and the like. Fails when
  // the answer carries an error.
  Result<std::vector<std::string>> FirstColumn(std::string_view statement) const;

  // Writes points in line protocol into `database` (the /write endpoint).
  Status Write(std::string_view database, std::string_view lines) const;

  // Kills the server at once (SIGKILL to its group), as a crash would. Its
  // directory and ports stay, so that Restart brings the same server back.
  void Kill();
  // Starts a killed server again, on the same directory and ports, and
  // returns once it answers.
  Status Restart();

  // The server's process (also its process group) and its directory.
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

  // The last part of the server's log, for failure messages.
  std::string LogTail() const;

 private:
  InfluxdServer() = default;
  // Starts influxd on fresh ports, or on the ports of the last start.
  Status Launch(const std::string& influxd, bool keep_ports);
  Status WaitUntilReady();
  Status CreateAdmin();
  // A client of the HTTP API for the fixture's own requests.
  httplib::Client ApiClient() const;
  void Stop();

  InfluxdOptions options_;
  std::string dir_;  // the temporary directory holding everything
  int http_port_ = 0;
  int rpc_port_ = 0;
  pid_t pid_ = -1;  // also the process group of the server
  std::string admin_username_;
  std::string admin_password_;
};

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_INFLUXD_SERVER_H_
