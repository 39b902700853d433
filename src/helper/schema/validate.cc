#include "helper/schema/validate.h"

#include <cmath>
#include <optional>

#include <string>
#include <utility>

#include "base/fatal.h"
#include "config/valueshim/unknown.h"
#include "dyn/text.h"
#include "helper/schema/field_reader.h"
#include "helper/schema/primitive.h"
#include "helper/schema/resource.h"

namespace zv::schema {
namespace {

using zorvane::ResourceConfig;

// The walk over one configuration; every method appends to `out`.
class Validator {
 public:
  Validator(const ResourceConfig& config, const Options& options)
      : c_(config), options_(options) {}

  void ValidateObject(const std::string& k, const SchemaMap& m);
  WarningsAndErrors Take() { return std::move(out_); }

 private:
  void ValidateKey(const std::string& k, const Schema& schema);
  void ValidateConflictingAttributes(const std::string& k, const Schema& schema);
  void ValidateType(const std::string& k, const FlatValue& raw, const Schema& schema);
  void ValidateList(const std::string& k, const FlatValue& raw, const Schema& schema);
  void ValidateMap(const std::string& k, const FlatValue& raw, const Schema& schema);
  // False when it reported an error (the caller then stops).
  bool ValidateMapValues(const std::string& k, const FlatValue::Map& m, const Schema& schema);
  void ValidatePrimitive(const std::string& k, const FlatValue& raw, const Schema& schema);
  void ValidateDeprecation(const std::string& k, const Schema& schema);

  void Error(std::string text) { out_.errors.push_back(Status::Error(std::move(text))); }
  void Append(WarningsAndErrors more);
  // The configured value at `k`; absent when not found.
  FlatValue Get(const std::string& k) const;

