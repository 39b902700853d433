// Locating the plugin executable from tests, and a scratch directory.
#ifndef ZV_TESTS_SUPPORT_PLUGIN_BINARY_H_
#define ZV_TESTS_SUPPORT_PLUGIN_BINARY_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zv::testing {

// $ZV_BINARY_DIR/zorvane-provider-influxdb (the build directory, set by the
// test registration), else the one in ./ beside the test's working dir.
inline std::string PluginBinary() {
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return std::string(dir && *dir ? dir : ".") + "/zorvane-provider-influxdb";
}

// A fresh directory under /tmp, removed with everything in it on
// destruction.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/zvtest.XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zv::testing

#endif  // ZV_TESTS_SUPPORT_PLUGIN_BINARY_H_
