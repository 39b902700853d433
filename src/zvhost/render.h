// Readable renderings for the host tool: values with their secrets hidden,
// schemas, and diagnostics with their attribute paths.
#ifndef ZV_ZVHOST_RENDER_H_
#define ZV_ZVHOST_RENDER_H_

#include <string>

#include "configschema/block.h"
#include "dyn/value.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zv::zvhost {

// An object value of `block`: "{a = 1, b = "x"}", sensitive attributes as
// (sensitive), unknowns as (known after apply). Without a block, a value
// of any type.
std::string RenderValue(const DynValue& value, const configschema::Block* block = nullptr);

// One line per attribute and nested block, indented by `indent`.
std::string RenderBlock(const configschema::Block& block, int indent);

// .name[0]["key"]
std::string RenderAttributePath(const zvplugin5::AttributePath& path);

// "Error: summary: detail (at .path)" / "Warning: ...".
std::string RenderDiagnostic(const zvplugin5::Diagnostic& d);

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_RENDER_H_
