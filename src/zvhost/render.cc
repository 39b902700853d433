/*
 * Renders dynamic values, schemas and diagnostics as text and works out what differs between two
 * values of a block's member. Sensitivity is recorded in the schema and not in the value, so the
 * recursion walks a value and its block side by side and hands the matching nested block down at
 * every step. DiffAttribute starts a Differ, which descends through nested blocks and appends
 * ValueChange records, already rendered and masked, to one vector; RenderChange later lays such a
 * record out as a line. Nothing is kept between calls.
 */
#include "zvhost/render.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "dyn/text.h"
#include "plugin/convert/schema.h"

namespace zv::zvhost {

namespace {

constexpr std::string_view kSensitive = "(sensitive)";
constexpr std::string_view kUnknown = "(known after apply)";

// Null means that `name` has no nested block schema, as for a plain attribute; the renderers then
// print what lies below without a schema. The pointer is borrowed from `block`, so the schema must
// outlive its use.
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
  // A map's values are elements and keep the block, while an object without a block has no schema
  // to pass on. Objects that do have a block are handled in RenderValue and don't come here.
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

// Collects the changes between two values of a block's member into `out`,
// descending into lists and sets of blocks (DiffAttribute).
class Differ {
 public:
  explicit Differ(std::vector<ValueChange>* out) : out_(out) {}

  // Member `name` of `block` at `path`.
  void Member(const std::string& path, const std::string& name, const DynValue& before,
              const DynValue& after, const configschema::Block& block) {
    if (before.Equals(after)) return;
    auto nested = block.block_types.find(name);
    // Collection runs as part of this condition and records its own changes when it returns true.
    // It returns false before appending anything, so falling through to one whole change can't
    // report the same difference twice.
    if (nested == block.block_types.end() || !nested->second.block ||
        !Collection(path, nested->second, before, after)) {
      Changed(path, RenderMember(before, block, name), RenderMember(after, block, name));
    }
  }

 private:
  // Both texts arrive rendered, so a changed secret still gives a record, reading (sensitive) on
  // both sides.
  void Changed(const std::string& path, std::string before, std::string after) {
    out_->push_back({'~', path, std::move(before), std::move(after)});
  }
  void Whole(char mark, const std::string& path, const DynValue& v,
             const configschema::Block& block) {
    std::string text = RenderValue(v, &block);
    out_->push_back({mark, path, mark == '-' ? text : "", mark == '+' ? text : ""});
  }

  // Two objects of `block` at `path`, attribute by attribute.
  void Object(const std::string& path, const DynValue& before, const DynValue& after,
              const configschema::Block& block) {
    // GetAttr needs a known, non-null object on both sides. A block going from null to an object
    // is therefore one change, such as null => {a = 1}.
    if (!before.IsKnown() || !after.IsKnown() || before.IsNull() || after.IsNull()) {
      Changed(path, RenderValue(before, &block), RenderValue(after, &block));
      return;
    }
    // The names come from the type of `after` and are looked up in `before` too, so both must be
    // objects with the same attributes. Member drops the equal ones, leaving a change such as
    // rules[2].duration.
    for (const auto& [name, unused] : after.type().AttributeTypes()) {
      Member(path + "." + name, name, before.GetAttr(name), after.GetAttr(name), block);
    }
  }

  // A pair of lists or sets of blocks, element by element; false when they
  // cannot be compared so (another nesting, unknown or null).
  bool Collection(const std::string& path, const configschema::NestedBlock& nested,
                  const DynValue& before, const DynValue& after) {
    const configschema::Block& block = *nested.block;
    const bool list = nested.nesting == configschema::NestingMode::kList;
    if (!list && nested.nesting != configschema::NestingMode::kSet) return false;
    if (!before.IsKnown() || !after.IsKnown() || before.IsNull() || after.IsNull()) return false;
    std::optional<Keys> by_name_before = ByName(before, block);
    std::optional<Keys> by_name_after = ByName(after, block);
    // Both sides must yield usable names, since keys from one side can't be matched with positions
    // or whole values from the other. An empty collection yields an empty map and still counts as
    // usable, so going from no elements to one named "a" is reported as an addition at path["a"].
    if (by_name_before && by_name_after) {
      Keyed(path, *by_name_before, *by_name_after, block);
      return true;
    }
    if (list) {
      ByPosition(path, before.Elements(), after.Elements(), block);
      return true;
    }
    // Membership can't be decided while part of an element is unknown, so such a set is left to
    // the caller to show as one whole change.
    if (!before.IsWhollyKnown() || !after.IsWhollyKnown()) return false;
    SetDifference(path, before, after, block);
    return true;
  }

  void ByPosition(const std::string& path, const std::vector<DynValue>& before,
                  const std::vector<DynValue>& after, const configschema::Block& block) {
    // Runs to the longer length so that the surplus on either side is reported. Inserting x before
    // [a, b] gives [x, a, b]: indexes 0 and 1 are compared as changed elements and index 2 is an
    // addition.
    for (size_t i = 0; i < std::max(after.size(), before.size()); ++i) {
      const std::string at = path + "[" + std::to_string(i) + "]";
      if (i >= after.size()) {
        Whole('-', at, before[i], block);
      } else if (i >= before.size()) {
        Whole('+', at, after[i], block);
      } else if (!before[i].Equals(after[i])) {
        Object(at, before[i], after[i], block);
      }
    }
  }

