// FatalProgrammingError: ends the process on a violated precondition that
// the rest of the system never produces (a programming error, not an input
// error).
#ifndef ZV_ZORVANE_FATAL_H_
#define ZV_ZORVANE_FATAL_H_

#include <string>

namespace zv::zorvane {

// Logs `text` as an error line and aborts.
[[noreturn]] void FatalProgrammingError(const std::string& text);

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_FATAL_H_
