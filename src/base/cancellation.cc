/*
 * Keeps the state of one call's cancellation behind a mutex and works out the answer afresh on
 * each Check(): an explicit cancel is reported before a passed deadline, and that before the
 * registered checks.
 */
#include "base/cancellation.h"

#include <utility>

namespace zv {

void Cancellation::Cancel(std::string reason) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first reason stays; a later Cancel changes nothing.
  if (cancelled_) return;
  cancelled_ = true;
  reason_ = std::move(reason);
}

void Cancellation::SetDeadline(Clock::time_point deadline) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!deadline_ || deadline < *deadline_) deadline_ = deadline;
}

void Cancellation::AddCheck(std::function<bool()> check, std::string reason) {
  std::lock_guard<std::mutex> lock(mu_);
  checks_.push_back({std::move(check), std::move(reason)});
}

bool Cancellation::IsCancelled() const { return !Check().ok(); }

std::optional<Cancellation::Clock::time_point> Cancellation::Deadline() const {
  std::lock_guard<std::mutex> lock(mu_);
  return deadline_;
}

Status Cancellation::Check() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (cancelled_) return Status::OfKind(Status::Kind::kCancelled, reason_);
  if (deadline_ && Clock::now() >= *deadline_) {
    return Status::OfKind(Status::Kind::kTimeout, "the call's deadline passed");
  }
  // The checks run with mu_ held, and std::mutex is not recursive, so a check must not call back
  // into this object.
  for (const NamedCheck& named : checks_) {
    if (named.check()) return Status::OfKind(Status::Kind::kCancelled, named.reason);
  }
  return Status::Ok();
}

}  // namespace zv
