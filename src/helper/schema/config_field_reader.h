// ConfigFieldReader: reads attributes from a ResourceConfig.
//
// Configuration holds sets as lists, so addresses that go through a set
// element's code are translated to the element's list index (the code table
// of each set is built on first use and kept for the reader's lifetime). A
// lone primitive configured for a PromoteSingle list reads as a one-element
// list. In protocol-5 mode collections listed in the configuration's
// computed keys read as unknown.
#ifndef ZV_HELPER_SCHEMA_CONFIG_FIELD_READER_H_
#define ZV_HELPER_SCHEMA_CONFIG_FIELD_READER_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helper/schema/field_reader.h"
#include "helper/schema/options.h"
#include "zorvane/resource_config.h"

namespace zv::schema {

class ConfigFieldReader : public FieldReader {
 public:
  // `schema` must outlive the reader. `options` chooses the protocol-5
  // reading of computed collections and set elements.
  ConfigFieldReader(std::shared_ptr<const zorvane::ResourceConfig> config,
                    const SchemaMap* schema, const Options& options = {})
      : config_(std::move(config)), schema_(schema), options_(options) {}

  Result<FieldReadResult> ReadField(const FieldAddress& address) override;

  // What ReadField({set, code, field}) answers for a primitive `field` of
  // the object elements of the top-level set `set`, taken from the set's
  // last read without a walk: null when the set has no element `code`;
  // nullopt when that read kept no answer for it (the set not read yet, or
  // its elements not objects), and the caller reads the general way.
  std::optional<const FieldReadResult*> KeptSetField(const std::string& set,
                                                     const std::string& code,
                                                     const std::string& field);

 private:
  class Nested;  // the reader handed to the list and object helpers
  class ObjectElements;  // the reader of a set of objects' count and elements

  // One element of a configured set.
  struct SetElement {
    std::string index;  // its decimal list index
    // The answers of its fields, when the set's own read read them (an
    // element of objects): a read of one of them by code gives the same.
    FieldReads fields;
  };
  // The elements of one configured set by code. The fields of the elements
  // are mostly read in ascending order of the codes, element after element:
  // a lookup tries the element found last and the one after it before a
  // search.
  class SetTable {
   public:
    // Makes (code, element) pairs the table, in place of what it held
    // (pairs already in ascending order of code are not sorted again).
    void Replace(std::vector<std::pair<std::string, SetElement>> elements);
    // Null when no element has `code`. Good until the next Replace.
    const SetElement* Find(const std::string& code);

   private:
    std::vector<std::pair<std::string, SetElement>> elements_;  // ascending by code
    size_t last_ = 0;  // where Find found the last one
  };
  // While ReadSet reads a set's list: the address length of the set's
  // elements, and where the answers of each element's fields go, by list
  // index.
  struct Capture {
    size_t depth = 0;
    std::vector<FieldReads>* elements = nullptr;
  };

  Result<FieldReadResult> ReadConfigured(const FieldAddress& address, bool nested);
  // In protocol-5 mode, the unknown answer of a collection at `key` that
  // the configuration lists among its computed keys; else nullopt.
  std::optional<FieldReadResult> ComputedCollection(const std::string& key);
  // The object at `address` (flat key `key`) declared by `fields`, its
  // answers kept when it is an element of the set being read.
  Result<FieldReadResult> ReadObject(const FieldAddress& address, const std::string& key,
                                     const SchemaMap& fields);
  Result<FieldReadResult> ReadPrimitive(const std::string& key, const Schema& schema);
  Result<FieldReadResult> ReadMap(const std::string& key, const Schema& schema);
  Result<FieldReadResult> ReadSet(const FieldAddress& address, const Schema& schema);
  bool AnyComputedBelow(const std::string& prefix, const Schema& schema) const;
  // The element of the set at the first `set_part` + 1 parts of `address`
  // whose code is the part after them (the set is read on first use); null
  // when the set has no such element.
  Result<const SetElement*> FindSetElement(const FieldAddress& address, size_t set_part,
                                           const Schema& set_schema);
  // Where the field answers of the object at `address` go: the entry of
  // its list index when it is an element of the set being read, else null.
  FieldReads* CaptureFor(const FieldAddress& address);

  std::shared_ptr<const zorvane::ResourceConfig> config_;
  const SchemaMap* schema_;
  const Options options_;
  // Set flat key -> its elements.
  std::map<std::string, SetTable> index_maps_;
  Capture capture_;
  // The element FindSetElement found last, with the address parts that
  // named it (set and code): the fields of one element are read one after
  // another. Null again whenever a set is read, for that may replace its
  // table.
  FieldAddress last_element_path_;
  const SetElement* last_element_ = nullptr;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_CONFIG_FIELD_READER_H_
