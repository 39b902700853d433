// The configuration schema model: which attributes a configuration block
// has, of which type, and which nested block types it contains and how they
// nest.
//
// Blocks are built once (by the schema helper layer, or read back from the
// protocol) and then only read. They are shared as immutable objects through
// BlockPtr, so handing a block to another call or thread costs one reference
// count; a nested block type refers to its block the same way.
#ifndef ZV_CONFIGSCHEMA_BLOCK_H_
#define ZV_CONFIGSCHEMA_BLOCK_H_

#include <map>
#include <memory>
#include <string>

#include "dyn/type.h"

namespace zv::configschema {

// How repeated blocks of one type are collected. The numbering is the
// in-memory one; the protocol numbers the modes differently.
enum class NestingMode : int {
  kInvalid = 0,  // not a valid mode
  kSingle = 1,   // at most one block: the block's object, or null
  kGroup = 2,    // like kSingle, but an absent block reads as its empty value
  kList = 3,     // an ordered list of blocks
  kSet = 4,      // a set of blocks
  kMap = 5,      // blocks keyed by one label text
};

// "nestingModeInvalid", "NestingSingle", "NestingGroup", "NestingList",
// "NestingSet", "NestingMap"; any other number as "NestingMode(<number>)".
std::string NestingModeName(NestingMode mode);

// One of the five modes above other than kInvalid.
inline bool IsValidNestingMode(NestingMode mode) {
  return mode >= NestingMode::kSingle && mode <= NestingMode::kMap;
}

struct Attribute {
  DynType type;
  std::string description;  // free text for documentation
  bool required = false;    // must be given in configuration
  bool optional = false;    // may be given
  bool computed = false;    // the provider may set the value itself
  bool sensitive = false;   // the value must not be shown
};

struct Block;
using BlockPtr = std::shared_ptr<const Block>;

struct NestedBlock {
  // The nested block's own attributes and block types. A null pointer reads
  // as a block with nothing in it.
  BlockPtr block;
  NestingMode nesting = NestingMode::kInvalid;
  // Least number of blocks (list and set nesting; for single and group
  // nesting only the value 1 matters).
  int min_items = 0;
  // Most number of blocks; 0 means no limit.
  int max_items = 0;
};

struct Block {
  std::map<std::string, Attribute> attributes;
  std::map<std::string, NestedBlock> block_types;
};

// Freezes `block` into a shared immutable block.
inline BlockPtr MakeBlock(Block block) {
  return std::make_shared<const Block>(std::move(block));
}

}  // namespace zv::configschema

#endif  // ZV_CONFIGSCHEMA_BLOCK_H_
