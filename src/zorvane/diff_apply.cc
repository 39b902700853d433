// Apply of InstanceDiff: the planned flat state from a prior flat state and
// a diff, walked by the resource's block.
//
// Every procedure builds a fresh result whose keys are relative to the
// parent of the path it handles (they begin with the path's last part);
// callers prefix them with their own relative prefix.

#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "base/sorted_lookup.h"
#include "config/valueshim/decimal.h"
#include "dyn/text.h"
#include "logging/plain.h"
#include "zorvane/instance_diff.h"

namespace zv::zorvane {
namespace {

using configschema::Attribute;
using configschema::Block;
using configschema::NestingMode;
using Path = std::vector<std::string>;

// Empty strings that list counts may fill in beyond one per entry of the
// prior state and the diff. The counts come from outside; the allowance
// keeps one from making the result unbounded (the flat-map decoder allows
// the same).
constexpr int64_t kFilledElementAllowance = 1 << 16;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Join(const Path& path, size_t end) {
  std::string out;
  for (size_t i = 0; i < end; ++i) {
    if (i > 0) out += '.';
    out += path[i];
  }
  return out;
}

std::string Join(const Path& path) { return Join(path, path.size()); }

Path Extend(Path path, std::initializer_list<std::string> parts) {
  path.insert(path.end(), parts);
  return path;
}

// Calls `visit(key, value)` for every entry of `map` whose key starts with
// `prefix`.
template <typename Map, typename Visit>
void ForEachWithPrefix(const Map& map, const std::string& prefix, Visit visit) {
  for (auto it = map.lower_bound(prefix); it != map.end() && StartsWith(it->first, prefix); ++it) {
    visit(it->first, it->second);
  }
}

// Stores `pairs` into `out` under `prefix`, replacing what `out` holds
// under the same keys. Each entry gets a new node, made in key order: the
// passes that walk the result later find its nodes close together. The
// keys come in ascending order, so each is placed from where the one before
// it went; the first from the end of `out` when it comes after everything
// there (the elements of a collection are applied in ascending order), else
// from the prefix's position. Without a prefix, the larger map is the one
// kept.
void Merge(FlatMap&& pairs, const std::string& prefix, FlatMap& out) {
  if (pairs.empty()) return;
  if (prefix.empty() && pairs.size() > out.size()) {
    std::swap(pairs, out);
    // `pairs` now holds what was there before: it gives way to the new
    // entries.
    while (!pairs.empty()) out.insert(pairs.extract(pairs.begin()));
    return;
  }
  auto hint = out.empty() || out.rbegin()->first < prefix + pairs.begin()->first
                  ? out.end()
                  : out.lower_bound(prefix);
  for (auto& [key, value] : pairs) {
    hint = std::next(out.insert_or_assign(hint, prefix + key, std::move(value)));
  }
}

// Removes from `result` the list elements below `element_prefix` whose index
// is not below `length`. The index is the text after the prefix up to its
// first "." (a "." at position 0 does not count); when `whole_when_no_dot`,
// a text without one is taken whole, otherwise it is left alone. An index
// that does not parse is logged (naming `log_key`, or the key itself when
// empty) and the key kept.
void TruncateListElements(FlatMap& result, const std::string& element_prefix, int64_t length,
                          bool whole_when_no_dot, const std::string& skip_key,
                          const std::string& log_key) {
  std::vector<std::string> doomed;
  ForEachWithPrefix(result, element_prefix, [&](const std::string& key, const std::string&) {
    if (key == skip_key || key.size() <= element_prefix.size()) return;
    std::string_view rest = std::string_view(key).substr(element_prefix.size());
    const size_t dot = rest.find('.');
    std::string_view index_text;
    if (dot != std::string_view::npos && dot >= 1) {
      index_text = rest.substr(0, dot);
    } else if (whole_when_no_dot) {
      index_text = rest;
    } else {
      return;
    }
    Result<int64_t> index = ParseDecimalInt(index_text);
    if (!index.ok()) {
      logging::PlainLogf("[ERROR] bad list index in %s: %s",
                         QuoteText(log_key.empty() ? key : log_key).c_str(),
                         index.status().message().c_str());
      return;
    }
    if (*index >= length) doomed.push_back(key);
  });
  for (const std::string& key : doomed) result.erase(key);
}

class DiffApplier {
 public:
  DiffApplier(const AttrDiffMap& diff, const FlatMap& prior)
      : diff_(diff),
        prior_(prior),
        last_diff_(diff.end()),
        last_prior_(prior.end()),
        fill_budget_(static_cast<int64_t>(prior.size() + diff.size()) + kFilledElementAllowance) {}

