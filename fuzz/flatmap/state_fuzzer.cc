// Feeds arbitrary flat states and diffs, as a host may send them, through
// the flat-map decoder and the diff apply of a resource with every kind of
// attribute and nesting. Any crash, hang or unbounded allocation shows up
// here; errors are the expected answer to malformed input.
//
// Input: lines of the form <tag><key>=<value>. Tag 'p' puts the pair into
// the prior state; 'n' adds a diff entry whose new value is <value> (and
// whose old value is the prior's); 'r' a removing entry; 'c' a computed
// one; 'd' sets the destroy flag.
#include <cstdint>
#include <string_view>

#include "config/valueshim/flatmap.h"
#include "configschema/block.h"
#include "configschema/implied_type.h"
#include "zorvane/instance_diff.h"

namespace {

using zv::DynType;
using zv::configschema::Attribute;
using zv::configschema::Block;
using zv::configschema::NestingMode;

Attribute Attr(DynType type, bool required = false) {
  Attribute a;
  a.type = std::move(type);
  a.required = required;
  a.optional = !required;
  return a;
}

zv::configschema::NestedBlock Nested(Block block, NestingMode mode) {
  zv::configschema::NestedBlock n;
  n.block = zv::configschema::MakeBlock(std::move(block));
  n.nesting = mode;
  return n;
}

const Block& ResourceBlock() {
  static const Block block = [] {
    Block grant;
    grant.attributes["database"] = Attr(DynType::String(), true);
    grant.attributes["weights"] = Attr(DynType::List(DynType::Number()));
    Block rp;
    rp.attributes["name"] = Attr(DynType::String(), true);
    rp.attributes["labels"] = Attr(DynType::Set(DynType::Object({{"k", DynType::String()}})));
    rp.attributes["on"] = Attr(DynType::Bool());
    rp.block_types["grant"] = Nested(grant, NestingMode::kSet);
    Block b;
    b.attributes["id"] = Attr(DynType::String());
    b.attributes["name"] = Attr(DynType::String(), true);
    b.attributes["port"] = Attr(DynType::Number());
    b.attributes["tags"] = Attr(DynType::Map(DynType::String()));
    b.attributes["hosts"] = Attr(DynType::List(DynType::String()));
    b.attributes["codes"] = Attr(DynType::Set(DynType::Number()));
    b.attributes["matrix"] = Attr(DynType::List(DynType::List(DynType::Number())));
    b.attributes["pair"] = Attr(DynType::Tuple({DynType::String(), DynType::Bool()}));
    b.attributes["any"] = Attr(DynType::Dynamic());
    b.block_types["rp"] = Nested(rp, NestingMode::kList);
    b.block_types["one"] = Nested(grant, NestingMode::kSingle);
    b.block_types["byname"] = Nested(grant, NestingMode::kMap);
    return b;
  }();
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  zv::FlatMap prior;
  zv::zorvane::InstanceDiff diff;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    const char tag = line[0];
    line.remove_prefix(1);
    const size_t eq = line.find('=');
    const std::string key(line.substr(0, eq));
    const std::string value(eq == std::string_view::npos ? "" : line.substr(eq + 1));
    zv::zorvane::ResourceAttrDiff entry;
    auto old = prior.find(key);
    entry.old_value = old == prior.end() ? "" : old->second;
    switch (tag) {
      case 'p': prior[key] = value; continue;
      case 'n': entry.new_value = value; break;
      case 'r': entry.new_removed = true; break;
      case 'c': entry.new_computed = true; break;
      case 'd': diff.destroy = true; continue;
      default: continue;
    }
    diff.attributes[key] = entry;
  }

  const DynType type = zv::configschema::ImpliedType(ResourceBlock());
  (void)zv::valueshim::DynValueFromFlatmap(prior, type);
  zv::zorvane::ApplyResult planned = diff.Apply(prior, ResourceBlock());
  zv::Result<zv::DynValue> value = zv::valueshim::DynValueFromFlatmap(planned.attributes, type);
  if (value.ok()) (void)zv::valueshim::FlatmapValueFromDyn(*value);
  return 0;
}
