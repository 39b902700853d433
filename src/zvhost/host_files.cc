/*
 * Reads the run description and the state file into the host's structs and writes state back to
 * disk. Both inputs go through ParseJSON, so malformed text ends in a Status and not an exception,
 * and LoadStateFile reads back the layout that StateFileTextOf and ResourceEntryText write by
 * hand; a change to one side needs the other. SaveStateFileAtomically writes one state directly.
 * StateFileSaver does so for concurrent callers: each makes its change and calls Changed under the
 * state's mutex, releases it, then calls WaitSaved, where one caller writes for those waiting.
 */
#include "zvhost/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "base/json_string.h"
#include "base/utf8.h"
#include "dyn/number.h"

namespace zv::zvhost {

namespace {

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<nlohmann::json> ParseJSON(std::string_view text, std::string_view what) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(std::string(what) + " is not valid JSON: " + e.what());
  }
}

// write() may take only part of the data: if 10 bytes are offered and 4 are taken, the loop goes
// round with the remaining 6. An interrupted call is simply repeated.
Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(std::string("write: ") + std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// "run.state" gives ".", "/run.state" gives "/" and "/var/zv/run.state" gives "/var/zv". The root
// case needs its own branch because cutting at slash 0 would leave an empty path.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<RunConfig> ParseRunConfig(std::string_view text) {
  ZV_ASSIGN_OR_RETURN(nlohmann::json j, ParseJSON(text, "the run description"));
  if (!j.is_object()) return Status::Error("the run description must be a JSON object");
  RunConfig config;
  // A misspelt "resources" must fail here: ignored, it would read as a run with no resources, and
  // the plan destroys stored resources that the run no longer names.
  for (const auto& [key, value] : j.items()) {
    if (key != "provider" && key != "resources") {
      return Status::Error("unknown key \"" + key + "\" in the run description");
    }
  }
  if (j.contains("provider")) {
    if (!j["provider"].is_object()) return Status::Error("\"provider\" must be an object");
    config.provider = j["provider"];
  }
  if (!j.contains("resources")) return config;
  if (!j["resources"].is_array()) return Status::Error("\"resources\" must be a list");
  // Keyed by the pair and not by the joined text, so type "a.b" with name "c" stays distinct from
  // type "a" with name "b.c".
  std::set<std::pair<std::string, std::string>> seen;
  for (const nlohmann::json& r : j["resources"]) {
    if (!r.is_object() || !r.contains("type") || !r["type"].is_string() || !r.contains("name") ||
        !r["name"].is_string()) {
      return Status::Error("every resource needs a \"type\" and a \"name\" (texts)");
    }
    ResourceSpec declared;
    declared.type = r["type"].get<std::string>();
    declared.name = r["name"].get<std::string>();
    // Without "attributes" the resource keeps the empty object it starts with; an explicit null is
    // not an object and fails.
    if (r.contains("attributes")) {
      if (!r["attributes"].is_object()) {
        return Status::Error(declared.type + "." + declared.name + ": \"attributes\" must be an object");
      }
      declared.attributes = r["attributes"];
    }
    if (!seen.emplace(declared.type, declared.name).second) {
      return Status::Error("resource " + declared.type + "." + declared.name + " is declared twice");
    }
    config.resources.push_back(std::move(declared));
  }
  return config;
}

Result<RunConfig> LoadRunConfig(const std::string& path) {
  ZV_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  Result<RunConfig> config = ParseRunConfig(text);
  if (!config.ok()) return config.status().Annotate(path);
  return config;
}

// Recurses through arrays and objects; the first element that fails ends the whole conversion. A
// JSON null carries no type of its own, so it becomes a null of the dynamic type.
Result<DynValue> DynValueFromPlainJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return DynValue::Null(DynType::Dynamic());
    case nlohmann::json::value_t::boolean:
      return DynValue::Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      // Goes through the printed decimal text and not through a double, so 0.1 is parsed from
      // "0.1" and not from its binary expansion.
      ZV_ASSIGN_OR_RETURN(BigNumber n, BigNumber::Parse(j.dump()));
      return DynValue::Number(std::move(n));
    }
    case nlohmann::json::value_t::string:
      return DynValue::String(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<DynValue> elements;
      for (const nlohmann::json& e : j) {
        ZV_ASSIGN_OR_RETURN(DynValue v, DynValueFromPlainJSON(e));
        elements.push_back(std::move(v));
      }
      return DynValue::Tuple(std::move(elements));
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, DynValue> attrs;
      for (const auto& [key, e] : j.items()) {
        ZV_ASSIGN_OR_RETURN(DynValue v, DynValueFromPlainJSON(e));
        attrs.emplace(key, std::move(v));
      }
      return DynValue::Object(std::move(attrs));
    }
    default:
      return Status::Error("unsupported JSON value");
  }
}

