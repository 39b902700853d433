// Field readers: addresses into a resource's attributes, and the common
// contract of every source that answers them.
//
// An address is a list of parts; its flat key is the parts joined with ".".
// Flat keys of an attribute n: a primitive under n; a list's count under
// n.# and its elements under n.0, n.1, ...; a set's count under n.# and its
// elements under their set codes (Set::Code, "~"-prefixed while they hold
// unknown parts); a map's count under n.% and its entries under n.<key>,
// with n alone holding "" when the map was set to nothing. Fields of object
// elements follow their element's key (n.0.f, n.<code>.f). "#" and "%" are
// reserved parts.
#ifndef ZV_HELPER_SCHEMA_FIELD_READER_H_
#define ZV_HELPER_SCHEMA_FIELD_READER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/flat_value.h"
#include "base/status.h"
#include "helper/schema/schema.h"

namespace zv::schema {

using FieldAddress = std::vector<std::string>;
using SchemaList = std::vector<std::shared_ptr<const Schema>>;

// Splits `key` at every "."; the empty key is the empty address.
FieldAddress SplitAddress(std::string_view key);
// The parts joined with ".".
std::string FlatKey(const FieldAddress& address);
// `address` with `part` appended.
FieldAddress Child(const FieldAddress& address, std::string part);

// One schema per address part: the attribute, element or field schema the
// part names (list and set indexes give the element schema, "#" a ValueType::kInt
// count schema, a Resource element a ValueType::kObject schema over its map). Empty
// when the address does not fit `schema`. The empty address yields one
// ValueType::kObject schema over the whole map.
SchemaList AddrToSchema(const FieldAddress& address, const SchemaMap& schema);
SchemaList SchemasForFlatmapPath(std::string_view flat_key, const SchemaMap& schema);

// How readers and the writer treat a value type.
enum class FieldKind { kPrimitive, kList, kMap, kSet, kObject, kOther };
FieldKind KindOf(ValueType t);

// The schema map of a ValueType::kObject schema made by AddrToSchema; null for any
// other schema.
const SchemaMap* ObjectFields(const Schema& schema);

struct FieldReadResult {
  FlatValue Value;
  // The state form of a value whose configured form a StateFunc changed;
  // absent otherwise.
  FlatValue ValueProcessed;
  bool Exists = false;
  bool Computed = false;

  // Value, or `schema`'s ZeroValue when Value is absent.
  FlatValue ValueOrZero(const Schema& schema) const;
};

// A source of attribute values. Readers belong to one call (or one
// accessor) and are not safe for concurrent use: several memoise.
class FieldReader {
 public:
  virtual ~FieldReader() = default;
  // Errors are parse failures, failing defaults and level errors; a
  // well-formed address that the source lacks is a result that does not
  // exist, not an error.
  virtual Result<FieldReadResult> ReadField(const FieldAddress& address) = 0;
};

// A reader that answers by the kind of the address's last schema. Lists and
// objects are read element by element through ReadField itself (so a
// subclass that memoises ReadField memoises those reads too).
class KindedFieldReader : public FieldReader {
 public:
  Result<FieldReadResult> ReadField(const FieldAddress& address) override;

 protected:
  // `schema` must outlive the reader.
  explicit KindedFieldReader(const SchemaMap* schema) : schema_(schema) {}
  // ReadField's answer, with list elements and object fields read through
  // `through` instead of through ReadField.
  Result<FieldReadResult> ReadKinded(const FieldAddress& address, FieldReader& through);
  virtual Result<FieldReadResult> ReadPrimitive(const FieldAddress& address,
                                                const Schema& schema) = 0;
  virtual Result<FieldReadResult> ReadMap(const FieldAddress& address, const Schema& schema) = 0;
  virtual Result<FieldReadResult> ReadSet(const FieldAddress& address, const Schema& schema) = 0;
  // A schema type no reader knows.
  virtual Result<FieldReadResult> ReadUnknownType(const Schema& schema) = 0;

  const SchemaMap* schema_;
};

// A list attribute read element by element through `reader`: the count at
// address.#, then address.0 ... Missing or zero count: an empty list with
// the count's flags.
Result<FieldReadResult> ReadListField(FieldReader& reader, const FieldAddress& address,
                                      const Schema& schema);
// The answers of the fields of one object read, by field name in the
// order of the object's schema.
using FieldReads = std::vector<std::pair<std::string, FieldReadResult>>;

// An object read field by field; exists when any field exists. With `kept`
// a copy of every field's answer goes there too.
Result<FieldReadResult> ReadObjectField(FieldReader& reader, const FieldAddress& address,
                                        const SchemaMap& fields, FieldReads* kept = nullptr);
// The same with each field read by `read`, given the field's address and
// its schema (as `fields` holds it).
using ObjectFieldRead =
    std::function<Result<FieldReadResult>(const FieldAddress& field, const Schema* schema)>;
Result<FieldReadResult> ReadObjectFieldWith(const ObjectFieldRead& read,
                                            const FieldAddress& address, const SchemaMap& fields,
                                            FieldReads* kept = nullptr);

// The element type of a map attribute: ValueType::kString unless the Elem says
// otherwise ("<key>: unexpected map value type: ..." for a ValueType::kInvalid
// element).
Result<ValueType> MapElementType(const std::string& key, const Schema& schema);
// Parses the string entries of `m` when the map's element type is bool,
// int or float; other entries stay.
Status MapValuesToPrimitive(const std::string& key, FlatValue::Map& m, const Schema& schema);
// The answer of a map read over the entries `m` found under `key`: the map
// when it exists, with its entries parsed as MapValuesToPrimitive does; an
// entry that does not parse makes the answer empty.
FieldReadResult MapReadResult(const std::string& key, FlatValue::Map m, bool exists,
                              const Schema& schema);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_FIELD_READER_H_
