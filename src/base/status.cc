/*
 * Merges several failures into one text, and ends the process when a failed Result is read.
 * ErrorList carries over only the messages: the merged Status is a plain kError without a path,
 * whatever its entries held.
 */
#include "base/status.h"

#include <cstdio>
#include <cstdlib>

namespace zv {

std::string ErrorListText(const std::vector<Status>& errors) {
  if (errors.size() == 1) {
    return "1 error occurred:\n\t* " + errors[0].message() + "\n\n";
  }
  std::string entries;
  // Messages a and b give "2 errors occurred:\n\t* a\n\t* b\n\n".
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) entries += "\n\t";
    entries += "* " + errors[i].message();
  }
  return std::to_string(errors.size()) + " errors occurred:\n\t" + entries +
         "\n\n";
}

Status ErrorList(const std::vector<Status>& errors) {
  if (errors.empty()) return Status::Ok();
  return Status::Error(ErrorListText(errors));
}

namespace internal {

void DieWithoutValue(const Status& status) {
  std::fprintf(stderr, "[ERROR] the value of a failed Result was read: %s\n",
               status.message().c_str());
  std::abort();
}

}  // namespace internal

}  // namespace zv
