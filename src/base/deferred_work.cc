#include "base/deferred_work.h"

namespace zv {
namespace {

// The innermost open scope of this thread; null when none is open.
thread_local DeferredWork* current = nullptr;

}  // namespace

DeferredWork::DeferredWork() : outer_(current) { current = this; }

DeferredWork::~DeferredWork() {
  current = outer_;
  if (std::function<void()> work = Take()) work();
}

std::function<void()> DeferredWork::Take() {
  if (work_.empty()) return nullptr;
  std::vector<std::function<void()>> taken;
  taken.swap(work_);
  return [work = std::move(taken)]() mutable {
    for (std::function<void()>& w : work) {
      w();
      w = nullptr;  // what it held goes now, not after the rest
    }
  };
}

void DeferredWork::Defer(std::function<void()> work) {
  if (current == nullptr) {
    work();
    return;
  }
  current->work_.push_back(std::move(work));
}

}  // namespace zv
