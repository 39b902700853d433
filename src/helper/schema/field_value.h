// FieldValue: the loosely typed value of the schema helper layer, which is
// the project's flat value (base/flat_value.h). A set value refers to a Set
// (helper/schema/set.h): every set this layer builds is one.
#ifndef ZV_HELPER_SCHEMA_FIELD_VALUE_H_
#define ZV_HELPER_SCHEMA_FIELD_VALUE_H_

#include "base/flat_value.h"

namespace zv::schema {

using FieldValue = zv::FlatValue;

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_FIELD_VALUE_H_
