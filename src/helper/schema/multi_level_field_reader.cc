/*
 * Answers a read by asking the reader of each level in stack order and keeping the last answer
 * that exists. That answer replaces the earlier one whole; collections are not combined element by
 * element. An error at any level asked ends the read and names that level.
 */
#include "helper/schema/multi_level_field_reader.h"

namespace zv::schema {

namespace {

Status LevelError(const std::string& level, const Status& s) {
  return Status::Error("Error reading level " + level + ": " + s.message());
}

}  // namespace

Result<FieldReadResult> MultiLevelFieldReader::ReadField(const FieldAddress& address) {
  // back() on an empty vector is undefined, so a reader without levels answers with the default
  // result.
  if (levels_.empty()) return FieldReadResult{};
  return ReadFieldMerge(address, levels_.back());
}

Result<FieldReadResult> MultiLevelFieldReader::ReadFieldExact(const FieldAddress& address,
                                                              const std::string& level) {
  auto it = readers_.find(level);
  if (it == readers_.end() || !it->second) {
    return Status::Error("Unknown reader level: " + level);
  }
  auto r = it->second->ReadField(address);
  if (!r.ok()) return LevelError(level, r.status());
  return r;
}

Result<FieldReadResult> MultiLevelFieldReader::ReadFieldMerge(const FieldAddress& address,
                                                              const std::string& level) {
  FieldReadResult result;
  for (const std::string& l : levels_) {
    auto it = readers_.find(l);
    if (it != readers_.end() && it->second) {
      auto r = it->second->ReadField(address);
      if (!r.ok()) return LevelError(l, r.status());
      // With "a" in the state and nothing in the config, the config's empty answer is dropped and
      // "a" stays.
      if (r->Exists) result = std::move(r).value();
    }
    // Tested after the read, so `level` itself is included. A name that is not in the stack never
    // matches, and all levels are merged.
    if (l == level) break;
  }
  return result;
}

}  // namespace zv::schema
