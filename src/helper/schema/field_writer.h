// MapFieldWriter: writes FlatValues at addresses into a flat string map,
// guided by a schema map.
//
// Values are converted strictly: a bool only from a bool, integers and
// floats from either numeric kind, a string only from a string, a list from
// a list, an object from a map. Collections can only be written whole.
//
// Not thread-safe: a writer belongs to the one accessor (and call) that
// writes through it and reads its Map back.
#ifndef ZV_HELPER_SCHEMA_FIELD_WRITER_H_
#define ZV_HELPER_SCHEMA_FIELD_WRITER_H_

#include <string>

#include "config/valueshim/flatmap.h"
#include "helper/schema/field_reader.h"

namespace zv::schema {

class MapFieldWriter {
 public:
  // `schema` must outlive the writer.
  explicit MapFieldWriter(const SchemaMap* schema) : schema_(schema) {}
  MapFieldWriter(const MapFieldWriter&) = delete;
  MapFieldWriter& operator=(const MapFieldWriter&) = delete;

  // Writes `value` at `address`. The empty address writes the whole record
  // as an object.
  Status WriteField(const FieldAddress& address, const FlatValue& value);

  // The live result map: later writes show through it.
  FlatMap& Map();

  // Stores `value` under `flat_key` without any schema check.
  void UnsafeWriteField(const std::string& flat_key, const std::string& value);

 private:
  Status WriteValue(const FieldAddress& address, const FlatValue& value);
  Status WritePrimitive(const FieldAddress& address, const FlatValue& value, const Schema& schema);
  Status WriteList(const FieldAddress& address, const FlatValue& value, const Schema& schema);
  Status WriteMap(const FieldAddress& address, const FlatValue& value, const Schema& schema);
  Status WriteObject(const FieldAddress& address, const FlatValue& value, const Schema& schema);
  Status WriteSet(const FieldAddress& address, const FlatValue& value, const Schema& schema);
  void ClearTree(const std::string& prefix);

  const SchemaMap* schema_;
  FlatMap result_;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_FIELD_WRITER_H_
