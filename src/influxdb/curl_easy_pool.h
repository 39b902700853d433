// CurlEasyPool: libcurl easy handles kept for reuse, so that connections to
// the server are pooled.
//
// Each easy handle keeps a cache of its open connections; a handle returned
// to the pool keeps them, and the next request made with it reuses a
// connection to the same server instead of opening a new one. A handle is
// used by one request at a time: Acquire hands out an idle handle (or a new
// one) and the Lease puts it back, reset to default options, when it ends.
// Safe for concurrent use.
#ifndef ZV_INFLUXDB_CURL_EASY_POOL_H_
#define ZV_INFLUXDB_CURL_EASY_POOL_H_

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "base/status.h"

namespace zv::influxdb {

class CurlEasyPool {
 public:
  // At most `max_idle` handles (and their connections) are kept while idle;
  // more may be in use at once.
  explicit CurlEasyPool(size_t max_idle = 8);
  ~CurlEasyPool();
  CurlEasyPool(const CurlEasyPool&) = delete;
  CurlEasyPool& operator=(const CurlEasyPool&) = delete;

  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), handle_(other.handle_) {
      other.handle_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    CURL* get() const { return handle_; }

   private:
    friend class CurlEasyPool;
    Lease(CurlEasyPool* pool, CURL* handle) : pool_(pool), handle_(handle) {}
    CurlEasyPool* pool_;
    CURL* handle_;
  };

  // An idle handle, or a new one when none is idle. Fails only when libcurl
  // cannot be initialised or is out of memory. The pool must outlive the
  // lease.
  Result<Lease> Acquire();

  size_t idle_count() const;

 private:
  void Release(CURL* handle);

  const size_t max_idle_;
  mutable std::mutex mu_;  // guards idle_
  std::vector<CURL*> idle_;
};

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_CURL_EASY_POOL_H_
