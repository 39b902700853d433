// What /proc tells of a process, for the benchmarks' footprint figures.
#ifndef ZV_TESTS_SUPPORT_PROC_STATUS_H_
#define ZV_TESTS_SUPPORT_PROC_STATUS_H_

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace zv::testing {

// The value of `key` ("VmRSS:" in kB, "Threads:") in /proc/<pid>/status;
// -1 when absent.
inline double ProcStatusField(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string word; in >> word;) {
    if (word == key && in >> word) return std::stod(word);
  }
  return -1;
}

// The processor time, user and system, that process `pid` has used so far
// (all its threads, live and ended), in seconds, from /proc/<pid>/stat.
inline double ProcCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_PROC_STATUS_H_
