// CurlEasyPool: libcurl easy handles, each with a multi handle of its own
// to drive it, kept for reuse so that connections to the server are pooled.
//
// The multi handle runs one transfer at a time in steps, so that its caller
// can look up between steps and abort (a blocking easy transfer can only be
// stopped from a callback libcurl calls about once a second), and it keeps
// the cache of open connections: a pair returned to the pool keeps them, and
// the next request made with it reuses a connection to the same server
// instead of opening a new one. A pair is used by one request at a time:
// Acquire hands out an idle pair (or a new one) and the Lease puts it back,
// the easy handle reset to default options, when it ends. Safe for
// concurrent use.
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
    Lease(Lease&& other) noexcept : pool_(other.pool_), handles_(other.handles_) {
      other.handles_ = {};
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    CURL* get() const { return handles_.easy; }
    // The multi handle that drives get() and keeps its connections; the
    // easy handle is not added to it between requests.
    CURLM* multi() const { return handles_.multi; }

   private:
    friend class CurlEasyPool;
    struct Handles {
      CURL* easy = nullptr;
      CURLM* multi = nullptr;
    };
    Lease(CurlEasyPool* pool, Handles handles) : pool_(pool), handles_(handles) {}
    CurlEasyPool* pool_;
    Handles handles_;
  };

  // An idle handle, or a new one when none is idle. Fails only when libcurl
  // cannot be initialised or is out of memory. The pool must outlive the
  // lease.
  Result<Lease> Acquire();

  size_t idle_count() const;

 private:
  void Release(Lease::Handles handles);
  static void Cleanup(Lease::Handles handles);

  const size_t max_idle_;
  mutable std::mutex mu_;  // guards idle_
  std::vector<Lease::Handles> idle_;
};

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_CURL_EASY_POOL_H_
