#include "zorvane/instance_diff.h"

#include <iterator>

namespace zv::zorvane {

InstanceDiff::InstanceDiff(const InstanceDiff& other) {
  std::lock_guard<std::mutex> lock(other.mu_);
  attributes = other.attributes;
  destroy = other.destroy;
  destroy_deposed = other.destroy_deposed;
  destroy_tainted = other.destroy_tainted;
  meta = other.meta;
}

InstanceDiff& InstanceDiff::operator=(const InstanceDiff& other) {
  if (this == &other) return *this;
  // Copy under the source's lock, then fill this diff under its own:
  // never both locks at once.
  InstanceDiff copy(other);
  std::lock_guard<std::mutex> lock(mu_);
  attributes = std::move(copy.attributes);
  destroy = copy.destroy;
  destroy_deposed = copy.destroy_deposed;
  destroy_tainted = copy.destroy_tainted;
  meta = std::move(copy.meta);
  return *this;
}

std::shared_ptr<InstanceDiff> InstanceDiff::DeepCopy() const {
  return std::make_shared<InstanceDiff>(*this);
}

bool InstanceDiff::Empty() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !destroy && !destroy_tainted && !destroy_deposed && attributes.empty();
}

bool InstanceDiff::RequiresNew() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (destroy_tainted) return true;
  for (const auto& [key, entry] : attributes) {
    if (entry.requires_new) return true;
  }
  return false;
}

bool InstanceDiff::GetDestroy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return destroy;
}

void InstanceDiff::SetDestroy(bool b) {
  std::lock_guard<std::mutex> lock(mu_);
  destroy = b;
}

bool InstanceDiff::GetDestroyDeposed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return destroy_deposed;
}

void InstanceDiff::SetDestroyDeposed(bool b) {
  std::lock_guard<std::mutex> lock(mu_);
  destroy_deposed = b;
}

bool InstanceDiff::GetDestroyTainted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return destroy_tainted;
}

void InstanceDiff::SetTainted(bool b) {
  std::lock_guard<std::mutex> lock(mu_);
  destroy_tainted = b;
}

std::optional<ResourceAttrDiff> InstanceDiff::GetAttribute(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = attributes.find(key);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

void InstanceDiff::SetAttribute(const std::string& key, ResourceAttrDiff entry) {
  std::lock_guard<std::mutex> lock(mu_);
  attributes[key] = std::move(entry);
}

void InstanceDiff::DelAttribute(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  attributes.erase(key);
}

void InstanceDiff::SetAttributes(std::map<std::string, std::optional<ResourceAttrDiff>>&& entries) {
  std::lock_guard<std::mutex> lock(mu_);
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
  std::lock_guard<std::mutex> lock(mu_);
  return attributes.size();
}

AttrDiffMap InstanceDiff::CopyAttributes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return attributes;
}

bool DiffEmpty(const InstanceDiff* diff) { return diff == nullptr || diff->Empty(); }

bool DiffRequiresNew(const InstanceDiff* diff) { return diff != nullptr && diff->RequiresNew(); }

std::shared_ptr<InstanceDiff> DeepCopy(const InstanceDiff* diff) {
  return diff == nullptr ? nullptr : diff->DeepCopy();
}

}  // namespace zv::zorvane
