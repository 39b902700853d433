/*
 * Pairs the interface type with a null value for argument-less calls.
 */
#include "objrpc/records.h"

namespace zv::objrpc {

const GobType* NothingArgType() { return GobType::Interface(); }

GobValue NothingArg() { return GobValue(); }

}  // namespace zv::objrpc
