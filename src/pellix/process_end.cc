#include "pellix/process_end.h"

#include <unistd.h>

#include <utility>

namespace zv::pellix {
namespace {

std::string ReasonText(EndReason reason, const std::string& detail) {
  std::string text;
  switch (reason) {
    case EndReason::kHostShutdown: text = "host shutdown"; break;
    case EndReason::kSignal: text = "signal"; break;
    case EndReason::kHostGone: text = "host process gone"; break;
  }
  return detail.empty() ? text : text + " (" + detail + ")";
}

}  // namespace

ProcessEnd::ProcessEnd(Options options) : options_(std::move(options)) {}

ProcessEnd::~ProcessEnd() {
  Finish();
  // Finish forbids new watchdogs, so watchdog_ no longer changes.
  if (watchdog_.joinable()) watchdog_.join();
}

std::optional<EndReason> ProcessEnd::BegunFor() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!begun_) return std::nullopt;
  return reason_;
}

std::chrono::milliseconds ProcessEnd::GraceFor(EndReason reason) const {
  // The host's Shutdown cancels calls at once; the other ends let them
  // return first.
  return reason == EndReason::kHostShutdown ? std::chrono::milliseconds(0) : options_.grace;
}

// SetListener and SetTransport look at begun_ while holding hooks_mu_: a
// Begin that has not set begun_ yet takes hooks_mu_ only after them and
// finds what they set, one that has is seen here.

void ProcessEnd::SetListener(std::shared_ptr<Listener> listener) {
  std::lock_guard<std::mutex> lock(hooks_mu_);
  listener_ = std::move(listener);
  if (BegunFor()) (void)listener_->Close();
}

void ProcessEnd::SetTransport(TransportStop stop) {
  std::lock_guard<std::mutex> lock(hooks_mu_);
  transport_ = std::move(stop);
  // An end that began before the transport existed stops it now.
  if (std::optional<EndReason> reason = BegunFor()) transport_(GraceFor(*reason));
}

void ProcessEnd::ClearTransport() {
  std::lock_guard<std::mutex> lock(hooks_mu_);
  transport_ = nullptr;
}

void ProcessEnd::Begin(EndReason reason, const std::string& detail) {
  const std::chrono::milliseconds grace = GraceFor(reason);
  const std::string why = ReasonText(reason, detail);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (begun_ || finished_) return;
    begun_ = true;
    reason_ = reason;
    watchdog_ = std::thread(&ProcessEnd::Watch, this, grace + options_.teardown_margin, why);
  }
  options_.logger.Info("plugin stopping", {"reason", why});
  {
    std::lock_guard<std::mutex> lock(hooks_mu_);
    // Only new connections are refused here; removing the socket file is
    // best effort, as the process is ending.
    if (listener_) (void)listener_->Close();
    if (transport_) transport_(grace);
  }
  if (options_.stop_calls) options_.stop_calls(options_.logger);
}

bool ProcessEnd::begun() const { return BegunFor().has_value(); }

void ProcessEnd::Finish() {
  {
    std::lock_guard<std::mutex> lock(hooks_mu_);
    if (listener_) (void)listener_->Close();
  }
  std::lock_guard<std::mutex> lock(mu_);
  finished_ = true;
  finished_cv_.notify_all();
}

int ProcessEnd::ExitCode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return begun_ && reason_ != EndReason::kHostShutdown ? 1 : 0;
}

void ProcessEnd::Watch(std::chrono::milliseconds bound, std::string why) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (finished_cv_.wait_for(lock, bound, [this] { return finished_; })) return;
  }
  options_.logger.Error("plugin did not stop in time, ending it",
                        {"reason", why, "bound_ms", static_cast<int64_t>(bound.count())});
  {
    std::lock_guard<std::mutex> lock(hooks_mu_);
    if (listener_) (void)listener_->Close();
  }
  // A call that never returns holds threads that no destructor can join,
  // so the process ends here without running any.
  _exit(1);
}

}  // namespace zv::pellix
