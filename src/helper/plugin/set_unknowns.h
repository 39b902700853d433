// SetUnknowns: marks the computed attributes of a planned new object that
// have no value yet as unknown, so that the host treats them as "known
// after apply".
#ifndef ZV_HELPER_PLUGIN_SET_UNKNOWNS_H_
#define ZV_HELPER_PLUGIN_SET_UNKNOWNS_H_

#include "configschema/block.h"
#include "dyn/value.h"

namespace zv::helper_plugin {

// An unknown value comes back as it is. A null value becomes an object of
// unknown computed attributes and null others (nested blocks left out), or
// stays null when the block has no computed attribute. A known object has
// its null computed attributes made unknown, recursively through nested
// blocks that hold values.
DynValue SetUnknowns(const DynValue& value, const configschema::Block& block);

}  // namespace zv::helper_plugin

#endif  // ZV_HELPER_PLUGIN_SET_UNKNOWNS_H_
