// Listener: a private Unix-domain socket in the temporary directory.
//
// The path is "plugin" followed by nine random digits, in TMPDIR (or /tmp).
// The socket file is created with owner-only permissions, so that only the
// user running the plugin can connect, and checked to be so. Close (also on
// destruction) closes the socket and removes its file.
//
// The socket is bound either here (Listen) or by a gRPC server, which cannot
// adopt a socket it did not bind: Reserve picks the path, and the server
// binds it inside BindPrivately.
//
// Thread safety: Close may be called from any thread, also while another
// thread waits in Accept (which it then wakes); the other methods belong to
// the thread that sets the listener up.
#ifndef ZV_PELLIX_LISTENER_H_
#define ZV_PELLIX_LISTENER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/status.h"

namespace zv::pellix {

class Listener {
 public:
  // Picks a fresh path: creates an empty file of that name exclusively (a
  // new name is drawn on a collision), closes and deletes it.
  static Result<std::unique_ptr<Listener>> Reserve();
  // Reserve, then BindSocket.
  static Result<std::unique_ptr<Listener>> Listen();

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Runs `bind` (which must create the socket file at path()) with a
  // file-creation mask of 077, then checks that the file is a socket owned
  // by this user with no group or other permissions. The mask is process
  // wide: call this only where no other thread creates files.
  Status BindPrivately(const std::function<Status()>& bind);

  // Binds and listens on a socket of our own at the reserved path,
  // privately (see BindPrivately). For transports that accept connections
  // themselves.
  Status BindSocket();

  // Waits for the next connection on a socket from Listen; the caller owns
  // the returned descriptor. Fails once the listener is closed.
  Result<int> Accept();

  std::string network() const { return "unix"; }
  const std::string& path() const { return path_; }

  // Closes the socket and, if that succeeded, removes the file, returning
  // the removal's result. Later calls do nothing.
  Status Close();

 private:
  explicit Listener(std::string path) : path_(std::move(path)) {}

  const std::string path_;
  mutable std::mutex mu_;  // guards fd_, closed_
  int fd_ = -1;  // our own socket, or -1 when the socket is bound elsewhere
  bool closed_ = false;
};

// The directory named by TMPDIR, or /tmp when that is unset or empty.
std::string TempDir();

// Checks that `path` is a socket owned by this user that no one else may
// open.
Status CheckOwnerOnlySocket(const std::string& path);

}  // namespace zv::pellix

#endif  // ZV_PELLIX_LISTENER_H_
