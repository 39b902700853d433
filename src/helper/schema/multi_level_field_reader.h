// MultiLevelFieldReader: readers stacked in named levels, lowest first; a
// later level's answer wins whenever it exists.
//
// Level stacks of the layer: ResourceData reads "state", "config", "diff",
// "set"; the source of its diff reader reads "state", "config";
// ResourceDiff reads "state", "config", "diff", "newDiff".
#ifndef ZV_HELPER_SCHEMA_MULTI_LEVEL_FIELD_READER_H_
#define ZV_HELPER_SCHEMA_MULTI_LEVEL_FIELD_READER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "helper/schema/field_reader.h"

namespace zv::schema {

inline constexpr const char* kLevelState = "state";
inline constexpr const char* kLevelConfig = "config";
inline constexpr const char* kLevelDiff = "diff";
inline constexpr const char* kLevelSet = "set";
inline constexpr const char* kLevelNewDiff = "newDiff";

class MultiLevelFieldReader : public FieldReader {
 public:
  MultiLevelFieldReader() = default;
  explicit MultiLevelFieldReader(std::vector<std::string> levels) : levels_(std::move(levels)) {}

  // Installs the reader of `level` (which should be one of the levels);
  // a level without a reader is skipped when merging.
  void SetReader(const std::string& level, std::shared_ptr<FieldReader> reader) {
    readers_[level] = std::move(reader);
  }
  const std::vector<std::string>& Levels() const { return levels_; }

  // Merges every level up to the last.
  Result<FieldReadResult> ReadField(const FieldAddress& address) override;
  // Reads `level` alone ("Unknown reader level: <level>" without a reader).
  Result<FieldReadResult> ReadFieldExact(const FieldAddress& address, const std::string& level);
  // Merges the levels from the lowest up to and including `level`.
  Result<FieldReadResult> ReadFieldMerge(const FieldAddress& address, const std::string& level);

 private:
  std::map<std::string, std::shared_ptr<FieldReader>> readers_;
  std::vector<std::string> levels_;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_MULTI_LEVEL_FIELD_READER_H_
