// Fatal: ends the process on a violated precondition that the rest of the
// system never produces (a programming error, not an input error). Code that
// meets one cannot continue meaningfully, so it stops instead of returning
// an error.
#ifndef ZV_BASE_FATAL_H_
#define ZV_BASE_FATAL_H_

#include <string_view>

namespace zv {

// Writes one whole line (without its newline) where the process logs.
using FatalSink = void (*)(std::string_view line);

// Makes Fatal write through `sink`; null (the start value) writes to the
// standard error instead. The logging layer installs its plain-text log
// here when the program starts, so fatal lines look like every other log
// line. Safe to call from any thread.
void SetFatalSink(FatalSink sink);

// Writes "[ERROR] <message>" through the sink and aborts the process.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace zv

#endif  // ZV_BASE_FATAL_H_
