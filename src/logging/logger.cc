/*
 * Builds log entries as text lines or JSON objects and hands each to a sink in one piece. The
 * level methods call Log, which drops entries below the threshold and puts the logger's implied
 * items ahead of the call's; WriteEntry then formats them and writes under the mutex. Loggers made
 * by Named, ResetNamed and With are copies that share sink, mutex and level with their source, so
 * SetLevel on one acts on them all. StandardLogWriter feeds lines of plain text into the same
 * path.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

namespace zv::logging {
namespace {

// A starting capacity that saves reallocations, not a limit; longer entries grow the string.
constexpr size_t kEntryBufferSize = 4096;

// Borrows the descriptor and does not close it, so it has to stay open as long as the sink is
// used.
class FdLogSink : public LogSink {
 public:
  explicit FdLogSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override {
    // write may take only part of the bytes, to a pipe for instance: if 60 of 100 go out, the next
    // round sends the other 40.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;  // a log has nowhere to report its own failure
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

std::string_view TrimSpace(std::string_view s) {
  // isspace is undefined for negative values other than EOF, hence the cast.
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// "Z" for UTC, else +hhmm or +hh:mm.
std::string ZoneText(long offset_seconds, bool colon) {
  if (offset_seconds == 0) return "Z";
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off first so that division and remainder work on a positive number. 19800
  // seconds are 330 minutes, which gives "+0530" or "+05:30".
  long m = std::labs(offset_seconds) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld",
                sign, m / 60, m % 60);
  return buf;
}

// The last two elements of a path ("dir/file.cc"); the whole path when it
// has fewer than two slashes.
std::string_view ShortCaller(std::string_view path) {
  size_t last = path.rfind('/');
  // A slash at position 0 has nothing before it, and last - 1 would wrap around. For "/a/b/c.cc"
  // the slashes found are at 4 and 2, leaving "b/c.cc".
  if (last == std::string_view::npos || last == 0) return path;
  size_t prev = path.rfind('/', last - 1);
  if (prev == std::string_view::npos) return path;
  return path.substr(prev + 1);
}

std::string JSONKey(const std::string& key) {
  return LogValue(key).JSON();
}

}  // namespace

// Held through a shared_ptr so that copies of a logger see the same state. The mutex has its own
// pointer because the options can supply one, letting separate loggers take turns on one output.
struct Logger::Shared {
  std::shared_ptr<LogSink> sink;
  std::shared_ptr<std::mutex> mutex;  // serialises writes to `sink`
  std::atomic<int32_t> level;
};

// Ignores case and surrounding blanks, so " WARN\n" is kWarn. Unknown text gives kNoLevel, which
// the Logger constructor replaces with its default.
Level LevelFromString(std::string_view text) {
  std::string s(TrimSpace(text));
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (s == "trace") return Level::kTrace;
  if (s == "debug") return Level::kDebug;
  if (s == "info") return Level::kInfo;
  if (s == "warn") return Level::kWarn;
  if (s == "error") return Level::kError;
  return Level::kNoLevel;
}

std::string_view LevelJSONName(Level level) {
  switch (level) {
    case Level::kTrace: return "trace";
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
    default: return "all";
  }
}

// The tags are padded to seven characters so that what follows lines up.
std::string_view LevelTextTag(Level level) {
  switch (level) {
    case Level::kTrace: return "[TRACE]";
    case Level::kDebug: return "[DEBUG]";
    case Level::kInfo: return "[INFO] ";
    case Level::kWarn: return "[WARN] ";
    case Level::kError: return "[ERROR]";
    default: return "[?????]";
  }
}

std::shared_ptr<LogSink> FdSink(int fd) {
  return std::make_shared<FdLogSink>(fd);
}

std::string FormatTime(std::chrono::system_clock::time_point time,
                       std::string_view pattern) {
  using namespace std::chrono;
  auto since_epoch = time.time_since_epoch();
  std::time_t secs = duration_cast<seconds>(since_epoch).count();
  auto micros = duration_cast<microseconds>(since_epoch).count() % 1000000;
  // Before 1970 the casts round towards zero. At -0.25 s they give 0 seconds and -250000
  // microseconds; the correction makes that second -1 plus 750000.
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  std::tm tm{};
  // Local time, not UTC. The call also fills tm_gmtoff, which the zone directives below read.
  localtime_r(&secs, &tm);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A "%" at the very end has no directive and is copied as it is.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    char directive = pattern[++i];
    char buf[64];
    switch (directive) {
      case 'L':
        // Cuts rather than rounds: 999999 microseconds give "999", so the fraction cannot spill
        // into the next second.
        std::snprintf(buf, sizeof buf, "%03lld",
                      static_cast<long long>(micros / 1000));
        out += buf;
        break;
      case 'f':
        std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(micros));
        out += buf;
        break;
      case 'Q': out += ZoneText(tm.tm_gmtoff, false); break;
      case 'K': out += ZoneText(tm.tm_gmtoff, true); break;
      default: {
        // Every other directive goes to strftime on its own, including "%%", which comes back as
        // "%".
        char fmt[3] = {'%', directive, '\0'};
        size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
        out.append(buf, n);
      }
    }
  }
  return out;
}

Logger::Logger(LoggerOptions options)
    : shared_(std::make_shared<Shared>()),
      name_(std::move(options.name)),
      json_format_(options.json_format),
      include_location_(options.include_location),
      time_format_(options.time_format.empty() ? "%Y-%m-%dT%H:%M:%S.%L%Q"
                                               : std::move(options.time_format)) {
  if (options.output) {
    shared_->sink = std::move(options.output);
  } else {
    // Deliberately never closed: loggers live as long as the process.
    int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    // The duplicate keeps pointing at the original standard error even if descriptor 2 is
    // redirected later, and close-on-exec keeps it out of programs started by exec. If duplicating
    // fails, descriptor 2 itself serves.
    shared_->sink = FdSink(fd >= 0 ? fd : 2);
  }
  shared_->mutex =
      options.mutex ? std::move(options.mutex) : std::make_shared<std::mutex>();
  Level level = options.level == Level::kNoLevel ? kDefaultLevel : options.level;
  shared_->level.store(static_cast<int32_t>(level));
}

// Can be const because it changes the shared state, not the logger; the atomic allows it while
// other threads log.
void Logger::SetLevel(Level level) const {
  shared_->level.store(static_cast<int32_t>(level));
}

Level Logger::level() const {
  return static_cast<Level>(shared_->level.load());
}

void Logger::Trace(std::string_view message, Items items, Location where) const {
  Log(Level::kTrace, message, items, where);
}
void Logger::Debug(std::string_view message, Items items, Location where) const {
  Log(Level::kDebug, message, items, where);
}
void Logger::Info(std::string_view message, Items items, Location where) const {
  Log(Level::kInfo, message, items, where);
}
void Logger::Warn(std::string_view message, Items items, Location where) const {
  Log(Level::kWarn, message, items, where);
}
void Logger::Error(std::string_view message, Items items, Location where) const {
  Log(Level::kError, message, items, where);
}

void Logger::Log(Level level, std::string_view message,
                 const std::vector<LogValue>& items, Location where) const {
  // Relies on the numeric order of the levels. Testing before the items are copied keeps a
  // suppressed entry cheap.
  if (static_cast<int32_t>(level) < shared_->level.load()) return;
  std::vector<LogValue> all = implied_;
  all.insert(all.end(), items.begin(), items.end());
  WriteEntry(level, message, std::move(all), where);
}

void Logger::WriteEntry(Level level, std::string_view message,
                        std::vector<LogValue> items,
                        const Location& where) const {
  // Taken before the lock, so with several threads the entries may reach the sink slightly out of
  // time order.
  auto now = std::chrono::system_clock::now();
  std::string stacktrace;
  // The implied items come in pairs from With, so an odd count stems from the call. "a", 1 and a
  // stack trace leave a=1 with the trace set apart; "a", 1, "b" becomes a=1 b=<unknown>. The
  // pairing loops below depend on this.
  if (items.size() % 2 == 1) {
    if (items.back().is_stacktrace()) {
      stacktrace = items.back().stacktrace().text;
      items.pop_back();
    } else {
      items.emplace_back("<unknown>");
    }
  }
  std::string entry;
  entry.reserve(kEntryBufferSize);
  std::string caller =
      std::string(where.file_name()) + ":" + std::to_string(where.line());
  if (json_format_) {
    // The map sorts the members by key and keeps one value per key. Items are stored after the
    // built-in members, so the last one wins: an item given in the call replaces an implied one,
    // and one named "@level" replaces the level.
    std::map<std::string, std::string> members;  // key -> JSON fragment
    members["@timestamp"] = LogValue(FormatTime(now, "%Y-%m-%dT%H:%M:%S.%f%K")).JSON();
    members["@level"] = LogValue(LevelJSONName(level)).JSON();
    members["@message"] = LogValue(message).JSON();
    if (!name_.empty()) members["@module"] = LogValue(name_).JSON();
    if (include_location_) members["@caller"] = LogValue(caller).JSON();
    if (!stacktrace.empty()) members["stacktrace"] = LogValue(stacktrace).JSON();
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (!items[i].is_text()) continue;  // only text keys are written
      members[items[i].text()] = items[i + 1].JSON();
    }
    entry += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
      if (!first) entry += ',';
      first = false;
      entry += JSONKey(key);
      entry += ':';
      entry += value;
    }
    entry += "}\n";
  } else {
    entry += FormatTime(now, time_format_);
    entry += ' ';
    entry += LevelTextTag(level);
    if (include_location_) {
      entry += ' ';
      entry += ShortCaller(where.file_name());
      entry += ':' + std::to_string(where.line()) + ':';
    }
    entry += ' ';
    if (!name_.empty()) entry += name_ + ": ";
    entry += message;
    if (!items.empty()) {
      entry += ':';
      for (size_t i = 0; i + 1 < items.size(); i += 2) {
        entry += ' ';
        // Unlike the JSON form, a key of any kind is written here, and repeated keys all appear.
        entry += items[i].PlainText();
        entry += '=';
        entry += items[i + 1].TextForm();
      }
    }
    entry += '\n';
    // Follows the finished line as it is, without indentation or an added line feed.
    if (!stacktrace.empty()) entry += stacktrace;
  }
  // Formatting is done by now, so threads wait only for the write itself, and the single call
  // under the lock keeps entries from mixing.
  std::lock_guard<std::mutex> lock(*shared_->mutex);
  shared_->sink->Write(entry);
}

Logger Logger::Named(std::string_view name) const {
  Logger copy = *this;
  // Names nest with dots: "db" followed by Named("pool") gives "db.pool".
  copy.name_ = name_.empty() ? std::string(name) : name_ + "." + std::string(name);
  return copy;
}

Logger Logger::ResetNamed(std::string_view name) const {
  Logger copy = *this;
  copy.name_ = std::string(name);
  return copy;
}

Logger Logger::With(const std::vector<LogValue>& items) const {
  std::vector<LogValue> added = items;
  // A missing value is reported through this logger and then filled in, which keeps the implied
  // items in pairs.
  if (added.size() % 2 == 1) {
    Error("With() call requires paired arguments");
    added.emplace_back("<unknown>");
  }
  // Keyed by the key's text so that ordering and replacement agree.
  std::map<std::string, std::pair<LogValue, LogValue>> merged;
  // The order matters: new items come second and overwrite inherited ones with the same key. With
  // a=1 b=2 inherited, adding b=3 leaves a=1 b=3.
  const std::vector<LogValue>* lists[] = {&implied_, &added};
  for (const auto* list : lists) {
    for (size_t i = 0; i + 1 < list->size(); i += 2) {
      // Keys match by their text, so the number 1 and the string "1" count as one key.
      merged[(*list)[i].PlainText()] = {(*list)[i], (*list)[i + 1]};
    }
  }
  Logger copy = *this;
  copy.implied_.clear();
  for (auto& [unused, pair] : merged) {
    copy.implied_.push_back(std::move(pair.first));
    copy.implied_.push_back(std::move(pair.second));
  }
  return copy;
}

std::shared_ptr<StandardLogWriter> Logger::StandardLogger(
    StandardLoggerOptions options) const {
  // The writer gets its own copy of the logger, so it stays usable after this one is gone, yet
  // still follows level changes through the shared state.
  return std::shared_ptr<StandardLogWriter>(
      new StandardLogWriter(std::make_shared<const Logger>(*this), options));
}

size_t StandardLogWriter::Write(std::string_view text) {
  // The full size is returned whatever gets trimmed or filtered, since a smaller count would look
  // like a partial write to the caller.
  size_t full = text.size();
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
    text.remove_suffix(1);
  Level level = Level::kInfo;
  if (options_.infer_levels) {
    // The closing bracket is part of each tag, so none is a prefix of another and their order is
    // free. "[WARN] disk low\n" is logged at kWarn as "disk low"; a line without a known tag stays
    // at kInfo.
    static constexpr std::pair<std::string_view, Level> kTags[] = {
        {"[DEBUG]", Level::kDebug}, {"[TRACE]", Level::kTrace},
        {"[INFO]", Level::kInfo},   {"[WARN]", Level::kWarn},
        {"[ERROR]", Level::kError}, {"[ERR]", Level::kError},
    };
    for (const auto& [tag, tag_level] : kTags) {
      if (text.substr(0, tag.size()) == tag) {
        level = tag_level;
        text = TrimSpace(text.substr(tag.size()));
        break;
      }
    }
  }
  logger_->Log(level, text, {});
  return full;
}

}  // namespace zv::logging
