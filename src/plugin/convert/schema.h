// Conversions between configuration schema blocks and protocol schemas.
#ifndef ZV_PLUGIN_CONVERT_SCHEMA_H_
#define ZV_PLUGIN_CONVERT_SCHEMA_H_

#include "base/status.h"
#include "configschema/block.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zv::convert {

// The protocol numbers nesting modes differently from the schema model:
// single 1, list 2, set 3, map 4, group 5; anything else is INVALID (0),
// and INVALID or an unknown protocol value reads back as kInvalid.
zvplugin5::Schema::NestedBlock::NestingMode NestingModeToProto(configschema::NestingMode mode);
configschema::NestingMode NestingModeFromProto(int wire_mode);

// The block as a protocol schema block: attributes, then nested block types,
// each in ascending byte order of the name, so that one schema always gives
// byte-identical output; attribute types in the compact JSON type form; the
// block version stays 0. A null block gives an empty protocol block.
zvplugin5::Schema::Block ConfigSchemaToProto(const configschema::Block& block);
zvplugin5::Schema::Block ConfigSchemaToProto(const configschema::BlockPtr& block);

// The host's direction, the exact inverse of ConfigSchemaToProto. Item
// counts outside the range of int saturate at its ends. Fails when an
// attribute type does not parse, with the attribute named in the message.
Result<configschema::BlockPtr> ProtoToConfigSchema(const zvplugin5::Schema::Block& block);

}  // namespace zv::convert

#endif  // ZV_PLUGIN_CONVERT_SCHEMA_H_
