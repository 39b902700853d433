#include "base/status.h"

namespace zv {

std::string ErrorListText(const std::vector<Status>& errors) {
  if (errors.size() == 1) {
    return "1 error occurred:\n\t* " + errors[0].message() + "\n\n";
  }
  std::string entries;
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

}  // namespace zv
