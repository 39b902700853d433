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

}  // namespace

convert::Diagnostics ValidateConfigNulls(const DynValue& value, const DynPath& path) {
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
      convert::AppendProtoDiag(&diags, ValidateConfigNulls(elements[i], element_path));
    }
  } else if (type.IsMap() || type.IsObject()) {
    for (const auto& [key, element] : value.Entries()) {
      PathStep step = type.IsMap() ? PathStep::StringIndex(key) : PathStep::Attribute(key);
      convert::AppendProtoDiag(&diags, ValidateConfigNulls(element, Extend(path, step)));
    }
  }
  return diags;
}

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
