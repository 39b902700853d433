/*
 * Translates schema blocks to protocol messages and back, descending through nested block types by
 * recursion in both directions. Going out, the name-keyed maps are walked in order to fill
 * repeated fields; coming back, repeated fields fill the maps, so the order received does not
 * matter to the result. Only the way back can fail, and the first failure at any depth ends the
 * whole conversion.
 */
#include "plugin/convert/schema.h"

#include <algorithm>
#include <climits>

#include "dyn/json_type.h"

namespace zv::convert {
namespace {

using ProtoNesting = zvplugin5::Schema::NestedBlock;
using configschema::NestingMode;

// Clamps before the cast, since a bare cast could wrap: 4294967297 could turn into 1, a plausible
// but wrong limit, where this gives 2147483647.
int NarrowCount(int64_t n) {
  return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
}

}  // namespace

zvplugin5::Schema::NestedBlock::NestingMode NestingModeToProto(NestingMode mode) {
  switch (mode) {
    case NestingMode::kSingle: return ProtoNesting::SINGLE;
    case NestingMode::kGroup: return ProtoNesting::GROUP;
    case NestingMode::kList: return ProtoNesting::LIST;
    case NestingMode::kSet: return ProtoNesting::SET;
    case NestingMode::kMap: return ProtoNesting::MAP;
    default: return ProtoNesting::INVALID;
  }
}

// Takes a plain int because a protocol enum field can hold a number this build has no name for;
// such a number lands in the default case.
NestingMode NestingModeFromProto(int wire_mode) {
  switch (wire_mode) {
    case ProtoNesting::SINGLE: return NestingMode::kSingle;
    case ProtoNesting::GROUP: return NestingMode::kGroup;
    case ProtoNesting::LIST: return NestingMode::kList;
    case ProtoNesting::SET: return NestingMode::kSet;
    case ProtoNesting::MAP: return NestingMode::kMap;
    default: return NestingMode::kInvalid;
  }
}

zvplugin5::Schema::Block ConfigSchemaToProto(const configschema::Block& block) {
  zvplugin5::Schema::Block out;
  // std::map iterates in ascending byte order of the name.
  for (const auto& [name, attr] : block.attributes) {
    zvplugin5::Schema::Attribute* proto = out.add_attributes();
    proto->set_name(name);
    proto->set_type(TypeToJSON(attr.type));
    proto->set_description(attr.description);
    proto->set_required(attr.required);
    proto->set_optional(attr.optional);
    proto->set_computed(attr.computed);
    proto->set_sensitive(attr.sensitive);
  }
  for (const auto& [name, nested] : block.block_types) {
    zvplugin5::Schema::NestedBlock* proto = out.add_block_types();
    proto->set_type_name(name);
    *proto->mutable_block() = ConfigSchemaToProto(nested.block);
    proto->set_nesting(NestingModeToProto(nested.nesting));
    proto->set_min_items(nested.min_items);
    proto->set_max_items(nested.max_items);
  }
  return out;
}

zvplugin5::Schema::Block ConfigSchemaToProto(const configschema::BlockPtr& block) {
  if (block == nullptr) return zvplugin5::Schema::Block();
  return ConfigSchemaToProto(*block);
}

// An error from an inner block passes up unchanged, so its message names the attribute but not the
// block types around it.
Result<configschema::BlockPtr> ProtoToConfigSchema(const zvplugin5::Schema::Block& block) {
  configschema::Block out;
  for (const zvplugin5::Schema::Attribute& proto : block.attributes()) {
    Result<DynType> type = TypeFromJSON(proto.type());
    if (!type.ok()) return type.status().Annotate("attribute " + proto.name());
    // The slot is taken only after the type has parsed. A repeated name finds the same slot again
    // and the later entry overwrites each field set here.
    configschema::Attribute& attr = out.attributes[proto.name()];
    attr.type = *std::move(type);
    attr.description = proto.description();
    attr.required = proto.required();
    attr.optional = proto.optional();
    attr.computed = proto.computed();
    attr.sensitive = proto.sensitive();
  }
  for (const zvplugin5::Schema::NestedBlock& proto : block.block_types()) {
    ZV_ASSIGN_OR_RETURN(configschema::BlockPtr inner, ProtoToConfigSchema(proto.block()));
    // As with attributes, two entries with one type name share a slot and the last one wins.
    configschema::NestedBlock& nested = out.block_types[proto.type_name()];
    nested.block = std::move(inner);
    nested.nesting = NestingModeFromProto(proto.nesting());
    nested.min_items = NarrowCount(proto.min_items());
    nested.max_items = NarrowCount(proto.max_items());
  }
  return configschema::MakeBlock(std::move(out));
}

}  // namespace zv::convert
