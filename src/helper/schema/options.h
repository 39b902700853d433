// Options: how the schema helper layer behaves for one provider.
//
// The entry point chooses them once (the protocol server that is built over
// the provider, the plugin's start-up for the environment) and stores them
// on the Provider; the provider hands them down to every operation, accessor
// and validation it runs. Nothing in this layer keeps them anywhere else. A
// plain value: copied freely, read concurrently once set.
#ifndef ZV_HELPER_SCHEMA_OPTIONS_H_
#define ZV_HELPER_SCHEMA_OPTIONS_H_

namespace zv::schema {

struct Options {
  // Served over protocol 5: configuration readers report collections listed
  // in ComputedKeys as unknown, computed set elements get codes that cannot
  // collide, and integer validation wants a true integer.
  bool Proto5 = false;
  // Errors of ResourceData::Set end the process instead of being returned,
  // so that a provider's tests see where a write went wrong.
  bool PanicOnError = false;
};

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_OPTIONS_H_
