// InternalValidate of a SchemaMap.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/schema/resource.h"
#include "helper/schema/schema_map.h"

namespace zv::schema {
namespace {

// Puts the attribute's own name in front, so a schema whose "port" lacks a type reports "port:
// Type must be specified". For a nested attribute this is the bare name, without the path of its
// parents.
Status Fail(const std::string& name, const std::string& what) {
  return Status::Error(name + ": " + what);
}

// Whether `part` of a ConflictsWith address is a list index.
bool IsIndex(std::string_view part) {
  // std::from_chars accepts a leading minus but no plus, so one plus is dropped first: "+3" and
  // "-3" both count as an index. A lone "+" becomes empty and is refused below.
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  int64_t v = 0;
  auto res = std::from_chars(part.data(), part.data() + part.size(), v);
  // The number has to fill the whole part. "3a" stops at the letter and is taken for a name, and
  // so is a number too large for 64 bits.
  return !part.empty() && res.ec == std::errc() && res.ptr == part.data() + part.size();
}

// Keeps empty pieces: "a..b" gives "a", "" and "b", and an empty string gives one empty piece. A
// malformed address therefore still reaches the attribute lookup instead of being skipped.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    // On the last piece `end` is npos, which makes the count far too large; substr cuts it to what
    // is left of the string.
    parts.push_back(s.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Lists names and types for an error message, such as SchemaMap{"port": <type>}. A null entry
// prints as nil instead of being dereferenced.
std::string DebugSchemaMap(const SchemaMap& m) {
  std::string out = "SchemaMap{";
  const char* sep = "";
  for (const auto& [name, s] : m) {
    out += sep;
    out += "\"" + name + "\": " + (s ? ToString(s->Type) : "nil");
    sep = ", ";
  }
  return out + "}";
}

// Lowercase letters, digits and underscores, at least one: what the
// configuration language accepts as an attribute name. A character check
// says this more plainly than a regular expression engine would.
bool IsValidFieldName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Resolves each address from the root map `top`, not from the map that holds the attribute, so a
// nested attribute must still name its target in full. For "rule.0.port", "rule" is found in the
// root, its element resource becomes the map to search, "0" is skipped and "port" is found in that
// resource.
Status ValidateConflictsWith(const std::string& name, const Schema& s, const SchemaMap& top) {
  for (const std::string& key : s.ConflictsWith) {
    const SchemaMap* sm = &top;
    const Schema* target = nullptr;
    for (const std::string& part : Split(key, '.')) {
      // A schema describes every element of a collection alike, so an index selects nothing here.
      if (IsIndex(part)) continue;
      auto it = sm->find(part);
      if (it == sm->end() || !it->second) {
        return Fail(name, "ConflictsWith references unknown attribute (" + key + ")");
      }
      target = it->second.get();
      if (const Resource* sub = target->ElemResource()) sm = &sub->Schema;
    }
    // Only an address made up entirely of indexes, such as "0", gets here: no lookup ran, so
    // nothing failed and nothing was found.
    if (target == nullptr) {
      return Fail(name, "ConflictsWith cannot find target attribute (" + key +
                            "), sm: " + DebugSchemaMap(*sm));
    }
    // A required attribute is present in every valid configuration, so a conflict with it could
    // never be avoided.
    if (target->Required) {
      return Fail(name, "ConflictsWith cannot contain Required attribute (" + key + ")");
    }
    if (!target->ComputedWhen.empty()) {
      return Fail(name, "ConflictsWith cannot contain Computed(When) attribute (" + key + ")");
    }
  }
  return Status::Ok();
}

// Declared ahead because the checks recurse: ValidateMap calls ValidateAttribute, which calls
// ValidateCollection, which returns to ValidateMap for a nested resource.
Status ValidateMap(const SchemaMap& m, const SchemaMap& top, bool attrs_only);

// `attrs_only` is true when some enclosing collection is in attribute mode. Nested blocks cannot
// appear there, so both an explicit block and an automatic one with a resource element are
// refused, while attribute mode passes at any depth.
Status ValidateConfigMode(const std::string& name, const Schema& s, bool attrs_only) {
  switch (s.ConfigMode) {
    case SchemaConfigMode::kBlock:
      if (s.ElemResource() == nullptr) {
        return Fail(name, "ConfigMode of block is allowed only when Elem is *schema.Resource");
      }
      if (attrs_only) {
        return Fail(name,
                    "ConfigMode of block cannot be used in child of schema with ConfigMode of "
                    "attribute");
      }
      if (s.ComputedOnly()) {
        return Fail(name, "ConfigMode of block cannot be used for computed schema");
      }
      return Status::Ok();
    case SchemaConfigMode::kAttr:
      return Status::Ok();
    case SchemaConfigMode::kAuto:
      // Automatic mode makes a nested block of a Resource element, which
      // cannot sit inside an attribute: such children must say so.
      if (s.ElemResource() != nullptr && attrs_only) {
        return Fail(name,
                    "in *schema.Resource with ConfigMode of attribute, so must also have "
                    "ConfigMode of attribute");
      }
      return Status::Ok();
  }
  // Each enumerator returns inside the switch, so only a value outside the enum arrives here.
  return Fail(name, "invalid ConfigMode value");
}

// Checks the rules tied to the type, then descends into a resource element. Types other than list
// and set only have to leave the item bounds unset.
Status ValidateCollection(const std::string& name, const Schema& s, const SchemaMap& top,
                          bool attrs_only) {
  if (s.Type != ValueType::kList && s.Type != ValueType::kSet) {
    if (s.MaxItems > 0 || s.MinItems > 0) {
      return Fail(name, "MaxItems and MinItems are only supported on lists or sets");
    }
    return Status::Ok();
  }
  // Sets pass through this check too, although the message speaks of lists.
  if (!s.HasElem()) return Fail(name, "Elem must be set for lists");
  if (!s.Default.IsAbsent()) return Fail(name, "Default is not valid for lists or sets");
  if (s.Type == ValueType::kList && s.Set) return Fail(name, "Set can only be set for TypeSet");
  if (const Resource* res = s.ElemResource()) {
    // Once true, `attrs_only` stays true for all deeper levels, and only an explicit attribute
    // mode turns it on. `top` is handed down unchanged so that nested ConflictsWith addresses keep
    // starting at the root.
    return ValidateMap(res->Schema, top, attrs_only || s.ConfigMode == SchemaConfigMode::kAttr);
  }
  if (const Schema* elem = s.ElemSchema()) {
    // Whether a value must be given is decided by the collection attribute, so its plain element
    // may not carry these flags.
    if (elem->Computed || elem->Optional || elem->Required) {
      return Fail(name, "Elem must have only Type set");
    }
  }
  return Status::Ok();
}

// The first broken rule is returned, so the order of the checks decides which message is seen.
// Later checks also lean on earlier ones: the flag combinations are settled before anything asks
// whether the attribute is computed-only.
Status ValidateAttribute(const std::string& name, const Schema& s, const SchemaMap& top,
                         bool attrs_only) {
  if (s.Type == ValueType::kInvalid) return Fail(name, "Type must be specified");
  if (s.Optional && s.Required) return Fail(name, "Optional or Required must be set, not both");
  if (s.Required && s.Computed) return Fail(name, "Cannot be both Required and Computed");
  // Optional together with Computed is a legal pair and passes all three flag checks.
  if (!s.Required && !s.Optional && !s.Computed) {
    return Fail(name, "One of optional, required, or computed must be set");
  }
  // Runs before the collection rules, so block mode without an element is reported as a ConfigMode
  // error and not as a missing Elem.
  ZV_RETURN_IF_ERROR(ValidateConfigMode(name, s, attrs_only));
  if (s.Computed && !s.Default.IsAbsent()) return Fail(name, "Default must be nil if computed");
  if (s.Required && !s.Default.IsAbsent()) {
    return Fail(name, "Default cannot be set with Required");
  }
  if (!s.ComputedWhen.empty() && !s.Computed) {
    return Fail(name, "ComputedWhen can only be set with Computed");
  }
  if (!s.ConflictsWith.empty() && s.Required) {
    return Fail(name, "ConflictsWith cannot be set with Required");
  }
  ZV_RETURN_IF_ERROR(ValidateConflictsWith(name, s, top));
  ZV_RETURN_IF_ERROR(ValidateCollection(name, s, top, attrs_only));
  if (s.ComputedOnly()) {
    if (s.ValidateFunc) {
      return Fail(name,
                  "ValidateFunc is for validating user input, there's nothing to validate on "
                  "computed-only field");
    }
    if (s.DiffSuppressFunc) {
      return Fail(name,
                  "DiffSuppressFunc is for suppressing differences between config and state "
                  "representation. There is no config for computed-only field, nothing to "
                  "compare.");
    }
  }
  // Computed-only attributes with a ValidateFunc were refused above, so this concerns collections
  // a user can configure.
  if (s.ValidateFunc && (s.Type == ValueType::kList || s.Type == ValueType::kSet)) {
    return Fail(name, "ValidateFunc is not yet supported on lists or sets.");
  }
  // An attribute marked deprecated or removed is exempt from the naming rule: "Old-Name" passes
  // once either message is set.
  if (s.Deprecated.empty() && s.Removed.empty() && !IsValidFieldName(name)) {
    return Fail(name,
                "Field name may only contain lowercase alphanumeric characters & underscores.");
  }
  return Status::Ok();
}

Status ValidateMap(const SchemaMap& m, const SchemaMap& top, bool attrs_only) {
  static const Schema kUndeclared;  // a null entry reads as a schema without Type
  for (const auto& [name, s] : m) {
    ZV_RETURN_IF_ERROR(ValidateAttribute(name, s ? *s : kUndeclared, top, attrs_only));
  }
  return Status::Ok();
}

}  // namespace

// A null `top` makes `m` its own root. With a separate `top`, the attributes of `m` are checked
// but their ConflictsWith addresses are looked up in `top`.
Status InternalValidate(const SchemaMap& m, const SchemaMap* top) {
  return ValidateMap(m, top ? *top : m, /*attrs_only=*/false);
}

}  // namespace zv::schema
