// Readable renderings for the host tool: values with their secrets hidden,
// schemas, and diagnostics with their attribute paths.
#ifndef ZV_ZVHOST_RENDER_H_
#define ZV_ZVHOST_RENDER_H_

#include <string>
#include <vector>

#include "configschema/block.h"
#include "dyn/value.h"
#include "zvplugin5/zvplugin5.pb.h"

namespace zv::zvhost {

// An object value of `block`: "{a = 1, b = "x"}", sensitive attributes as
// (sensitive), unknowns as (known after apply). Without a block, a value
// of any type.
std::string RenderValue(const DynValue& value, const configschema::Block* block = nullptr);

// One changed place inside a planned object, rendered: an attribute, or an
// element of a nested block collection (or an attribute inside one).
struct ValueChange {
  char mark = '~';     // '+' added, '-' removed, '~' changed
  std::string path;    // grant, retention_policies["long_term"].duration, rules[2]
  std::string before;  // empty for '+'
  std::string after;   // empty for '-'
};

// What differs in attribute or nested block `name` of `block` between
// `before` and `after` (either may be null). A plain attribute is one
// change. A list or set of blocks is compared element by element: elements
// whose block has a "name" attribute are matched by it (path
// name["key"]), other list elements by position (name[0]); a set's other
// elements are added or removed whole. A matched element that changed
// shows each changed attribute inside it, deeper blocks the same way. Names
// that are unknown or not unique fall back to positions (a list) or whole
// elements (a set). A collection that is unknown or null on either side,
// and a nested block of another nesting, is one change, whole. Sensitive values render as (sensitive),
// unknowns as (known after apply). Nothing when the two are equal.
std::vector<ValueChange> DiffAttribute(const std::string& name, const DynValue& before,
                                       const DynValue& after, const configschema::Block& block);

// "~ path = before => after", "+ path = after" or "- path = before", the
// path padded to `width`.
std::string RenderChange(const ValueChange& v, size_t width = 0);

// The value `v` of attribute or nested block `name` of `block`: as
// RenderValue, and (sensitive) when the attribute is and `v` is not null.
std::string RenderMember(const DynValue& v, const configschema::Block& block,
                         const std::string& name);

// One line per attribute and nested block, indented by `indent`.
std::string RenderBlock(const configschema::Block& block, int indent);

// .name[0]["key"]
std::string RenderAttributePath(const zvplugin5::AttributePath& path);

// "Error: summary: detail (at .path)" / "Warning: ...".
std::string RenderDiagnostic(const zvplugin5::Diagnostic& d);

}  // namespace zv::zvhost

#endif  // ZV_ZVHOST_RENDER_H_