  const ResourceConfig& c_;
  const Options options_;
  WarningsAndErrors out_;
};

bool IsUnknown(const FlatValue& v) { return v.IsString() && IsUnknownSentinel(v.AsString()); }

// The kind names the "expected object" message prints.
const char* KindName(const FlatValue& v) {
  switch (v.kind()) {
    case FlatValue::Kind::kAbsent: return "invalid";
    case FlatValue::Kind::kBool: return "bool";
    case FlatValue::Kind::kInt: return "int";
    case FlatValue::Kind::kFloat: return "float64";
    case FlatValue::Kind::kString: return "string";
    case FlatValue::Kind::kList: return "slice";
    case FlatValue::Kind::kMap: return "map";
    case FlatValue::Kind::kSet: return "set";
  }
  return "invalid";
}

// A value printed plainly, as "must be a whole number, got %v" shows it.
std::string PlainText(const FlatValue& v) {
  switch (v.kind()) {
    case FlatValue::Kind::kBool: return v.AsBool() ? "true" : "false";
    case FlatValue::Kind::kFloat: return FormatFloatGeneral(v.AsFloat(), /*upper_case=*/false);
    case FlatValue::Kind::kInt:
    case FlatValue::Kind::kString: return *WeakToString(v);
    default: return DebugString(v);
  }
}

std::string ChildKey(const std::string& k, const std::string& name) {
  return k.empty() ? name : k + "." + name;
}

// The loose conversion of a primitive to `type`; the error is the
// conversion's own text.
Result<FlatValue> WeakConvert(const FlatValue& raw, ValueType type) {
  switch (type) {
    case ValueType::kBool: {
      ZV_ASSIGN_OR_RETURN(bool b, WeakToBool(raw));
      return FlatValue::Bool(b);
    }
    case ValueType::kInt: {
      ZV_ASSIGN_OR_RETURN(int32_t i, WeakToInt(raw));
      return FlatValue::Int(i);
    }
    case ValueType::kFloat: {
      ZV_ASSIGN_OR_RETURN(double d, WeakToFloat(raw));
      return FlatValue::Float(d);
    }
    case ValueType::kString: {
      ZV_ASSIGN_OR_RETURN(std::string s, WeakToString(raw));
      return FlatValue::String(std::move(s));
    }
    default:
      Fatal("Unknown validation type: " + ToString(type));
  }
}

FlatValue Validator::Get(const std::string& k) const {
  std::optional<FlatValue> v = c_.Get(k);
  return v ? std::move(*v) : FlatValue();
}

void Validator::Append(WarningsAndErrors more) {
  for (auto& w : more.warnings) out_.warnings.push_back(std::move(w));
  for (auto& e : more.errors) out_.errors.push_back(std::move(e));
}

void Validator::ValidateObject(const std::string& k, const SchemaMap& m) {
  const FlatValue raw = Get(k);
  if (!raw.IsMap() && !c_.IsComputed(k)) {
    Error(k + ": expected object, got " + KindName(raw));
    return;
  }
  // An object not known yet (a block whose content is unknown) cannot be
  // missing anything: its attributes are checked once it is known.
  if (!raw.IsMap()) return;
  for (const auto& [name, schema] : m) {
    if (schema) ValidateKey(ChildKey(k, name), *schema);
  }
  for (const auto& [key, value] : raw.AsMap()) {
    // The timeouts block is handled by the resource's timeouts, not its
    // schema.
    if (m.count(key) == 0 && key != kTimeoutsConfigKey) {
      Error(k + ": invalid or unknown key: " + key);
    }
  }
}

void Validator::ValidateKey(const std::string& k, const Schema& schema) {
  FlatValue raw = Get(k);
  if (raw.IsAbsent() && schema.DefaultFunc) {
    Result<FlatValue> v = schema.DefaultFunc();
    if (!v.ok()) {
      Error(QuoteText(k) + ", error loading default: " + v.status().message());
      return;
    }
    raw = *v;
  }
  if (raw.IsAbsent()) {
    if (schema.Required) Error(QuoteText(k) + ": required field is not set");
    return;
  }
  if (!schema.Required && !schema.Optional) {
    Error(QuoteText(k) + ": this field cannot be set");
    return;
  }
  if (IsUnknown(raw)) {
    // Not checkable yet, but what the declaration says about any value
    // still applies.
    ValidateDeprecation(k, schema);
    return;
  }
  const size_t errors_before = out_.errors.size();
  ValidateConflictingAttributes(k, schema);
  if (out_.errors.size() != errors_before) return;
  ValidateType(k, raw, schema);
}

void Validator::ValidateConflictingAttributes(const std::string& k, const Schema& schema) {
  for (const std::string& other : schema.ConflictsWith) {
    std::optional<FlatValue> v = c_.Get(other);
    if (v && !v->IsAbsent() && !IsUnknown(*v)) {
      Error(QuoteText(k) + ": conflicts with " + other);
      return;
    }
  }
}

void Validator::ValidateDeprecation(const std::string& k, const Schema& schema) {
  if (!schema.Deprecated.empty()) {
    out_.warnings.push_back(QuoteText(k) + ": [DEPRECATED] " + schema.Deprecated);
  }
  if (!schema.Removed.empty()) Error(QuoteText(k) + ": [REMOVED] " + schema.Removed);
}

void Validator::ValidateType(const std::string& k, const FlatValue& raw, const Schema& schema) {
  switch (schema.Type) {
    case ValueType::kList:
    case ValueType::kSet: ValidateList(k, raw, schema); break;
    case ValueType::kMap: ValidateMap(k, raw, schema); break;
    default: ValidatePrimitive(k, raw, schema); break;
  }
  ValidateDeprecation(k, schema);
}

void Validator::ValidateList(const std::string& k, const FlatValue& raw_in,
                             const Schema& schema) {
  if (IsUnknown(raw_in)) return;
  // The list itself is only looked at, never copied: it may be long.
  std::optional<FlatValue> promoted;
  if (schema.PromoteSingle && !raw_in.IsList()) promoted = FlatValue::MakeList({raw_in});
  const FlatValue& raw = promoted ? *promoted : raw_in;
  if (!raw.IsList()) {
    Error(k + ": should be a list");
    return;
  }
  const int len = static_cast<int>(raw.AsList().size());
  if (schema.MaxItems > 0 && len > schema.MaxItems) {
    Error(k + ": attribute supports " + std::to_string(schema.MaxItems) +
          " item maximum, config has " + std::to_string(len) + " declared");
    return;
  }
  if (schema.MinItems > 0 && len < schema.MinItems) {
    Error(k + ": attribute supports " + std::to_string(schema.MinItems) +
          " item as a minimum, config has " + std::to_string(len) + " declared");
    return;
  }
  for (int i = 0; i < len; ++i) {
    const std::string key = k + "." + std::to_string(i);
    if (const Resource* res = schema.ElemResource()) {
      // An object element is read by its fields' own keys.
      ValidateObject(key, res->Schema);
    } else if (std::shared_ptr<const Schema> elem = schema.ElemAsSchema()) {
      // An element may be known only through its own key (inside a list
      // that is unknown as a whole).
      std::optional<FlatValue> v = c_.Get(key);
      const FlatValue& element =
          v && !v->IsAbsent() ? *v : raw.AsList()[static_cast<size_t>(i)];
      ValidateType(key, element, *elem);
    }
  }
}

void Validator::ValidateMap(const std::string& k, const FlatValue& raw, const Schema& schema) {
  if (IsUnknown(raw)) return;
  if (raw.IsString()) {
    // The same string after interpolation is a plain string where a map
    // belongs; anything else is an interpolation not resolved yet.
    std::optional<FlatValue> reified = c_.Get(k);
    if (reified && reified->IsString() && reified->AsString() == raw.AsString() &&
        !c_.IsComputed(k)) {
      Error(k + ": should be a map");
    }
    return;
  }
  if (raw.IsList()) {
    FlatValue::Map merged;
    for (const FlatValue& element : raw.AsList()) {
      if (!element.IsMap()) {
        Error(k + ": should be a map");
        return;
      }
      if (!ValidateMapValues(k, element.AsMap(), schema)) return;
      for (const auto& [key, v] : element.AsMap()) merged[key] = v;
    }
    if (schema.ValidateFunc) Append(schema.ValidateFunc(FlatValue::MakeMap(merged), k));
    return;
  }
  if (raw.IsMap()) {
    if (!ValidateMapValues(k, raw.AsMap(), schema)) return;
    if (schema.ValidateFunc) Append(schema.ValidateFunc(raw, k));
    return;
  }
  Error(k + ": should be a map");
}

bool Validator::ValidateMapValues(const std::string& k, const FlatValue::Map& m,
                                  const Schema& schema) {
  Result<ValueType> type = MapElementType(k, schema);
  if (!type.ok()) {
    out_.errors.push_back(type.status());
    return false;
  }
  switch (*type) {
    case ValueType::kBool:
    case ValueType::kInt:
    case ValueType::kFloat:
    case ValueType::kString: break;
    default: Fatal("Unknown validation type: " + ToString(*type));
  }
  for (const auto& [key, value] : m) {
    Result<FlatValue> converted = WeakConvert(value, *type);
    if (!converted.ok()) {
      Error(k + " (" + key + "): " + converted.status().message());
      return false;
    }
  }
  return true;
}

void Validator::ValidatePrimitive(const std::string& k, const FlatValue& raw,
                                  const Schema& schema) {
  if (raw.IsList()) {
    Error(k + " must be a single value, not a list");
    return;
  }
  if (raw.IsMap()) {
    Error(k + " must be a single value, not a map");
    return;
  }
  if (c_.IsComputed(k)) return;
  FlatValue decoded;
  if (schema.Type == ValueType::kInt && options_.Proto5) {
    // Protocol 5 sends numbers as numbers: a fraction is a user error, not
    // something to truncate.
    if (raw.IsFloat() && std::trunc(raw.AsFloat()) == raw.AsFloat() &&
        std::fabs(raw.AsFloat()) < 1e18) {
      // A whole number, but beyond what the attribute holds: saying it is
      // not a whole number would be wrong.
      Error(k + ": must be a whole number from -2147483648 to 2147483647, got " +
            std::to_string(static_cast<int64_t>(raw.AsFloat())));
      return;
    }
    if (!raw.IsInt()) {
      Error(k + ": must be a whole number, got " + PlainText(raw));
      return;
    }
    decoded = raw;
  } else {
    Result<FlatValue> converted = WeakConvert(raw, schema.Type);
    if (!converted.ok()) {
      Error(k + ": " + converted.status().message());
      return;
    }
    decoded = *std::move(converted);
  }
  if (schema.ValidateFunc) Append(schema.ValidateFunc(decoded, k));
}

}  // namespace

WarningsAndErrors Validate(const SchemaMap& m, const zorvane::ResourceConfig& config,
                           const Options& options) {
  Validator v(config, options);
  v.ValidateObject("", m);
  return v.Take();
}

Result<std::shared_ptr<zorvane::ResourceConfig>> Input(
    const SchemaMap& m, zorvane::UIInput* input, std::shared_ptr<zorvane::ResourceConfig> config) {
  for (const auto& [name, schema] : m) {  // std::map: ascending names
    if (!schema || schema->Optional || !schema->Deprecated.empty()) continue;
    if (config->raw.count(name) != 0) continue;
    Result<FlatValue> def = schema->DefaultValue();
    // DefaultValue's error already reads "error loading default: ...".
    if (!def.ok()) return Status::Error(name + ": " + def.status().message());
    if (!def->IsAbsent()) continue;
    switch (schema->Type) {
      case ValueType::kBool:
      case ValueType::kInt:
      case ValueType::kFloat:
      case ValueType::kList:
      case ValueType::kSet:
      // A map cannot be typed in as one answer either; a required map is a
      // valid declaration and must not end the process.
      case ValueType::kMap: continue;
      case ValueType::kString: break;
      default: Fatal("Unknown type for input: " + ToString(schema->Type));
    }
    Result<std::string> answer = input->Input(zorvane::InputOpts{
        .id = name,
        .query = name,
        .description = schema->Description,
        .default_value = schema->InputDefault,
    });
    if (!answer.ok()) return Status::Error(name + ": " + answer.status().message());
    config->config[name] = FlatValue::String(*answer);
  }
  return config;
}

}  // namespace zv::schema
