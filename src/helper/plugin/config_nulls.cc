#include "helper/plugin/config_nulls.h"

#include <memory>

#include "plugin/convert/path.h"

namespace zv::helper_plugin {

namespace {

DynPath Extend(const DynPath& path, PathStep step) {
  DynPath out = path;
  out.push_back(std::move(step));
  return out;
}

PathStep ElementStep(const DynValue& collection, size_t position, const DynValue& element) {
  if (collection.type().IsSet()) return PathStep::ValueIndex(std::make_shared<DynValue>(element));
  return PathStep::IntIndex(static_cast<int64_t>(position));
}

// Whether a list, set or tuple anywhere inside `value` holds a null
// element: the walk that reports them builds a path for every element, and
// most values hold none.
bool HoldsNullElement(const DynValue& value) {
  if (value.IsNull() || !value.IsKnown()) return false;
  const DynType& type = value.type();
  if (type.IsList() || type.IsSet() || type.IsTuple()) {
    for (const DynValue& element : value.Elements()) {
      if (element.IsNull() || HoldsNullElement(element)) return true;
    }
  } else if (type.IsMap() || type.IsObject()) {
    for (const auto& [key, element] : value.Entries()) {
      if (HoldsNullElement(element)) return true;
    }
  }
  return false;
}

convert::Diagnostics ReportNullElements(const DynValue& value, const DynPath& path);

}  // namespace

convert::Diagnostics ValidateConfigNulls(const DynValue& value, const DynPath& path) {
  if (!HoldsNullElement(value)) return {};
  return ReportNullElements(value, path);
}

namespace {

convert::Diagnostics ReportNullElements(const DynValue& value, const DynPath& path) {
  convert::Diagnostics diags;
  if (value.IsNull() || !value.IsKnown()) return diags;
  const DynType& type = value.type();
  if (type.IsList() || type.IsSet() || type.IsTuple()) {
    const std::vector<DynValue>& elements = value.Elements();
    for (size_t i = 0; i < elements.size(); ++i) {
      DynPath element_path = Extend(path, ElementStep(value, i, elements[i]));
      if (elements[i].IsNull()) {
        zvplugin5::Diagnostic* d = diags.Add();
        d->set_severity(zvplugin5::Diagnostic::ERROR);
        d->set_summary("Null value found in list");
        d->set_detail("Null values are not allowed for this attribute value.");
        *d->mutable_attribute() = convert::PathToAttributePath(element_path);
        continue;
      }
      convert::AppendProtoDiag(&diags, ReportNullElements(elements[i], element_path));
    }
  } else if (type.IsMap() || type.IsObject()) {
    for (const auto& [key, element] : value.Entries()) {
      PathStep step = type.IsMap() ? PathStep::StringIndex(key) : PathStep::Attribute(key);
      convert::AppendProtoDiag(&diags, ReportNullElements(element, Extend(path, step)));
    }
  }
  return diags;
}

}  // namespace

zvplugin5::AttributePath LenientAttributePath(const DynPath& path) {
  // The protocol conversion stops at a step it cannot express; here such a
  // step is skipped instead, so the path is converted piece by piece
  // between those steps.
  zvplugin5::AttributePath out;
  DynPath piece;
  auto flush = [&] {
    out.mutable_steps()->MergeFrom(convert::PathToAttributePath(piece).steps());
    piece.clear();
  };
  for (const PathStep& step : path) {
    if (step.kind == PathStep::Kind::kValueIndex) {
      flush();
    } else {
      piece.push_back(step);
    }
  }
  flush();
  return out;
}

}  // namespace zv::helper_plugin
