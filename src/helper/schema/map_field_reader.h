// MapFieldReader: reads attributes from a flat string map (the attributes
// of an InstanceState, or what a MapFieldWriter has collected).
#ifndef ZV_HELPER_SCHEMA_MAP_FIELD_READER_H_
#define ZV_HELPER_SCHEMA_MAP_FIELD_READER_H_

#include <functional>
#include <optional>
#include <string>

#include "config/valueshim/flatmap.h"
#include "helper/schema/field_reader.h"

namespace zv::schema {

// Read access to a flat map.
class MapReader {
 public:
  virtual ~MapReader() = default;
  virtual std::optional<std::string> Access(const std::string& key) const = 0;
  // Calls `visit` for each entry until it returns false; returns false when
  // stopped early.
  virtual bool Range(const std::function<bool(const std::string& key,
                                              const std::string& value)>& visit) const = 0;
};

// A MapReader over a FlatMap owned elsewhere; the map must outlive the
// reader. Live: later changes to the map show through.
class BasicMapReader : public MapReader {
 public:
  explicit BasicMapReader(const FlatMap* map) : map_(map) {}
  std::optional<std::string> Access(const std::string& key) const override;
  bool Range(const std::function<bool(const std::string&, const std::string&)>& visit)
      const override;

 private:
  const FlatMap* map_;  // null reads as empty
};

class MapFieldReader : public KindedFieldReader {
 public:
  // `map` and `schema` must outlive the reader.
  MapFieldReader(std::shared_ptr<const MapReader> map, const SchemaMap* schema)
      : KindedFieldReader(schema), map_(std::move(map)) {}
  // Convenience: a BasicMapReader over `flat`.
  MapFieldReader(const FlatMap* flat, const SchemaMap* schema);


 private:
  Result<FieldReadResult> ReadPrimitive(const FieldAddress& address,
                                        const Schema& schema) override;
  Result<FieldReadResult> ReadMap(const FieldAddress& address, const Schema& schema) override;
  Result<FieldReadResult> ReadSet(const FieldAddress& address, const Schema& schema) override;
  Result<FieldReadResult> ReadUnknownType(const Schema& schema) override;

  std::shared_ptr<const MapReader> map_;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_MAP_FIELD_READER_H_
