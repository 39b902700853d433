#include "plugin/convert/path.h"

#include <cmath>
#include <limits>
#include <optional>

#include "dyn/text.h"
#include "dyn/value.h"

namespace zv::convert {
namespace {

// The integer part of a number, saturated at the ends of the 64-bit range
// so that a huge or infinite key cannot wrap around to another position.
int64_t IntegerPart(const BigNumber& n) {
  if (std::optional<int64_t> exact = n.ToInt64()) return *exact;
  const double d = std::trunc(n.ToDouble());
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// A set element used as a key: a known string or number gives a step, any
// other value ends the path.
bool AppendValueKey(const DynValue& key, zvplugin5::AttributePath* out) {
  if (key.IsNull() || !key.IsKnown()) return false;
  switch (key.type().kind()) {
    case DynType::Kind::kString:
      out->add_steps()->set_element_key_string(key.AsString());
      return true;
    case DynType::Kind::kNumber:
      out->add_steps()->set_element_key_int(IntegerPart(key.AsNumber()));
      return true;
    default:
      return false;
  }
}

}  // namespace

zvplugin5::AttributePath PathToAttributePath(const DynPath& path) {
  zvplugin5::AttributePath out;
  for (const PathStep& step : path) {
    switch (step.kind) {
      case PathStep::Kind::kAttribute:
        out.add_steps()->set_attribute_name(step.name);
        break;
      case PathStep::Kind::kStringIndex:
        out.add_steps()->set_element_key_string(step.name);
        break;
      case PathStep::Kind::kIntIndex:
        out.add_steps()->set_element_key_int(step.index);
        break;
      case PathStep::Kind::kValueIndex:
        if (step.element == nullptr || !AppendValueKey(*step.element, &out)) return out;
        break;
    }
  }
  return out;
}

DynPath AttributePathToPath(const zvplugin5::AttributePath& path) {
  DynPath out;
  out.reserve(path.steps_size());
  for (const zvplugin5::AttributePath::Step& step : path.steps()) {
    switch (step.selector_case()) {
      case zvplugin5::AttributePath::Step::kAttributeName:
        out.push_back(PathStep::Attribute(step.attribute_name()));
        break;
      case zvplugin5::AttributePath::Step::kElementKeyString:
        out.push_back(PathStep::StringIndex(NormalizeNFC(step.element_key_string())));
        break;
      case zvplugin5::AttributePath::Step::kElementKeyInt:
        out.push_back(PathStep::IntIndex(step.element_key_int()));
        break;
      case zvplugin5::AttributePath::Step::SELECTOR_NOT_SET:
        break;
    }
  }
  return out;
}

}  // namespace zv::convert
