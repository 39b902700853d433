/*
 * Logs the message first, because std::abort runs no destructors or exit handlers.
 */
#include "helper/schema/fatal.h"

#include <cstdlib>
#include <string>

#include "logging/plain.h"

namespace zv::schema {

void Fatal(std::string_view message) {
  logging::PlainLog("[ERROR] " + std::string(message));
  std::abort();
}

}  // namespace zv::schema
