// Conversions between value paths and the protocol's attribute paths.
#ifndef ZV_PLUGIN_CONVERT_PATH_H_
#define ZV_PLUGIN_CONVERT_PATH_H_

#include "base/value_path.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zv::convert {

// One step per path step, in order: an attribute step gives attribute_name;
// an index step whose key is a string gives element_key_string, one whose
// key is a number element_key_int (the integer part). An index step with a
// key of any other kind (the element of a set of objects, say) ends the
// conversion: the steps collected so far are returned.
zvplugin5::AttributePath PathToAttributePath(const DynPath& path);

// The host's direction: attribute_name gives an attribute step,
// element_key_string a string index step (the key normalised to Unicode
// NFC), element_key_int an integer index step; a step with no selector set
// is skipped.
DynPath AttributePathToPath(const zvplugin5::AttributePath& path);

}  // namespace zv::convert

#endif  // ZV_PLUGIN_CONVERT_PATH_H_