  ApplyResult ApplyBlock(const Path& path, const Block& block) {
    const std::string name = path.empty() ? "" : path.back();
    const std::string local_prefix = name.empty() ? "" : name + ".";
    ApplyResult out;
    for (const auto& [attr_name, attribute] : block.attributes) {
      Status status = ApplyAttribute(Extend(path, {attr_name}), attribute, local_prefix,
                                     out.attributes);
      if (!status.ok()) {
        out.status = status;
        return out;
      }
    }
    const std::string block_prefix = path.empty() ? "" : Join(path) + ".";
    for (const auto& [type_name, nested] : block.block_types) {
      // A block type named like an attribute is shadowed by it.
      if (block.attributes.count(type_name) > 0) continue;
      Status status = ApplyNestedBlocks(path, block_prefix, local_prefix, type_name, nested,
                                        out.attributes);
      if (!status.ok()) {
        out.status = status;
        return out;
      }
    }
    return out;
  }

 private:
  // The walk asks for the fields of one element after another, in
  // ascending order: each lookup starts from the one before.
  const ResourceAttrDiff* FindDiff(const std::string& key) {
    return FindNear(diff_, &last_diff_, key);
  }

  const std::string* FindPrior(const std::string& key) {
    return FindNear(prior_, &last_prior_, key);
  }

  // The element keys (the part after `block_key` up to the next ".") of the
  // blocks of one nested block type. The keys are visited in ascending
  // order, so the elements mostly come in order too, each repeated for each
  // of its fields: a repeat is skipped and a new one placed at the end
  // without a search.
  std::set<std::string> CandidateElements(const std::string& block_key, NestingMode nesting) const {
    std::set<std::string> candidates;
    auto add = [&](const std::string& key) {
      const size_t dot = key.find('.', block_key.size());
      // An empty element key cannot name a block; such keys are not ours.
      if (dot == std::string::npos || dot == block_key.size()) return;
      const std::string_view element(key.data() + block_key.size(), dot - block_key.size());
      if (!candidates.empty() && *candidates.rbegin() == element) return;
      candidates.emplace_hint(candidates.end(), element);
    };
    if (nesting != NestingMode::kSet) {
      ForEachWithPrefix(prior_, block_key, [&](const std::string& key, const std::string&) { add(key); });
      ForEachWithPrefix(diff_, block_key, [&](const std::string& key, const ResourceAttrDiff& d) {
        if (!d.new_removed) add(key);
      });
      return candidates;
    }
    // A set element survives only while the diff still says something
    // about it that neither removes it nor empties it.
    ForEachWithPrefix(diff_, block_key, [&](const std::string& key, const ResourceAttrDiff& d) {
      const bool emptied = (EndsWith(key, ".#") || EndsWith(key, ".%")) && d.new_value == "0";
      if (!emptied && !d.new_removed) add(key);
    });
    return candidates;
  }

  Status ApplyNestedBlocks(const Path& path, const std::string& block_prefix,
                           const std::string& local_prefix, const std::string& type_name,
                           const configschema::NestedBlock& nested, FlatMap& out) {
    static const Block kEmptyBlock;
    const Block& nested_block = nested.block ? *nested.block : kEmptyBlock;
    const std::string block_key = block_prefix + type_name + ".";
    const std::string local_block_prefix = local_prefix + type_name + ".";

    const std::set<std::string> candidates = CandidateElements(block_key, nested.nesting);
    for (const std::string& element : candidates) {
      ApplyResult part = ApplyBlock(Extend(path, {type_name, element}), nested_block);
      Merge(std::move(part.attributes), local_block_prefix, out);
      if (!part.status.ok()) return part.status;
    }

    const std::string count_addr = block_key + "#";
    const std::string local_count = local_block_prefix + "#";
    const ResourceAttrDiff* count_diff = FindDiff(count_addr);
    const bool keep_block =
        !(count_diff != nullptr && (count_diff->new_value == "0" || count_diff->new_removed));
    if (candidates.empty() && keep_block) {
      ForEachWithPrefix(prior_, block_key, [&](const std::string& key, const std::string& value) {
        out[local_block_prefix + key.substr(block_key.size())] = value;
      });
    }

    const std::string* prior_count = FindPrior(count_addr);
    if (count_diff != nullptr) {
      if (count_diff->new_computed) {
        out[local_count] = std::string(UnknownSentinel);
        return Status::Ok();
      }
      out[local_count] = count_diff->new_value;
      if (nested.nesting == NestingMode::kList && !count_diff->new_value.empty() &&
          !IsUnknownSentinel(count_diff->new_value)) {
        Result<int64_t> length = ParseDecimalInt(count_diff->new_value);
        if (!length.ok()) {
          logging::PlainLogf("[ERROR] bad list count in %s: %s", QuoteText(count_addr).c_str(),
                             length.status().message().c_str());
        } else {
          TruncateListElements(out, local_block_prefix, *length, /*whole_when_no_dot=*/false,
                               /*skip_key=*/"", /*log_key=*/"");
        }
      }
    } else if (prior_count != nullptr && keep_block) {
      out[local_count] = *prior_count;
    } else {
      out[local_count] = CountFlatmapContainerValues(local_count, out);
    }
    return Status::Ok();
  }

