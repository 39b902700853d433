// Validation of a configuration against a SchemaMap, and the interactive
// input of missing required strings.
//
// Validation walks every attribute and never stops at the first problem of
// a sibling: it returns all warnings (texts) and errors it found. Values not
// known yet (UnknownSentinel) are skipped. Keys are flat keys; configuration
// holds sets as lists, so set elements are addressed by list index here.
#ifndef ZV_HELPER_SCHEMA_VALIDATE_H_
#define ZV_HELPER_SCHEMA_VALIDATE_H_

#include <memory>

#include "helper/schema/options.h"
#include "helper/schema/schema.h"
#include "zorvane/provider_schema.h"
#include "zorvane/resource_config.h"

namespace zv::schema {

// Checks `config` against `m`: required and computed-only attributes,
// conflicts, types, list bounds, unknown keys, deprecations and the
// attributes' own ValidateFuncs; `options` chooses the protocol-5 integer
// check. A schema that fails internal validation may
// end the process (fatal internal errors) instead of returning.
WarningsAndErrors Validate(const SchemaMap& m, const zorvane::ResourceConfig& config,
                           const Options& options = {});

// Asks `input` for every required string attribute (ascending by name) that
// the raw configuration lacks and that has no default, and stores each
// answer in config->config. Returns `config`.
Result<std::shared_ptr<zorvane::ResourceConfig>> Input(
    const SchemaMap& m, zorvane::UIInput* input, std::shared_ptr<zorvane::ResourceConfig> config);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_VALIDATE_H_
