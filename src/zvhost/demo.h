// The demonstration: a whole life cycle of InfluxDB objects driven through
// the plugin, against a throwaway InfluxDB server on loopback.
#ifndef ZV_ZVHOST_DEMO_H_
#define ZV_ZVHOST_DEMO_H_

#include <functional>
#include <string>

#include "base/status.h"

namespace zv::zvhost {

// Starts a server with authentication on, then through the plugin creates a
// database with two retention policies, a user with a grant and a
// continuous query; changes a policy and the grant; destroys everything;
// stops the server. Prints each plan, the progress and the objects as the
// server reports them through `out`.
Status RunDemo(const std::string& plugin, const std::function<void(const std::string&)>& out);

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_DEMO_H_