  // Set elements have no identity but their value: what is in one and not
  // the other, whole.
  void SetDifference(const std::string& path, const DynValue& before, const DynValue& after,
                     const configschema::Block& block) {
    for (const DynValue& v : before.Elements()) {
      if (!after.SetContains(v)) Whole('-', path, v, block);
    }
    for (const DynValue& v : after.Elements()) {
      if (!before.SetContains(v)) Whole('+', path, v, block);
    }
  }

  using Keys = std::map<std::string, DynValue>;

  // The elements keyed by their "name" attribute; nullopt when the block has
  // none or a name is unknown, null or repeated.
  static std::optional<Keys> ByName(const DynValue& collection, const configschema::Block& block) {
    // The schema is checked first because GetAttr and AsString below rely on a "name" attribute of
    // type string.
    auto attr = block.attributes.find("name");
    if (attr == block.attributes.end() || attr->second.type.kind() != DynType::Kind::kString) {
      return std::nullopt;
    }
    Keys keys;
    for (const DynValue& element : collection.Elements()) {
      if (!element.IsKnown() || element.IsNull()) return std::nullopt;
      DynValue name = element.GetAttr("name");
      if (!name.IsKnown() || name.IsNull()) return std::nullopt;
      // emplace refuses a key that is already there; a repeated name would make the match
      // ambiguous, so the whole collection gives up on names.
      if (!keys.emplace(name.AsString(), element).second) return std::nullopt;
    }
    return keys;
  }

  void Keyed(const std::string& path, const Keys& before, const Keys& after,
             const configschema::Block& block) {
    // Removals come first, then additions and changes, both in key order because Keys is a sorted
    // map. From a, b to a modified b and c: a is removed, b's changed attributes follow, then c is
    // added.
    for (const auto& [key, v] : before) {
      if (!after.count(key)) Whole('-', path + "[" + QuoteText(key) + "]", v, block);
    }
    for (const auto& [key, v] : after) {
      const std::string at = path + "[" + QuoteText(key) + "]";
      auto old = before.find(key);
      if (old == before.end()) {
        Whole('+', at, v, block);
      } else if (!old->second.Equals(v)) {
        Object(at, old->second, v, block);
      }
    }
  }

  // Borrowed from the caller and must outlive the Differ.
  std::vector<ValueChange>* out_;
};

}  // namespace

std::string RenderChange(const ValueChange& v, size_t width) {
  std::string out = std::string(1, v.mark) + " " + v.path;
  // The check also keeps the unsigned subtraction from wrapping when the path is longer than
  // `width`, as with the default of 0. The mark is not counted: "grant" with width 8 gets three
  // spaces.
  if (v.path.size() < width) out.append(width - v.path.size(), ' ');
  out += " = ";
  return out + (v.mark == '~' ? v.before + " => " + v.after : v.mark == '+' ? v.after : v.before);
}

std::string RenderMember(const DynValue& v, const configschema::Block& block,
                         const std::string& name) {
  // RenderValue can't tell that the value it is given belongs to a sensitive attribute, so the
  // test has to happen here, where the name is known. Null stays visible, which lets a secret
  // being set read as null => (sensitive).
  if (IsSensitive(&block, name) && !v.IsNull()) return std::string(kSensitive);
  return RenderValue(v, NestedBlockFor(&block, name));
}

std::vector<ValueChange> DiffAttribute(const std::string& name, const DynValue& before,
                                       const DynValue& after, const configschema::Block& block) {
  std::vector<ValueChange> out;
  Differ(&out).Member(name, name, before, after, block);
  return out;
}

std::string RenderValue(const DynValue& value, const configschema::Block* block) {
  // Unknown and null are settled before the switch, because the accessors below need an actual
  // value.
  if (!value.IsKnown()) return std::string(kUnknown);
  if (value.IsNull()) return "null";
  const DynType& type = value.type();
  switch (type.kind()) {
    case DynType::Kind::kString: return QuoteText(value.AsString());
    case DynType::Kind::kNumber: return value.AsNumber().ToString();
    case DynType::Kind::kBool: return value.AsBool() ? "true" : "false";
    case DynType::Kind::kObject: {
      // Without a block the keys go through QuoteText like map keys; with one, attribute names are
      // printed bare and checked for sensitivity.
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

// Recurses into nested blocks, four columns deeper at each level. `indent` must not be negative,
// since it is converted to an unsigned length.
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
    // A limit of 0 is not printed, so the line then mentions no maximum.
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
      // A step with no selector set adds nothing to the path.
      default:
        break;
    }
  }
  return out;
}

std::string RenderDiagnostic(const zvplugin5::Diagnostic& d) {
  // Every severity other than WARNING, including an unset one, is shown as an error.
  std::string out = d.severity() == zvplugin5::Diagnostic::WARNING ? "Warning: " : "Error: ";
  out += d.summary();
  if (!d.detail().empty()) out += ": " + d.detail();
  // An unset attribute reads as an empty message in protobuf, so counting its steps also covers
  // diagnostics without a path.
  if (d.attribute().steps_size() > 0) out += " (at " + RenderAttributePath(d.attribute()) + ")";
  return out;
}

}  // namespace zv::zvhost
