// The JSON type form: a DynType as compact JSON text.
//
//   "string" "number" "bool" "dynamic"
//   ["list",T] ["set",T] ["map",T]
//   ["object",{"name":T,...}]   names ascending
//   ["tuple",[T,...]]
#ifndef ZV_DYN_JSON_TYPE_H_
#define ZV_DYN_JSON_TYPE_H_

#include <string>
#include <string_view>

#include "base/status.h"
#include "dyn/type.h"

namespace zv {

// The compact JSON text of `type` (no whitespace). Every type of the model
// has one, so this cannot fail.
std::string TypeToJSON(const DynType& type);

// Reads the JSON type form. Errors are plain (no path): "invalid primitive
// type name %q", "extraneous data after type description", "invalid complex
// type kind name", "unexpected extra data in type description", "invalid
// complex type description", "invalid type description", or the JSON
// syntax error.
Result<DynType> TypeFromJSON(std::string_view json);

}  // namespace zv

#endif  // ZV_DYN_JSON_TYPE_H_
