#include "zvhost/render.h"

#include <string_view>

#include "dyn/text.h"
#include "plugin/convert/schema.h"

namespace zv::zvhost {

namespace {

constexpr std::string_view kSensitive = "(sensitive)";
constexpr std::string_view kUnknown = "(known after apply)";

const configschema::Block* NestedBlockFor(const configschema::Block* block,
                                          const std::string& name) {
  if (!block) return nullptr;
  auto it = block->block_types.find(name);
  if (it == block->block_types.end()) return nullptr;
  return it->second.block.get();
}

bool IsSensitive(const configschema::Block* block, const std::string& name) {
  if (!block) return false;
  auto it = block->attributes.find(name);
  return it != block->attributes.end() && it->second.sensitive;
}

// Elements of a nested block collection are objects of that block.
std::string RenderCollection(const DynValue& value, const configschema::Block* element_block) {
  const DynType& type = value.type();
  std::string out;
  if (type.IsMap() || (type.IsObject() && element_block == nullptr)) {
    out = "{";
    bool first = true;
    for (const auto& [key, v] : value.Entries()) {
      out += first ? "" : ", ";
      first = false;
      out += QuoteText(key) + " = " + RenderValue(v, type.IsMap() ? element_block : nullptr);
    }
    return out + "}";
  }
  out = "[";
  bool first = true;
  for (const DynValue& v : value.Elements()) {
    out += first ? "" : ", ";
    first = false;
    out += RenderValue(v, element_block);
  }
  return out + "]";
}

}  // namespace

std::string RenderValue(const DynValue& value, const configschema::Block* block) {
  if (!value.IsKnown()) return std::string(kUnknown);
  if (value.IsNull()) return "null";
  const DynType& type = value.type();
  switch (type.kind()) {
    case DynType::Kind::kString: return QuoteText(value.AsString());
    case DynType::Kind::kNumber: return value.AsNumber().ToString();
    case DynType::Kind::kBool: return value.AsBool() ? "true" : "false";
    case DynType::Kind::kObject: {
      if (!block) return RenderCollection(value, nullptr);
      std::string out = "{";
      bool first = true;
      for (const auto& [name, v] : value.Entries()) {
        out += first ? "" : ", ";
        first = false;
        out += name + " = ";
        out += IsSensitive(block, name) && !v.IsNull() ? std::string(kSensitive)
                                                        : RenderValue(v, NestedBlockFor(block, name));
      }
      return out + "}";
    }
    default:
      // A collection reached through a nested block carries its elements'
      // block; any other collection is rendered plainly.
      return RenderCollection(value, block);
  }
}

std::string RenderBlock(const configschema::Block& block, int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  std::string out;
  for (const auto& [name, a] : block.attributes) {
    out += pad + name + ": " + a.type.FriendlyName();
    if (a.required) out += ", required";
    if (a.optional) out += ", optional";
    if (a.computed) out += ", computed";
    if (a.sensitive) out += ", sensitive";
    out += "\n";
    if (!a.description.empty()) out += pad + "    " + a.description + "\n";
  }
  for (const auto& [name, nested] : block.block_types) {
    out += pad + name + " (block, " + configschema::NestingModeName(nested.nesting);
    if (nested.min_items > 0) out += ", at least " + std::to_string(nested.min_items);
    if (nested.max_items > 0) out += ", at most " + std::to_string(nested.max_items);
    out += "):\n";
    if (nested.block) out += RenderBlock(*nested.block, indent + 4);
  }
  return out;
}

std::string RenderAttributePath(const zvplugin5::AttributePath& path) {
  std::string out;
  for (const auto& step : path.steps()) {
    switch (step.selector_case()) {
      case zvplugin5::AttributePath::Step::kAttributeName:
        out += "." + step.attribute_name();
        break;
      case zvplugin5::AttributePath::Step::kElementKeyString:
        out += "[" + QuoteText(step.element_key_string()) + "]";
        break;
      case zvplugin5::AttributePath::Step::kElementKeyInt:
        out += "[" + std::to_string(step.element_key_int()) + "]";
        break;
      default:
        break;
    }
  }
  return out;
}

std::string RenderDiagnostic(const zvplugin5::Diagnostic& d) {
  std::string out = d.severity() == zvplugin5::Diagnostic::WARNING ? "Warning: " : "Error: ";
  out += d.summary();
  if (!d.detail().empty()) out += ": " + d.detail();
  if (d.attribute().steps_size() > 0) out += " (at " + RenderAttributePath(d.attribute()) + ")";
  return out;
}

}  // namespace zv::zvhost
