// The implied type of a block: the type every value of that block has.
#ifndef ZV_CONFIGSCHEMA_IMPLIED_TYPE_H_
#define ZV_CONFIGSCHEMA_IMPLIED_TYPE_H_

#include <optional>

#include "configschema/block.h"
#include "dyn/type.h"

namespace zv::configschema {

// An object type with one attribute per attribute of the block (of the
// attribute's type) and one per nested block type whose name is not also an
// attribute name (the attribute wins), typed by NestedBlockType. A block
// with nothing in it, and a null block, imply the empty object type.
DynType ImpliedType(const Block& block);
DynType ImpliedType(const BlockPtr& block);

// The type a nested block type contributes to its parent's implied type:
// single and group nesting give the nested implied type; list gives a list
// of it, or the dynamic type when it has dynamic types; set a set of it;
// map a map of it, or the dynamic type when it has dynamic types. A nested
// block with an invalid nesting mode contributes nothing: nullopt.
std::optional<DynType> NestedBlockType(const NestedBlock& nested);

// Whether `type` is the dynamic type or contains it at any depth.
bool HasDynamicTypes(const DynType& type);

}  // namespace zv::configschema

#endif  // ZV_CONFIGSCHEMA_IMPLIED_TYPE_H_