  // Applies one attribute, storing its entries into `out` under
  // `local_prefix`.
  Status ApplyAttribute(const Path& path, const Attribute& attribute,
                        const std::string& local_prefix, FlatMap& out) {
    const DynType& type = attribute.type;
    if (type.IsList() || type.IsTuple() || type.IsMap() || type.IsSet()) {
      ApplyResult part = type.IsSet() ? ApplySet(path, attribute) : ApplyCollection(path, attribute);
      Merge(std::move(part.attributes), local_prefix, out);
      return part.status;
    }
    return PutSingle(ApplySingle(path, attribute), local_prefix + path.back(), out);
  }

  // The entry of a primitive: its value, or none.
  struct SingleResult {
    std::optional<std::string> value;
    Status status;
  };

  // Stores a primitive's entry, when it has one, under `key`; a single
  // entry needs no map of its own on the way.
  static Status PutSingle(SingleResult single, std::string key, FlatMap& out) {
    if (single.value) out.insert_or_assign(std::move(key), *std::move(single.value));
    return single.status;
  }

  SingleResult ApplySingle(const Path& path, const Attribute& attribute) {
    const std::string key = Join(path);
    const std::string& attr = path.back();
    const std::string* old = FindPrior(key);
    const ResourceAttrDiff* d = FindDiff(key);
    if (d != nullptr && d->new_computed) return {std::string(UnknownSentinel), Status::Ok()};
    if (attr == "id" && path.size() == 1) {
      // The identifier is set by apply itself; until then it is unknown.
      return {(old == nullptr || old->empty()) ? std::string(UnknownSentinel) : *old,
              Status::Ok()};
    }
    const bool is_string = attribute.type.kind() == DynType::Kind::kString;
    if (d != nullptr) {
      if (old != nullptr && *old != d->old_value && !IsUnknownSentinel(*old) &&
          !IsUnknownSentinel(d->old_value)) {
        return {std::nullopt, Status::Error("diff apply conflict for " + attr +
                                            ": diff expects " + QuoteText(d->old_value) +
                                            ", but prior value has " + QuoteText(*old))};
      }
      if (d->new_removed) return {};
      if (d->old_value == d->new_value && d->new_value.empty()) {
        if (is_string) return {std::string(), Status::Ok()};
        return {};
      }
      return {d->new_value, Status::Ok()};
    }
    if (old == nullptr) {
      if (attribute.required && is_string) return {std::string(), Status::Ok()};
      return {};
    }
    return {*old, Status::Ok()};
  }

