/*
 * Maps nesting modes to fixed names for use in messages.
 */
#include "configschema/block.h"

namespace zv::configschema {

std::string NestingModeName(NestingMode mode) {
  switch (mode) {
    case NestingMode::kInvalid:
      return "nestingModeInvalid";
    case NestingMode::kSingle:
      return "NestingSingle";
    case NestingMode::kGroup:
      return "NestingGroup";
    case NestingMode::kList:
      return "NestingList";
    case NestingMode::kSet:
      return "NestingSet";
    case NestingMode::kMap:
      return "NestingMap";
  }
  // An enum with an int base can hold numbers without an enumerator; those match no case and
  // arrive here, so 9 gives "NestingMode(9)".
  return "NestingMode(" + std::to_string(static_cast<int>(mode)) + ")";
}

}  // namespace zv::configschema
