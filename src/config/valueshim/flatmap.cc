#include "config/valueshim/flatmap.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/sorted_lookup.h"
#include "config/valueshim/decimal.h"
#include "dyn/text.h"

namespace zv::valueshim {
namespace {

// ---- Writing ----------------------------------------------------------

std::string PrimitiveText(const DynValue& value) {
  switch (value.type().kind()) {
    case DynType::Kind::kString: return value.AsString();
    case DynType::Kind::kNumber: return value.AsNumber().ToString();
    case DynType::Kind::kBool: return value.AsBool() ? "true" : "false";
    default: return "";
  }
}

void WriteValue(const std::string& key, const DynValue& value, FlatMap& out);

// Attributes of a (known or unknown) object at `prefix` + name; an unknown
// object yields unknown attributes.
void WriteAttributes(const std::string& prefix, const DynValue& object, FlatMap& out) {
  for (const auto& [name, type] : object.type().AttributeTypes()) {
    WriteValue(prefix + name, object.GetAttr(name), out);
  }
}

void WriteValue(const std::string& key, const DynValue& value, FlatMap& out) {
  if (value.IsNull()) return;
  const DynType& type = value.type();
  if (type.IsObject()) {
    WriteAttributes(key + ".", value, out);
    return;
  }
  const bool sequence = type.IsList() || type.IsSet() || type.IsTuple();
  if (!value.IsKnown()) {
    if (sequence) {
      out[key + ".#"] = UnknownSentinel;
    } else if (type.IsMap()) {
      out[key + ".%"] = UnknownSentinel;
    } else {
      out[key] = UnknownSentinel;
    }
    return;
  }
  if (sequence) {
    const auto& elements = value.Elements();
    for (size_t i = 0; i < elements.size(); ++i) {
      WriteValue(key + "." + std::to_string(i), elements[i], out);
    }
    out[key + ".#"] = std::to_string(elements.size());
  } else if (type.IsMap()) {
    for (const auto& [entry_key, entry] : value.Entries()) {
      WriteValue(key + "." + entry_key, entry, out);
    }
    out[key + ".%"] = std::to_string(value.Entries().size());
  } else if (type.IsPrimitive()) {
    out[key] = PrimitiveText(value);
  }
}

// ---- Reading ----------------------------------------------------------

// Elements that a count may ask for beyond one per entry of the map. A
// null element writes no entry, so a count may legitimately exceed the
// entries; the allowance keeps a hostile count from making the reader
// build an unbounded number of them.
constexpr int64_t kNullElementAllowance = 1 << 16;

class FlatmapReader {
 public:
  explicit FlatmapReader(const FlatMap& flat)
      : flat_(flat),
        last_found_(flat.end()),
        element_budget_(static_cast<int64_t>(flat.size()) + kNullElementAllowance) {}

  // `prefix` becomes each attribute's key in turn: one text per object
  // rather than one per attribute.
  Result<DynValue> ReadObject(std::string prefix, const DynType& type) {
    const size_t base = prefix.size();
    std::map<std::string, DynValue> attributes;
    for (const auto& [name, attribute_type] : type.AttributeTypes()) {
      prefix.resize(base);
      prefix.append(name);
      ZV_ASSIGN_OR_RETURN(DynValue value, Read(prefix, attribute_type));
      attributes.emplace_hint(attributes.end(), name, std::move(value));
    }
    // Sharing the wanted type keeps the elements of a collection on one type
    // object, which makes comparing and sorting them cheap.
    return DynValue::ObjectOf(type, std::move(attributes));
  }

 private:
  Result<DynValue> Read(const std::string& key, const DynType& type) {
    switch (type.kind()) {
      case DynType::Kind::kString:
      case DynType::Kind::kNumber:
      case DynType::Kind::kBool: return ReadPrimitive(key, type);
      case DynType::Kind::kObject: return ReadObject(key + ".", type);
      case DynType::Kind::kList:
      case DynType::Kind::kTuple: return ReadSequence(key, type);
      case DynType::Kind::kMap: return ReadMap(key, type);
      case DynType::Kind::kSet: return ReadSet(key, type);
      default:
        return Status::Error("cannot decode " + type.FriendlyName() + " from flatmap");
    }
  }

