// The process-wide plain-text log.
//
// All code outside the plugin server logs through here: one line per call,
// the local date and time ("2006/01/02 15:04:05 ") and then the text, which
// starts with a bracketed level tag ("[TRACE]", "[DEBUG]", "[INFO]",
// "[WARN]", "[ERROR]" or "[ERR]"), often followed by a component prefix such
// as "plugin:" or "braidel:". The host derives each line's level from the
// tag. Lines go to the standard error the process was started with, even
// after the plugin server replaces file descriptor 2.
#ifndef ZV_LOGGING_PLAIN_H_
#define ZV_LOGGING_PLAIN_H_

#include <string_view>

namespace zv::logging {

// Writes the date, `line` and a newline (when `line` lacks one) as one
// write to the plain-text sink. Safe to call from any thread.
void PlainLog(std::string_view line);

// printf-style convenience: PlainLogf("[DEBUG] braidel: %s", msg).
void PlainLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Points the sink at `fd` (the caller keeps ownership). Until called, the
// sink is a duplicate of file descriptor 2 taken at first use.
void SetPlainLogFd(int fd);

}  // namespace zv::logging

#endif  // ZV_LOGGING_PLAIN_H_
