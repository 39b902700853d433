// Schema: the declaration of one attribute of a provider configuration,
// resource or data source; SchemaMap: attribute names to their declarations.
//
// Schema records are built once by provider code and afterwards only read,
// so they are shared as immutable objects (std::shared_ptr<const Schema>).
// Schema is an aggregate whose fields follow the declaration order below, so
// provider code can write
//
//   MakeSchema({.Type = ValueType::kList, .Optional = true,
//               .Elem = MakeSchema({.Type = ValueType::kString})})
#ifndef ZV_HELPER_SCHEMA_SCHEMA_H_
#define ZV_HELPER_SCHEMA_SCHEMA_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/flat_value.h"
#include "base/status.h"
#include "helper/schema/value_type.h"

namespace zv::schema {

struct Resource;      // helper/schema/resource.h
class ResourceData;   // the accessor handed to resource hooks
struct Schema;

using SchemaMap = std::map<std::string, std::shared_ptr<const Schema>>;

// How an attribute with an Elem is written in configuration.
enum class SchemaConfigMode : int {
  kAuto = 0,  // chosen by the kind of Elem
  kAttr = 1,
  kBlock = 2,
};

// Warnings (texts) and errors of one validation.
struct WarningsAndErrors {
  std::vector<std::string> warnings;
  std::vector<Status> errors;
};

// Computes a default; an absent value means "no default".
using SchemaDefaultFunc = std::function<Result<FlatValue>()>;
// Maps a configured value to the string kept in state.
using SchemaStateFunc = std::function<std::string(const FlatValue& value)>;
// Checks a configured primitive or map value found under `key`.
using SchemaValidateFunc =
    std::function<WarningsAndErrors(const FlatValue& value, const std::string& key)>;
// True when the change of `key` from `old_value` to `new_value` is not real.
using SchemaDiffSuppressFunc =
    std::function<bool(const std::string& key, const std::string& old_value,
                       const std::string& new_value, ResourceData* d)>;
// The hash code of one set element.
using SchemaSetFunc = std::function<int(const FlatValue& element)>;

// The element declaration of a list, set or map: none, an element Schema
// (carrying only a Type and maybe its own Elem), a Resource (each element is
// an object with that resource's attributes) or a bare ValueType (shorthand
// for an element Schema of that type).
using SchemaElem = std::variant<std::monostate, std::shared_ptr<const Schema>,
                                std::shared_ptr<const Resource>, ValueType>;

struct Schema {
  ValueType Type = ValueType::kInvalid;  // must not stay ValueType::kInvalid
  SchemaConfigMode ConfigMode = SchemaConfigMode::kAuto;
  bool Optional = false;
  bool Required = false;
  SchemaDiffSuppressFunc DiffSuppressFunc{};
  FlatValue Default{};  // absent: none
  SchemaDefaultFunc DefaultFunc{};  // used when Default is absent
  std::string Description{};
  std::string InputDefault{};  // offered when the host asks interactively
  bool Computed = false;
  bool ForceNew = false;
  SchemaStateFunc StateFunc{};
  SchemaElem Elem{};
  int MaxItems = 0;  // 0: no bound
  int MinItems = 0;  // 0: no bound
  bool PromoteSingle = false;  // a lone primitive reads as a one-element list
  SchemaSetFunc Set{};  // hash of set elements (ValueType::kSet only)
  std::vector<std::string> ComputedWhen{};  // only checked for consistency
  std::vector<std::string> ConflictsWith{};  // addresses, e.g. "block.0.inner"
  std::string Deprecated{};  // non-empty: setting the attribute warns this
  std::string Removed{};     // non-empty: setting the attribute fails with this
  SchemaValidateFunc ValidateFunc{};
  bool Sensitive = false;

  // Default if present, else the result of DefaultFunc (its error becomes
  // "error loading default: <text>"), else absent.
  Result<FlatValue> DefaultValue() const;

  // The value of an unset attribute: for ValueType::kSet a new empty set hashing
  // with this schema's Set function or the default hash of its Elem; for
  // every other type Zero(Type).
  FlatValue ZeroValue() const;

  // Computed and not Optional: the provider alone sets the value.
  bool ComputedOnly() const { return Computed && !Optional; }

  // The Elem, by kind; null / nullopt when Elem is of another kind. A null
  // pointer counts as no Elem.
  bool HasElem() const { return ElemSchema() || ElemResource() || ElemValueType(); }
  const Schema* ElemSchema() const;
  const Resource* ElemResource() const;
  std::optional<ValueType> ElemValueType() const;

  // The element as a schema: the element Schema itself, a schema carrying
  // only the given Type for a bare ValueType, and null for a Resource
  // element or none. Every pass that handles primitive or nested-collection
  // elements goes through this, so the shorthand behaves like its long form.
  std::shared_ptr<const Schema> ElemAsSchema() const;
};

// Shares a built schema as the immutable record the layer expects.
inline std::shared_ptr<const Schema> MakeSchema(Schema s) {
  return std::make_shared<const Schema>(std::move(s));
}

// A default function that reads environment variable `name` on each call:
// a non-empty value is returned as a string (converted to the attribute's
// type only when read), otherwise `fallback` unchanged. Never fails.
SchemaDefaultFunc EnvDefaultFunc(std::string name, FlatValue fallback);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_SCHEMA_H_
