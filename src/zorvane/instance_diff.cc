#include "zorvane/instance_diff.h"

#include <iterator>

namespace zv::zorvane {

std::shared_ptr<InstanceDiff> InstanceDiff::DeepCopy() const {
  return std::make_shared<InstanceDiff>(*this);
}

bool InstanceDiff::Empty() const {
  return !destroy && !destroy_tainted && !destroy_deposed && attributes.empty();
}

bool InstanceDiff::RequiresNew() const {
  if (destroy_tainted) return true;
  for (const auto& [key, entry] : attributes) {
    if (entry.requires_new) return true;
  }
  return false;
}

bool InstanceDiff::GetDestroy() const {
  return destroy;
}

void InstanceDiff::SetDestroy(bool b) {
  destroy = b;
}

bool InstanceDiff::GetDestroyDeposed() const {
  return destroy_deposed;
}

void InstanceDiff::SetDestroyDeposed(bool b) {
  destroy_deposed = b;
}

bool InstanceDiff::GetDestroyTainted() const {
  return destroy_tainted;
}

void InstanceDiff::SetTainted(bool b) {
  destroy_tainted = b;
}

std::optional<ResourceAttrDiff> InstanceDiff::GetAttribute(const std::string& key) const {
  auto it = attributes.find(key);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

void InstanceDiff::SetAttribute(const std::string& key, ResourceAttrDiff entry) {
  attributes[key] = std::move(entry);
}

void InstanceDiff::DelAttribute(const std::string& key) {
  attributes.erase(key);
}

void AttrChanges::Put(const std::string& key, std::optional<ResourceAttrDiff> e) {
  if (!e) {
    entries.erase(key);
    removed.insert(key);
    return;
  }
  if (!removed.empty()) removed.erase(key);
  if (entries.empty() || entries.rbegin()->first < key) {
    entries.emplace_hint(entries.end(), key, std::move(*e));
    return;
  }
  entries.insert_or_assign(key, std::move(*e));
}

namespace {

// Moves the entries of `from` into `to`, node by node where the key is
// new there; an entry whose key `to` has replaces it. `from` ends empty.
// Each node is inserted just after the one before it (std::map::merge
// would search the whole tree for every node): in ascending order, a key
// beyond those of `to` costs no search.
void MoveEntries(AttrDiffMap& from, AttrDiffMap& to) {
  auto hint = to.begin();
  while (!from.empty()) {
    AttrDiffMap::node_type node = from.extract(from.begin());
    auto at = to.insert(hint, std::move(node));
    // A node whose key `to` has stays with `node`.
    if (!node.empty()) at->second = std::move(node.mapped());
    hint = std::next(at);
  }
}

}  // namespace

void AttrChanges::Merge(AttrChanges&& other) {
  for (const std::string& key : other.removed) Put(key, std::nullopt);
  if (!removed.empty()) {
    for (const auto& [key, unused] : other.entries) removed.erase(key);
  }
  MoveEntries(other.entries, entries);
  other.removed.clear();
}

void InstanceDiff::SetAttributes(AttrChanges&& changes) {
  MoveEntries(changes.entries, attributes);
  for (const std::string& key : changes.removed) attributes.erase(key);
  changes.removed.clear();
}

size_t InstanceDiff::GetAttributesLen() const {
  return attributes.size();
}

AttrDiffMap InstanceDiff::CopyAttributes() const {
  return attributes;
}

bool DiffEmpty(const InstanceDiff* diff) { return diff == nullptr || diff->Empty(); }

bool DiffRequiresNew(const InstanceDiff* diff) { return diff != nullptr && diff->RequiresNew(); }

std::shared_ptr<InstanceDiff> DeepCopy(const InstanceDiff* diff) {
  return diff == nullptr ? nullptr : diff->DeepCopy();
}

}  // namespace zv::zorvane