  // Values are read in the map's own order, the fields of one element
  // after another: each lookup starts from the one before.
  const std::string* Find(const std::string& key) { return FindNear(flat_, &last_found_, key); }

  Result<DynValue> ReadPrimitive(const std::string& key, const DynType& type) {
    const std::string* text = Find(key);
    if (text == nullptr) return DynValue::Null(type);
    if (IsUnknownSentinel(*text)) return DynValue::Unknown(type);
    // A string state value is already the string wanted: no conversion.
    if (type.kind() == DynType::Kind::kString) return DynValue::String(*text);
    Result<DynValue> converted = Convert(DynValue::String(*text), type);
    if (!converted.ok()) {
      return Status::Error("invalid value for " + QuoteText(key) +
                           " in state: " + converted.status().message());
    }
    return converted;
  }

  // Null or unknown when the collection's own entries say so (no count
  // entry; the sentinel at the key itself or at the count); otherwise
  // nullopt, with `*count` pointing at the count text.
  std::optional<DynValue> NullOrUnknownCollection(const std::string& key, const std::string& count_key,
                                                  const DynType& type, const std::string** count) {
    const std::string* self = Find(key);
    if (self != nullptr && IsUnknownSentinel(*self)) return DynValue::Unknown(type);
    *count = Find(count_key);
    if (*count == nullptr) return DynValue::Null(type);
    if (IsUnknownSentinel(**count)) return DynValue::Unknown(type);
    return std::nullopt;
  }

  // Parses a count and charges it against the element budget.
  Result<int64_t> ParseCount(const std::string& prefix, const std::string& text) {
    Result<int64_t> n = ParseDecimalInt(text);
    Status failure;
    if (!n.ok()) {
      failure = n.status();
    } else if (*n < 0) {
      failure = Status::Error("a count cannot be negative");
    } else if (*n > element_budget_) {
      failure = Status::Error("count " + text + " exceeds what the state can hold");
    }
    if (!failure.ok()) {
      return Status::Error("invalid count value for " + QuoteText(prefix) +
                           " in state: " + failure.message());
    }
    element_budget_ -= *n;
    return n;
  }

  Result<DynValue> ReadSequence(const std::string& key, const DynType& type) {
    const std::string* count_text = nullptr;
    if (std::optional<DynValue> early = NullOrUnknownCollection(key, key + ".#", type, &count_text)) {
      return *early;
    }
    const std::string prefix = key + ".";
    ZV_ASSIGN_OR_RETURN(int64_t count, ParseCount(prefix, *count_text));
    if (type.IsTuple() && count != static_cast<int64_t>(type.TupleElementTypes().size())) {
      return Status::Error("wrong number of values for " + QuoteText(prefix) + " in state: got " +
                           std::to_string(count) + ", but need " +
                           std::to_string(type.TupleElementTypes().size()));
    }
    std::vector<DynValue> elements;
    elements.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      const DynType& element_type =
          type.IsTuple() ? type.TupleElementTypes()[static_cast<size_t>(i)] : type.ElementType();
      ZV_ASSIGN_OR_RETURN(DynValue element, Read(prefix + std::to_string(i), element_type));
      elements.push_back(std::move(element));
    }
    if (type.IsTuple()) return DynValue::Tuple(std::move(elements));
    if (elements.empty()) return DynValue::ListEmpty(type.ElementType());
    return DynValue::ListOf(type.ElementType(), std::move(elements));
  }

  // Calls `visit` with the text after `prefix` of every key that starts
  // with it, in key order.
  template <typename Visit>
  Status ForEachUnder(const std::string& prefix, Visit visit) const {
    for (auto it = flat_.lower_bound(prefix);
         it != flat_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      ZV_RETURN_IF_ERROR(visit(std::string_view(it->first).substr(prefix.size())));
    }
    return Status::Ok();
  }