// The pointer leads into the vector, so a Put that appends or a Remove may leave it dangling. Null
// means that no such entry exists.
const StoredResource* StateFile::Find(std::string_view type, std::string_view name) const {
  for (const StoredResource& r : resources) {
    if (r.type == type && r.name == name) return &r;
  }
  return nullptr;
}

StoredResource* StateFile::Find(std::string_view type, std::string_view name) {
  // as_const selects the const overload; without it this function would call itself without end.
  // Casting the const away is allowed because *this is not const here.
  return const_cast<StoredResource*>(std::as_const(*this).Find(type, name));
}

// A replaced entry keeps its position, so the order of the file does not change when a resource is
// updated.
void StateFile::Put(StoredResource r) {
  if (StoredResource* existing = Find(r.type, r.name)) {
    *existing = std::move(r);
    return;
  }
  resources.push_back(std::move(r));
}

void StateFile::Remove(std::string_view type, std::string_view name) {
  std::erase_if(resources, [&](const StoredResource& r) { return r.type == type && r.name == name; });
}

Result<ResourceSpec> ImportTarget(const RunConfig& run, const StateFile& state,
                                  std::string_view address) {
  // All matches are gathered before deciding, because a bare name can fit several types: with
  // a.metrics and b.metrics declared, "metrics" finds two and fails, while "a.metrics" finds one.
  std::vector<const ResourceSpec*> matches;
  for (const ResourceSpec& declared : run.resources) {
    if (address == declared.type + "." + declared.name || address == declared.name) {
      matches.push_back(&declared);
    }
  }
  const std::string quoted = "\"" + std::string(address) + "\"";
  if (matches.empty()) {
    return Status::Error("the run description declares no resource " + quoted +
                         "; declare it before importing");
  }
  if (matches.size() > 1) {
    return Status::Error("several resources are named " + quoted + "; write <type>.<name>");
  }
  const ResourceSpec& target = *matches.front();
  if (state.Find(target.type, target.name) != nullptr) {
    return Status::Error(target.type + "." + target.name +
                         " is already in the state; nothing was imported");
  }
  return target;
}

Result<StateFile> LoadStateFile(const std::string& path) {
  StateFile state;
  if (access(path.c_str(), F_OK) != 0) return state;
  ZV_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
  ZV_ASSIGN_OR_RETURN(nlohmann::json j, ParseJSON(text, "the state file " + path));
  try {
    // A missing "format" counts as 0 and is refused. A top level that is not an object makes
    // value() throw, which the handler below turns into a malformed-file error.
    if (j.value("format", 0) != 1) return Status::Error(path + ": unknown state file format");
    for (const nlohmann::json& r : j.at("resources")) {
      StoredResource stored;
      stored.type = r.at("type").get<std::string>();
      stored.name = r.at("name").get<std::string>();
      // Only the schema version and the private data may be absent; at() throws for a missing
      // type, name or state.
      stored.schema_version = r.value("schema_version", int64_t{0});
      stored.state_json = r.at("state").get<std::string>();
      stored.private_data = r.value("private", std::string());
      state.resources.push_back(std::move(stored));
    }
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(path + ": malformed state file: " + e.what());
  }
  return state;
}

namespace {

// ASCII bytes are stepped over here; for others the loop relies on DecodeUtf8 to move i forward
// and to return a negative value on malformed input.
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (DecodeUtf8(s, &i) < 0) {
      return false;
    }
  }
  return true;
}

// `"key": "value"` of one resource entry.
Status AppendMember(std::string* out, std::string_view key, std::string_view value) {
  // The JSON parser rejects malformed UTF-8, so one bad byte would make the whole file unloadable
  // on the next run. Failing before anything is written keeps the previous file in place.
  if (!IsUtf8(value)) {
    return Status::Error("cannot write the state: the " + std::string(key) + " is not UTF-8");
  }
  AppendJsonString(out, key);
  *out += ": ";
  AppendJsonString(out, value);
  return Status::Ok();
}

// Replaces `path` by a file holding `text`: a temporary file beside it,
// flushed to disk, renamed over it, and the rename flushed too.
Status WriteFileAtomically(const std::string& text, const std::string& path) {
  // Being in the same directory keeps the rename within one file system, where it can replace the
  // target in one step. The process id separates processes, not threads: saves to one path within
  // a process must not overlap, which StateFileSaver ensures with saving_.
  const std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error("cannot create " + temp + ": " + std::strerror(errno));
  Status written = WriteAll(fd, text);
  // The data must be on disk before the rename; otherwise a crash could leave the new name
  // pointing at incomplete contents.
  if (written.ok() && fsync(fd) != 0) {
    written = Status::Error(std::string("fsync: ") + std::strerror(errno));
  }
  close(fd);
  if (!written.ok() || rename(temp.c_str(), path.c_str()) != 0) {
    // The reason is taken before unlink, which may overwrite errno.
    std::string why = written.ok() ? std::strerror(errno) : written.message();
    unlink(temp.c_str());
    return Status::Error("cannot save the state to " + path + ": " + why);
  }
  // The rename itself must reach the disk too.
  int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return Status::Ok();
}

