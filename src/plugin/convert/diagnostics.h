// Diagnostics for protocol responses, built from errors and warnings.
//
// A response's diagnostics list is appended to directly; every failure of a
// call travels this way rather than as a transport error. Every summary and
// detail appended goes through WireText (base/wire_text.h): valid UTF-8 and
// at most a few kilobytes, whatever the message quotes.
#ifndef ZV_PLUGIN_CONVERT_DIAGNOSTICS_H_
#define ZV_PLUGIN_CONVERT_DIAGNOSTICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zv::convert {

using Diagnostics = google::protobuf::RepeatedPtrField<zvplugin5::Diagnostic>;

// An error: one ERROR diagnostic whose summary is the message alone; a path
// error also carries the attribute path of its DynPath (PathToAttributePath).
// Success appends nothing.
void AppendProtoDiag(Diagnostics* diags, const Status& error);
// A warning text: one WARNING diagnostic with the text as its summary.
void AppendProtoDiag(Diagnostics* diags, std::string_view warning);
void AppendProtoDiag(Diagnostics* diags, const zvplugin5::Diagnostic& diag);
// All entries of `more`, in order.
void AppendProtoDiag(Diagnostics* diags, const Diagnostics& more);

// Every warning in order, then every error in order (successes skipped).
Diagnostics WarnsAndErrsToProto(const std::vector<std::string>& warnings,
                                const std::vector<Status>& errors);

}  // namespace zv::convert

#endif  // ZV_PLUGIN_CONVERT_DIAGNOSTICS_H_
