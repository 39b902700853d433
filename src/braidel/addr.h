// Network addresses of a session's connection and of its streams.
#ifndef ZV_BRAIDEL_ADDR_H_
#define ZV_BRAIDEL_ADDR_H_

#include <optional>
#include <string>

namespace zv::braidel {

struct Addr {
  std::string network;  // e.g. "unix"; "braidel" when the connection has none
  std::string text;     // e.g. a socket path; "braidel:local" likewise
};

// Implemented by connections that know their endpoints. A session takes its
// addresses from its connection when the connection implements this and
// gives both; otherwise they are {"braidel", "braidel:local"} and
// {"braidel", "braidel:remote"}.
class AddrSource {
 public:
  virtual ~AddrSource() = default;
  virtual std::optional<Addr> LocalAddress() const = 0;
  virtual std::optional<Addr> RemoteAddress() const = 0;
};

}  // namespace zv::braidel

#endif  // ZV_BRAIDEL_ADDR_H_