// One resource's entry in the state file, written directly rather than
// through a JSON document: apply saves the whole file after every resource,
// and at a few thousand resources building and printing the document took
// most of each save.
Result<std::string> ResourceEntryText(const StoredResource& r) {
  std::string text = "{";
  ZV_RETURN_IF_ERROR(AppendMember(&text, "type", r.type));
  text += ", ";
  ZV_RETURN_IF_ERROR(AppendMember(&text, "name", r.name));
  text += ", \"schema_version\": " + std::to_string(r.schema_version) + ", ";
  // The state is stored as an escaped JSON string, not as nested JSON; LoadStateFile reads it back
  // as a string.
  ZV_RETURN_IF_ERROR(AppendMember(&text, "state", r.state_json));
  text += ", ";
  ZV_RETURN_IF_ERROR(AppendMember(&text, "private", r.private_data));
  text += "}";
  return text;
}

// The whole file from its entries, each made by `entry`.
template <typename EntryFn>
Result<std::string> StateFileTextOf(const StateFile& state, EntryFn entry) {
  std::string text = "{\n  \"format\": 1,\n  \"resources\": [";
  // The first entry gets no comma and later ones do; with no entries the list closes at once as
  // "[]".
  const char* separator = "\n    ";
  for (const StoredResource& r : state.resources) {
    text += separator;
    separator = ",\n    ";
    Result<const std::string*> e = entry(r);
    if (!e.ok()) return e.status();
    text += **e;
  }
  text += state.resources.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

}  // namespace

Result<std::string> StateFileText(const StateFile& state) {
  // The returned pointer has to last only until the entry is appended, so one buffer serves all
  // resources in turn.
  std::string scratch;
  return StateFileTextOf(state, [&](const StoredResource& r) -> Result<const std::string*> {
    ZV_ASSIGN_OR_RETURN(scratch, ResourceEntryText(r));
    return &scratch;
  });
}

Status SaveStateFileAtomically(const StateFile& state, const std::string& path) {
  ZV_ASSIGN_OR_RETURN(std::string text, StateFileText(state));
  return WriteFileAtomically(text, path);
}

// Only the pointers are kept: the mutex and the state must outlive the saver. Nothing is written
// until WaitSaved is called.
StateFileSaver::StateFileSaver(std::string path, std::mutex* state_mu, const StateFile* state)
    : path_(std::move(path)), state_mu_(state_mu), state_(state) {}

// Numbers start at 1 while saved_ starts at 0, so the first change counts as unsaved.
uint64_t StateFileSaver::Changed() { return ++changes_; }

Result<const std::string*> StateFileSaver::Entry(const StoredResource& r) {
  // A new key starts with empty text, which marks it as not built yet. The map keeps its nodes in
  // place, so the returned pointer stays valid while other entries are added.
  CachedEntry& cached = entries_[{r.type, r.name}];
  if (cached.text.empty() || cached.schema_version != r.schema_version ||
      cached.state_json != r.state_json || cached.private_data != r.private_data) {
    // The compared fields are updated only after the text was built, so a failure cannot make the
    // next call take stale text for current.
    ZV_ASSIGN_OR_RETURN(cached.text, ResourceEntryText(r));
    cached.schema_version = r.schema_version;
    cached.state_json = r.state_json;
    cached.private_data = r.private_data;
  }
  return &cached.text;
}

// `change` must come from Changed; a larger number would keep the loop writing. Example: changes
// 1, 2 and 3 are made before the caller waiting for 1 takes its snapshot. It covers 3, and the
// callers waiting for 2 and 3 return without writing. Change 4, made during that write, finds
// saved_ at 3, and its caller does the next save.
Status StateFileSaver::WaitSaved(uint64_t change) {
  std::unique_lock<std::mutex> lock(mu_);
  while (saved_ < change) {
    if (saving_) {
      cv_.wait(lock);
      continue;
    }
    saving_ = true;
    // mu_ is released so that other callers can reach the wait during the save. It is also never
    // held together with the state's mutex, so the two cannot deadlock.
    lock.unlock();
    uint64_t covered;
    Result<std::string> text = Status::Error("not written");
    {
      std::lock_guard<std::mutex> state_lock(*state_mu_);
      // Read under the same lock as the text, so the number matches exactly what the text holds.
      // The slow disk write comes after the lock is released and does not hold up further changes.
      covered = changes_;
      text = StateFileTextOf(*state_, [this](const StoredResource& r) { return Entry(r); });
    }
    Status saved = text.ok() ? WriteFileAtomically(*text, path_) : text.status();
    lock.lock();
    saving_ = false;
    if (saved.ok()) saved_ = std::max(saved_, covered);
    // Waiters are woken after a failure too, or they would sleep on. The failure itself goes only
    // to the caller that wrote; the others find their change unsaved and one of them tries again.
    cv_.notify_all();
    if (!saved.ok()) return saved;
  }
  return Status::Ok();
}

}  // namespace zv::zvhost
