/*
 * Keeps one process-wide boolean behind a mutex, so that threads may set and read it concurrently;
 * it starts out false.
 */
#include "helper/schema/proto5.h"

#include <mutex>

namespace zv::schema {
namespace {

std::mutex g_proto5_mu;  // guards g_proto5
bool g_proto5 = false;

}  // namespace

void SetProto5() { SetProto5ForTesting(true); }

bool IsProto5() {
  std::lock_guard<std::mutex> lock(g_proto5_mu);
  return g_proto5;
}

void SetProto5ForTesting(bool on) {
  std::lock_guard<std::mutex> lock(g_proto5_mu);
  g_proto5 = on;
}

}  // namespace zv::schema
