/*
 * Logs the error before std::abort, which runs no destructors or atexit handlers.
 */
#include "zorvane/fatal.h"

#include <cstdlib>

#include "logging/plain.h"

namespace zv::zorvane {

void FatalProgrammingError(const std::string& text) {
  logging::PlainLog("[ERROR] " + text);
  std::abort();
}

}  // namespace zv::zorvane
