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
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

CurlEasyPool::Lease::~Lease() {
  if (handle_ != nullptr) pool_->Release(handle_);
}

Result<CurlEasyPool::Lease> CurlEasyPool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return Lease(this, handle);
    }
  }
  if (CURLcode code = GlobalInit(); code != CURLE_OK) {
    return Status::Error(std::string("cannot initialise libcurl: ") + curl_easy_strerror(code));
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return Status::Error("cannot create a libcurl handle");
  return Lease(this, handle);
}

void CurlEasyPool::Release(CURL* handle) {
  // Reset drops the options of the last request (headers, callbacks,
  // credentials) but keeps the handle's open connections.
  curl_easy_reset(handle);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < max_idle_) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

size_t CurlEasyPool::idle_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_.size();
}

}  // namespace zv::influxdb