  Result<DynValue> ReadMap(const std::string& key, const DynType& type) {
    const std::string* count_text = nullptr;
    if (std::optional<DynValue> early = NullOrUnknownCollection(key, key + ".%", type, &count_text)) {
      return *early;
    }
    const std::string prefix = key + ".";
    std::map<std::string, DynValue> entries;
    ZV_RETURN_IF_ERROR(ForEachUnder(prefix, [&](std::string_view rest) -> Status {
      if (rest == "%") return Status::Ok();
      std::string entry_key(rest);
      ZV_ASSIGN_OR_RETURN(DynValue entry, Read(prefix + entry_key, type.ElementType()));
      entries.emplace(std::move(entry_key), std::move(entry));
      return Status::Ok();
    }));
    if (entries.empty()) return DynValue::MapEmpty(type.ElementType());
    return DynValue::MapOf(type.ElementType(), std::move(entries));
  }

  Result<DynValue> ReadSet(const std::string& key, const DynType& type) {
    const std::string* count_text = nullptr;
    if (std::optional<DynValue> early = NullOrUnknownCollection(key, key + ".#", type, &count_text)) {
      return *early;
    }
    const std::string prefix = key + ".";
    const DynType& element_type = type.ElementType();
    // The first segment after the prefix (a position or a hash code) only
    // groups keys into elements. The keys of one group are next to each
    // other in key order, so comparing with the last group seen finds each
    // group without building a set of strings. Groups come in order too,
    // but for odd codes (a bare "prefix.g" is parted from "prefix.g.x" by
    // a key such as "prefix.g!"): those are put in order and merged after.
    std::vector<std::string_view> groups;
    ZV_RETURN_IF_ERROR(ForEachUnder(prefix, [&](std::string_view rest) -> Status {
      if (rest == "#") return Status::Ok();
      std::string_view group = rest.substr(0, rest.find('.'));
      if (groups.empty() || groups.back() != group) groups.push_back(group);
      return Status::Ok();
    }));
    if (!std::is_sorted(groups.begin(), groups.end())) {
      std::sort(groups.begin(), groups.end());
      groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    }
    std::vector<DynValue> elements;
    elements.reserve(groups.size());
    std::string element_key = prefix;
    for (std::string_view group : groups) {
      element_key.resize(prefix.size());
      element_key.append(group);
      ZV_ASSIGN_OR_RETURN(DynValue element, Read(element_key, element_type));
      elements.push_back(std::move(element));
    }
    if (elements.empty() && *count_text == "1") {
      // The count promises one element but none of its keys survived (all
      // its attributes were null): keep the element as a placeholder.
      elements.push_back(PlaceholderElement(element_type));
    }
    if (elements.empty()) return DynValue::SetEmpty(element_type);
    return DynValue::SetOf(element_type, std::move(elements));
  }

  static DynValue PlaceholderElement(const DynType& type) {
    switch (type.kind()) {
      case DynType::Kind::kMap: return DynValue::MapEmpty(type.ElementType());
      case DynType::Kind::kList: return DynValue::ListEmpty(type.ElementType());
      case DynType::Kind::kSet: return DynValue::SetEmpty(type.ElementType());
      case DynType::Kind::kObject: {
        std::map<std::string, DynValue> attributes;
        for (const auto& [name, attribute_type] : type.AttributeTypes()) {
          attributes.emplace(name, DynValue::Null(attribute_type));
        }
        return DynValue::Object(std::move(attributes));
      }
      default: return DynValue::Null(type);
    }
  }

  const FlatMap& flat_;
  FlatMap::const_iterator last_found_;  // the entry Find found last
  // Elements the counts met so far may still ask for.
  int64_t element_budget_;
};

}  // namespace

std::optional<FlatMap> FlatmapValueFromDyn(const DynValue& value) {
  if (value.IsNull()) return std::nullopt;
  FlatMap out;
  if (value.type().IsObject()) WriteAttributes("", value, out);
  return out;
}

Result<DynValue> DynValueFromFlatmap(const FlatMap* flat, const DynType& type) {
  if (flat == nullptr) return DynValue::Null(type);
  if (!type.IsObject()) {
    return Status::Error("cannot decode " + type.FriendlyName() + " from flatmap");
  }
  return FlatmapReader(*flat).ReadObject("", type);
}

}  // namespace zv::valueshim
