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

void InstanceDiff::SetAttributes(std::map<std::string, std::optional<ResourceAttrDiff>>&& entries) {
  auto next = attributes.begin();  // where the following key belongs, if new
  for (auto& [key, e] : entries) {
    if (e) {
      next = std::next(attributes.insert_or_assign(next, key, std::move(*e)));
    } else if (auto it = attributes.find(key); it != attributes.end()) {
      next = attributes.erase(it);
    }
  }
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
