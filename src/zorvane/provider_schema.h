// The listing, schema and input records of the legacy provider calls.
#ifndef ZV_ZORVANE_PROVIDER_SCHEMA_H_
#define ZV_ZORVANE_PROVIDER_SCHEMA_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/status.h"
#include "configschema/block.h"

namespace zv::zorvane {

struct ResourceType {
  std::string name;
  bool importable = false;
  bool schema_available = false;
};

struct DataSource {
  std::string name;
  bool schema_available = false;
};

struct ProviderSchemaRequest {
  std::vector<std::string> resource_types;
  std::vector<std::string> data_sources;
};

struct ProviderSchema {
  configschema::BlockPtr provider;
  std::map<std::string, configschema::BlockPtr> resource_types;
  std::map<std::string, configschema::BlockPtr> data_sources;
  std::map<std::string, uint64_t> resource_type_schema_versions;
};

struct InputOpts {
  std::string id;
  std::string query;
  std::string description;
  std::string default_value;  // "Default"
};

// Asks the user for one value. The only implementation (the legacy
// service's proxy to the host) takes no cancellation, so none is passed.
class UIInput {
 public:
  virtual ~UIInput() = default;
  virtual Result<std::string> Input(const InputOpts& opts) = 0;
};

class UIOutput {
 public:
  virtual ~UIOutput() = default;
  virtual void Output(const std::string& text) = 0;
};

}  // namespace zv::zorvane

#endif  // ZV_ZORVANE_PROVIDER_SCHEMA_H_
