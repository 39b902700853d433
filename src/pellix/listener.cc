/*
 * Sets up and tears down a Unix-domain socket meant for one user. Reserve finds a free path,
 * BindPrivately runs a bind step under a tight umask and verifies the outcome, and Listen combines
 * them around a socket of its own, on which Accept waits. The descriptor and the closed flag share
 * one mutex because Close may come from another thread.
 */
#include "pellix/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zv::pellix {
namespace {

// Reads errno, so it must run before any cleanup call, such as close, that could overwrite it.
Status Errno(const std::string& what) {
  return Status::Error(what + ": " + std::strerror(errno));
}

std::string RandomDigits(int count) {
  // Names need only be hard to predict and unlikely to collide; the
  // exclusive create settles collisions.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int> digit(0, 9);
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>('0' + digit(rng));
  return s;
}

}  // namespace

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

// lstat does not follow symbolic links, so a link at the path is rejected even when it points to a
// socket.
Status CheckOwnerOnlySocket(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Errno("stat " + path);
  if (!S_ISSOCK(st.st_mode)) return Status::Error(path + " is not a socket");
  if (st.st_uid != geteuid())
    return Status::Error(path + " is not owned by this user");
  // 077 selects the group and other bits: mode 0755 leaves 055 and is refused, 0700 leaves 0 and
  // passes.
  if ((st.st_mode & 077) != 0)
    return Status::Error(path + " is open to other users");
  return Status::Ok();
}

Result<std::unique_ptr<Listener>> Listener::Reserve() {
  std::string dir = TempDir();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = dir + "/plugin" + RandomDigits(9);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Errno("open " + path);
    }
    close(fd);
    if (unlink(path.c_str()) != 0) return Errno("remove " + path);
    sockaddr_un addr;
    // Equal length is refused too, because BindSocket also copies the terminating NUL into
    // sun_path.
    if (path.size() >= sizeof(addr.sun_path))
      return Status::Error("socket path too long: " + path);
    return std::unique_ptr<Listener>(new Listener(path));
  }
  return Status::Error("no free socket name in " + dir);
}

Result<std::unique_ptr<Listener>> Listener::Listen() {
  ZV_ASSIGN_OR_RETURN(std::unique_ptr<Listener> listener, Reserve());
  // On failure the listener is destroyed on return, and its Close removes a socket file that bind
  // may have left.
  ZV_RETURN_IF_ERROR(listener->BindSocket());
  return listener;
}

Status Listener::BindSocket() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ >= 0 || closed_) return Status::Error("listener already bound or closed");
  }
  return BindPrivately([this]() -> Status {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Errno("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
      Status s = Errno("listen unix " + path_);
      close(fd);
      return s;
    }
    std::lock_guard<std::mutex> lock(mu_);
    fd_ = fd;
    return Status::Ok();
  });
}

Status Listener::BindPrivately(const std::function<Status()>& bind) {
  mode_t old_mask = umask(077);
  // The result is held until the old mask is back, so a failed bind restores it as well.
  Status bound = bind();
  umask(old_mask);
  ZV_RETURN_IF_ERROR(bound);
  return CheckOwnerOnlySocket(path_);
}

Result<int> Listener::Accept() {
  int fd;
  {
    // Only the copy of the descriptor is locked; holding the mutex through accept4 would keep
    // Close from getting in to end the wait.
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0 || closed_) return Status::Error("listener closed");
    fd = fd_;
  }
  // Close shuts the socket down before closing it, which ends this wait.
  for (;;) {
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) return conn;
    if (errno == EINTR) continue;
    return Errno("accept");
  }
}

Status Listener::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return Status::Ok();
  closed_ = true;
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);  // wakes a thread blocked in accept
    if (close(fd_) != 0) return Errno("close");
    fd_ = -1;
  }
  // A missing file counts as success, since after Reserve alone nothing need exist at the path.
  if (unlink(path_.c_str()) != 0 && errno != ENOENT)
    return Errno("remove " + path_);
  return Status::Ok();
}

Listener::~Listener() { (void)Close(); }

}  // namespace zv::pellix
