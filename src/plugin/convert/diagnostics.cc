/*
 * Appends errors, warnings and ready-made diagnostics to a response's list, passing summary and
 * detail text through WireText. The list overload and WarnsAndErrsToProto end in the single-entry
 * overloads, so entries they add get the same treatment.
 */
#include "plugin/convert/diagnostics.h"

#include "base/wire_text.h"
#include "plugin/convert/path.h"

namespace zv::convert {

void AppendProtoDiag(Diagnostics* diags, const Status& error) {
  if (error.ok()) return;
  zvplugin5::Diagnostic* diag = diags->Add();
  diag->set_severity(zvplugin5::Diagnostic::ERROR);
  diag->set_summary(WireText(error.message()));
  // The attribute is set even when the path converts to no steps, as when its first step is keyed
  // by an object.
  if (error.has_path()) *diag->mutable_attribute() = PathToAttributePath(error.path());
}

void AppendProtoDiag(Diagnostics* diags, std::string_view warning) {
  zvplugin5::Diagnostic* diag = diags->Add();
  diag->set_severity(zvplugin5::Diagnostic::WARNING);
  diag->set_summary(WireText(warning));
}

void AppendProtoDiag(Diagnostics* diags, const zvplugin5::Diagnostic& diag) {
  // Add leaves existing elements where they are in memory, so `diag` may itself be an entry of
  // `*diags`.
  zvplugin5::Diagnostic* added = diags->Add();
  *added = diag;
  added->set_summary(WireText(diag.summary()));
  added->set_detail(WireText(diag.detail()));
}

void AppendProtoDiag(Diagnostics* diags, const Diagnostics& more) {
  // Copied first: `more` may be `*diags` itself.
  const Diagnostics copy = more;
  for (const zvplugin5::Diagnostic& diag : copy) AppendProtoDiag(diags, diag);
}

Diagnostics WarnsAndErrsToProto(const std::vector<std::string>& warnings,
                                const std::vector<Status>& errors) {
  Diagnostics diags;
  for (const std::string& warning : warnings) AppendProtoDiag(&diags, warning);
  for (const Status& error : errors) AppendProtoDiag(&diags, error);
  return diags;
}

}  // namespace zv::convert
