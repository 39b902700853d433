// Copies of resource declarations without the hooks that rewrite values
// during diffing, for rebuilding a planned diff at apply time: the plan
// already holds what CustomizeDiff and StateFunc produced, and running them
// again could give a different answer.
#ifndef ZV_HELPER_PLUGIN_STRIP_H_
#define ZV_HELPER_PLUGIN_STRIP_H_

#include <memory>

#include "helper/schema/resource.h"
#include "helper/schema/schema.h"

namespace zv::helper_plugin {

// A shallow copy without CustomizeDiff whose schema table holds stripped
// copies of every entry; null gives null. The original is not changed.
std::shared_ptr<const schema::Resource> StripResourceModifiers(
    const std::shared_ptr<const schema::Resource>& resource);

// A shallow copy without StateFunc, its Elem (a Resource or a Schema)
// stripped in turn; null gives null.
std::shared_ptr<const schema::Schema> StripSchema(
    const std::shared_ptr<const schema::Schema>& s);

}  // namespace zv::helper_plugin

#endif  // ZV_HELPER_PLUGIN_STRIP_H_