  ApplyResult ApplyCollection(const Path& path, const Attribute& attribute) {
    const DynType& type = attribute.type;
    const std::string prefix = path.size() > 1 ? Join(path, path.size() - 1) + "." : "";
    const std::string& name = path.back();
    const std::string current_key = prefix + name;
    ApplyResult out;

    // A whole-collection entry decides alone when it removes, unknowns or
    // empties the collection.
    for (const std::string& key : {current_key + ".#", current_key + ".%", current_key}) {
      const ResourceAttrDiff* d = FindDiff(key);
      if (d == nullptr) continue;
      if (d->new_removed) return out;
      if (d->new_computed) {
        out.attributes[key.substr(prefix.size())] = UnknownSentinel;
        return out;
      }
      if (d->new_value == "0") {
        out.attributes[key.substr(prefix.size())] = "0";
        return out;
      }
    }

    const std::string element_prefix = current_key + ".";
    std::set<std::string> collected;
    ForEachWithPrefix(diff_, element_prefix,
                      [&](const std::string& key, const ResourceAttrDiff&) { collected.insert(key); });
    ForEachWithPrefix(prior_, element_prefix,
                      [&](const std::string& key, const std::string&) { collected.insert(key); });
    if (collected.empty()) return out;

    Attribute element;
    // Tuples have no one element type; only the string test below looks
    // at it, and tuples never come from the helper layer.
    element.type = type.IsTuple() ? DynType::Dynamic() : type.ElementType();
    const std::string local_prefix = name + ".";
    for (const std::string& key : collected) {
      const std::string element_key = key.substr(element_prefix.size());
      Status status =
          PutSingle(ApplySingle(Extend(path, {element_key}), element), local_prefix + element_key, out.attributes);
      if (!status.ok()) {
        out.status = status;
        return out;
      }
    }

    const std::string count_key = local_prefix + (type.IsMap() ? "%" : "#");
    auto count_it = out.attributes.find(count_key);
    const std::string count = count_it == out.attributes.end() ? "" : count_it->second;
    Result<int64_t> parsed = ParseDecimalInt(count);
    const int64_t length = parsed.ok() ? *parsed : 0;

    if (!count.empty() && !IsUnknownSentinel(count) && type == DynType::List(DynType::String())) {
      // Empty strings leave no entry behind; the count says they were there.
      if (length > fill_budget_) {
        logging::PlainLogf("[ERROR] list count too large in %s: %s",
                           QuoteText(current_key).c_str(), count.c_str());
      } else {
        fill_budget_ -= length;
        for (int64_t i = 0; i < length; ++i) {
          out.attributes.try_emplace(local_prefix + std::to_string(i), "");
        }
      }
    }
    if (type.IsList()) {
      TruncateListElements(out.attributes, local_prefix, length, /*whole_when_no_dot=*/true,
                           count_key, current_key);
    }

    count_it = out.attributes.find(count_key);
    const bool count_missing = count_it == out.attributes.end() || count_it->second.empty();
    if (count_missing ||
        (FindDiff(count_key) == nullptr && collected.size() != out.attributes.size())) {
      out.attributes[count_key] = CountFlatmapContainerValues(count_key, out.attributes);
    }
    return out;
  }

  ApplyResult ApplySet(const Path& path, const Attribute& attribute) {
    const DynType& element_type = attribute.type.ElementType();
    if (!element_type.IsObject()) return ApplyCollection(path, attribute);

    // A set of objects is applied like a set of nested blocks.
    Block element_block;
    for (const auto& [name, type] : element_type.AttributeTypes()) {
      Attribute a;
      a.type = type;
      a.optional = true;
      element_block.attributes.emplace(name, std::move(a));
    }
    configschema::NestedBlock nested;
    nested.block = configschema::MakeBlock(std::move(element_block));
    nested.nesting = NestingMode::kSet;
    Block synthetic;
    synthetic.block_types.emplace(path.back(), std::move(nested));

    const Path parent(path.begin(), path.end() - 1);
    ApplyResult result = ApplyBlock(parent, synthetic);
    if (parent.empty()) return result;
    // The block procedure keys its result by the parent's last part; this
    // procedure's result must begin with the set's own name, like every
    // other attribute's, or the enclosing block would add that part twice.
    const std::string parent_prefix = parent.back() + ".";
    FlatMap relative;
    for (auto& [key, value] : result.attributes) {
      relative[key.substr(parent_prefix.size())] = std::move(value);
    }
    result.attributes = std::move(relative);
    return result;
  }

  const AttrDiffMap& diff_;
  const FlatMap& prior_;
  // The entries FindDiff and FindPrior found last (end: none yet).
  AttrDiffMap::const_iterator last_diff_;
  FlatMap::const_iterator last_prior_;
  // Empty strings that list counts may still fill in.
  int64_t fill_budget_;
};

}  // namespace

std::string CountFlatmapContainerValues(const std::string& count_key, const FlatMap& flat) {
  if (count_key.size() < 3 || !(EndsWith(count_key, ".#") || EndsWith(count_key, ".%"))) {
    Fatal("invalid index value " + QuoteText(count_key));
  }
  const std::string prefix = count_key.substr(0, count_key.size() - 1);
  std::set<std::string_view> elements;
  ForEachWithPrefix(flat, prefix, [&](const std::string& key, const std::string&) {
    if (key == count_key) return;
    std::string_view rest = std::string_view(key).substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot != std::string_view::npos && dot >= 1) rest = rest.substr(0, dot);
    elements.insert(rest);
  });
  return std::to_string(elements.size());
}

ApplyResult InstanceDiff::Apply(const FlatMap& prior, const configschema::Block& block) const {
  if (destroy || destroy_deposed || destroy_tainted) return ApplyResult{};
  return DiffApplier(attributes, prior).ApplyBlock({}, block);
}

}  // namespace zv::zorvane
