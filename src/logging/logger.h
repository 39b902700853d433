// The structured logger of the plugin server.
//
// A small leveled key/value logger. Each entry is one line on a shared sink,
// rendered either as one JSON object (the form the host parses) or as a
// human-readable text line. Loggers derived with Named, ResetNamed and With
// share their parent's sink, lock and level cell.
//
//   auto log = zv::logging::New({.level = Level::kTrace, .json_format = true});
//   log.Debug("plugin address", {"network", "unix", "address", path});
#ifndef ZV_LOGGING_LOGGER_H_
#define ZV_LOGGING_LOGGER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_value.h"

namespace zv::logging {

enum class Level : int32_t {
  kNoLevel = 0,
  kTrace = 1,
  kDebug = 2,
  kInfo = 3,
  kWarn = 4,
  kError = 5,
};

constexpr Level kDefaultLevel = Level::kInfo;

// "trace" .. "error" (after trimming white space and lower-casing) give the
// matching level; anything else gives kNoLevel.
Level LevelFromString(std::string_view text);

// "all", "trace", .. "error"; unknown numbers give "all".
std::string_view LevelJSONName(Level level);
// The 7-character tag: "[TRACE]", "[INFO] ", ..; unknown numbers "[?????]".
std::string_view LevelTextTag(Level level);

// Where entries go. Write receives one whole entry per call.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// A sink writing to a file descriptor that the caller keeps open.
std::shared_ptr<LogSink> FdSink(int fd);

struct LoggerOptions {
  std::string name;
  Level level = Level::kNoLevel;  // kNoLevel means kDefaultLevel
  std::shared_ptr<LogSink> output;  // absent: a duplicate of fd 2 taken now
  // Shared by loggers that write to one sink; absent: a new lock.
  std::shared_ptr<std::mutex> mutex;
  bool json_format = false;
  bool include_location = false;
  // strftime pattern with three additions: %L milliseconds (3 digits),
  // %f microseconds (6 digits), %Q the zone as "Z" for UTC or +hhmm.
  // Empty: "%Y-%m-%dT%H:%M:%S.%L%Q". The JSON rendering ignores it.
  std::string time_format;
};

// Renders `time` in local time by the pattern rules of LoggerOptions, plus
// %K: the zone as "Z" for UTC or +hh:mm.
std::string FormatTime(std::chrono::system_clock::time_point time,
                       std::string_view pattern);

struct StandardLoggerOptions {
  // Pick each line's level from a leading "[DEBUG]"-style tag.
  bool infer_levels = false;
};

class Logger;

// The adapter that turns plain-text log writes into entries of a Logger.
class StandardLogWriter {
 public:
  // Logs `text` (trailing blanks, tabs and line feeds removed) and reports
  // the full length as written.
  size_t Write(std::string_view text);

 private:
  friend class Logger;
  StandardLogWriter(std::shared_ptr<const Logger> logger,
                    StandardLoggerOptions options)
      : logger_(std::move(logger)), options_(options) {}

  std::shared_ptr<const Logger> logger_;
  StandardLoggerOptions options_;
};

// A leveled logger. Copies are cheap and share sink, lock and level cell.
// Thread-safe.
class Logger {
 public:
  explicit Logger(LoggerOptions options);

  using Items = std::initializer_list<LogValue>;
  // The caller's file and line. std::source_location would do, but clang 14
  // with this standard library lacks it (and the fuzz builds use clang);
  // the compiler built-ins behind it work with both compilers.
  struct Location {
    static Location current(const char* file = __builtin_FILE(),
                            unsigned line = __builtin_LINE()) {
      return Location{file, line};
    }
    const char* file_name() const { return file; }
    unsigned line() const { return line_number; }

    const char* file;
    unsigned line_number;
  };

  void Trace(std::string_view message, Items items = {},
             Location where = Location::current()) const;
  void Debug(std::string_view message, Items items = {},
             Location where = Location::current()) const;
  void Info(std::string_view message, Items items = {},
            Location where = Location::current()) const;
  void Warn(std::string_view message, Items items = {},
            Location where = Location::current()) const;
  void Error(std::string_view message, Items items = {},
             Location where = Location::current()) const;
  // Writes one entry at `level` when it is at or above the logger's level.
  void Log(Level level, std::string_view message,
           const std::vector<LogValue>& items,
           Location where = Location::current()) const;

  bool IsTrace() const { return level() == Level::kTrace; }
  bool IsDebug() const { return level() <= Level::kDebug; }
  bool IsInfo() const { return level() <= Level::kInfo; }
  bool IsWarn() const { return level() <= Level::kWarn; }
  bool IsError() const { return level() <= Level::kError; }

  // Stores `level` into the level cell shared with every derived logger.
  void SetLevel(Level level) const;
  Level level() const;

  // A copy named "<old>.<name>" (or just `name` when the old name is empty).
  Logger Named(std::string_view name) const;
  // A copy whose name is `name`.
  Logger ResetNamed(std::string_view name) const;
  // A copy whose implied pairs are the old ones merged with `items` (a later
  // key replaces an earlier one), ordered by key. An odd count is a
  // programming error: it is logged as "With() call requires paired
  // arguments" and the last key gets "<unknown>".
  Logger With(const std::vector<LogValue>& items) const;

  const std::string& name() const { return name_; }

  std::shared_ptr<StandardLogWriter> StandardLogger(
      StandardLoggerOptions options) const;

 private:
  struct Shared;

  void WriteEntry(Level level, std::string_view message,
                  std::vector<LogValue> items, const Location& where) const;

  std::shared_ptr<Shared> shared_;  // sink, lock, level cell
  std::string name_;
  bool json_format_ = false;
  bool include_location_ = false;
  std::string time_format_;
  std::vector<LogValue> implied_;  // key/value pairs, ordered by key
};

// New(options): the logger of those options (see LoggerOptions for defaults).
inline Logger New(LoggerOptions options = {}) {
  return Logger(std::move(options));
}

}  // namespace zv::logging

#endif  // ZV_LOGGING_LOGGER_H_
