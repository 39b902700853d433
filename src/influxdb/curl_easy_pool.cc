#include "influxdb/curl_easy_pool.h"

namespace zv::influxdb {
namespace {

// libcurl's global state is set up once per process and never torn down:
// pooled handles may be in use until the process ends.
CURLcode GlobalInit() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

}  // namespace

CurlEasyPool::CurlEasyPool(size_t max_idle) : max_idle_(max_idle) {}

CurlEasyPool::~CurlEasyPool() {
  for (Lease::Handles handles : idle_) Cleanup(handles);
}

CurlEasyPool::Lease::~Lease() {
  if (handles_.easy != nullptr) pool_->Release(handles_);
}

void CurlEasyPool::Cleanup(Lease::Handles handles) {
  // The multi handle first: it closes the cached connections.
  if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
  if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
}

Result<CurlEasyPool::Lease> CurlEasyPool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      Lease::Handles handles = idle_.back();
      idle_.pop_back();
      return Lease(this, handles);
    }
  }
  if (CURLcode code = GlobalInit(); code != CURLE_OK) {
    return Status::Error(std::string("cannot initialise libcurl: ") + curl_easy_strerror(code));
  }
  Lease::Handles handles{curl_easy_init(), curl_multi_init()};
  if (handles.easy == nullptr || handles.multi == nullptr) {
    Cleanup(handles);
    return Status::Error("cannot create a libcurl handle");
  }
  return Lease(this, handles);
}

void CurlEasyPool::Release(Lease::Handles handles) {
  // Reset drops the options of the last request (headers, callbacks,
  // credentials); the open connections stay in the multi handle's cache.
  curl_easy_reset(handles.easy);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(handles);
      return;
    }
  }
  Cleanup(handles);
}

size_t CurlEasyPool::idle_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

}  // namespace zv::influxdb
