// The two files of the host tool: the declarative run description it reads
// and the state file it keeps between runs.
//
// A run description is a JSON object:
//
//   {"provider": {"url": "http://127.0.0.1:8086", "username": "admin"},
//    "resources": [
//      {"type": "influxdb_database", "name": "metrics",
//       "attributes": {"name": "metrics",
//                      "retention_policies": [{"name": "week", "duration": "168h"}]}}]}
//
// Attribute values are plain JSON; they are shaped to the resource's schema
// when the plan is made. A resource is known by its type and its name,
// which must be unique together.
//
// The state file holds, per resource, the state as the plugin returned it
// (its JSON value form, kept as text so that numbers keep their exact
// digits), the schema version it was written with and the private data.
// It is replaced atomically: written to a temporary file beside it, flushed
// to disk, then renamed over the old one, so a crash leaves either the old
// or the new file, never a torn one. It may hold secrets as the provider
// stores them, so it is created readable by its owner only. StateFileSaver
// saves it after every change while many changes are in flight: a change
// is on disk before its caller goes on, and changes that finish together
// share one save.
#ifndef ZV_ZVHOST_HOST_FILES_H_
#define ZV_ZVHOST_HOST_FILES_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"
#include "dyn/value.h"

namespace zv::zvhost {

struct ResourceSpec {
  std::string type;
  std::string name;
  nlohmann::json attributes = nlohmann::json::object();
};

struct RunConfig {
  nlohmann::json provider = nlohmann::json::object();
  std::vector<ResourceSpec> resources;
};

Result<RunConfig> ParseRunConfig(std::string_view text);
Result<RunConfig> LoadRunConfig(const std::string& path);

// A JSON value as a value of the dynamic model without a schema: arrays
// become tuples, objects objects, numbers keep their exact text. Shaping
// to a schema is CoerceValue's job.
Result<DynValue> DynValueFromPlainJSON(const nlohmann::json& j);

struct StoredResource {
  std::string type;
  std::string name;
  int64_t schema_version = 0;
  std::string state_json;    // the JSON value form of the state
  std::string private_data;  // as the plugin returned it; may be empty
};

struct StateFile {
  std::vector<StoredResource> resources;

  StoredResource* Find(std::string_view type, std::string_view name);
  const StoredResource* Find(std::string_view type, std::string_view name) const;
  // Replaces the entry of the same type and name, or appends.
  void Put(StoredResource r);
  void Remove(std::string_view type, std::string_view name);
};

// The declared resource an import adopts, addressed as "<type>.<name>" or
// by its name alone when only one declared resource has that name. Fails
// when the run description declares no such resource (the next plan would
// destroy what was imported) or when `state` already holds it (an import
// never overwrites what is managed).
Result<ResourceSpec> ImportTarget(const RunConfig& run, const StateFile& state,
                                  std::string_view address);

// A missing file is an empty state.
Result<StateFile> LoadStateFile(const std::string& path);
Status SaveStateFileAtomically(const StateFile& state, const std::string& path);
// The text SaveStateFileAtomically writes; fails on text that is not UTF-8.
Result<std::string> StateFileText(const StateFile& state);

// Saves one StateFile, which the caller's mutex guards, after every change.
// Thread-safe: Changed is called under that mutex right after a change,
// WaitSaved without it; a save reads the state under the mutex.
class StateFileSaver {
 public:
  StateFileSaver(std::string path, std::mutex* state_mu, const StateFile* state);

  // The number of the change just made (call it under the state's mutex).
  uint64_t Changed();
  // Returns once a save holding change `change` has reached the disk, or
  // with the failure of the save that was to hold it. The caller that
  // finds no save under way does it, for every change made so far.
  Status WaitSaved(uint64_t change);

 private:
  // The entry text of a resource as last saved, with what it was made of:
  // most resources do not change between two saves.
  struct CachedEntry {
    int64_t schema_version = 0;
    std::string state_json;
    std::string private_data;
    std::string text;
  };
  // The entry of `r`, from the cache when `r` is unchanged (under *state_mu_).
  Result<const std::string*> Entry(const StoredResource& r);

  const std::string path_;
  std::mutex* const state_mu_;
  const StateFile* const state_;
  uint64_t changes_ = 0;  // guarded by *state_mu_
  std::map<std::pair<std::string, std::string>, CachedEntry> entries_;  // guarded by *state_mu_

  std::mutex mu_;  // guards saved_, saving_
  std::condition_variable cv_;
  uint64_t saved_ = 0;   // every change up to this one is on disk
  bool saving_ = false;  // a caller of WaitSaved is writing the file
};

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_HOST_FILES_H_
