// DiffFieldReader: reads attributes as a planned change leaves them: the
// answer of a source reader with the InstanceDiff's entries laid over it.
//
// Every address read is memoised for the reader's lifetime, failures
// included: list, set and object reads visit the same sub-addresses many
// times. A set's elements are the exception: read once each while the set
// is, they are remembered only as part of the set. Whoever changes the
// diff while the reader is in use calls Forget().
#ifndef ZV_HELPER_SCHEMA_DIFF_FIELD_READER_H_
#define ZV_HELPER_SCHEMA_DIFF_FIELD_READER_H_

#include <map>
#include <memory>
#include <string>

#include "helper/schema/field_reader.h"
#include "zorvane/instance_diff.h"

namespace zv::schema {

class DiffFieldReader : public KindedFieldReader {
 public:
  // `schema` must outlive the reader.
  DiffFieldReader(std::shared_ptr<const zorvane::InstanceDiff> diff,
                  std::shared_ptr<FieldReader> source, const SchemaMap* schema)
      : KindedFieldReader(schema),
        diff_(std::move(diff)),
        source_(std::move(source)),
        last_entry_(diff_->attributes.end()) {}

  Result<FieldReadResult> ReadField(const FieldAddress& address) override;

  // Drops every remembered answer; for an owner that has just changed the
  // diff.
  void Forget() { cache_.clear(); }

 private:
  class Uncached;

  Result<FieldReadResult> ReadPrimitive(const FieldAddress& address,
                                        const Schema& schema) override;
  Result<FieldReadResult> ReadMap(const FieldAddress& address, const Schema& schema) override;
  Result<FieldReadResult> ReadSet(const FieldAddress& address, const Schema& schema) override;
  Result<FieldReadResult> ReadUnknownType(const Schema& schema) override;

  std::shared_ptr<const zorvane::InstanceDiff> diff_;
  std::shared_ptr<FieldReader> source_;
  std::map<std::string, Result<FieldReadResult>> cache_;  // parts joined by "|"
  // While a set is read, the diff entry its last primitive read found (or
  // the first entry of the element being read): the elements are read field
  // after field in the diff's own order, so the next read mostly wants this
  // entry or the one after it. Outside a set read it is the diff's end(),
  // for an owner may change the diff between reads.
  zorvane::AttrDiffMap::const_iterator last_entry_;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_DIFF_FIELD_READER_H_
