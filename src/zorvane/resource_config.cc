#include "zorvane/resource_config.h"

#include <charconv>
#include <vector>

#include "base/fatal.h"
#include "config/valueshim/unknown.h"
#include "logging/plain.h"

namespace zv::zorvane {
namespace {

// A signed integer with C-style base prefixes: "0x"/"0X" hexadecimal, a
// leading "0" octal, else decimal. The whole text must be the number.
std::optional<int64_t> ParseCInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

const char* KindName(ConfigValue::Kind kind) {
  switch (kind) {
    case ConfigValue::Kind::kAbsent: return "invalid";
    case ConfigValue::Kind::kBool: return "bool";
    case ConfigValue::Kind::kInt: return "int";
    case ConfigValue::Kind::kFloat: return "float64";
    case ConfigValue::Kind::kString: return "string";
    case ConfigValue::Kind::kList: return "slice";
    case ConfigValue::Kind::kMap: return "map";
    case ConfigValue::Kind::kSet: return "set";
  }
  return "unknown";
}

bool HoldsUnknown(const ConfigValue& value) {
  switch (value.kind()) {
    case ConfigValue::Kind::kString: return IsUnknownSentinel(value.AsString());
    case ConfigValue::Kind::kList:
      for (const ConfigValue& element : value.AsList()) {
        if (HoldsUnknown(element)) return true;
      }
      return false;
    case ConfigValue::Kind::kMap:
      for (const auto& [key, element] : value.AsMap()) {
        if (IsUnknownSentinel(key) || HoldsUnknown(element)) return true;
      }
      return false;
    default: return false;
  }
}

void CollectComputedKeys(const DynValue& value, const std::string& path,
                         std::vector<std::string>& out) {
  if (!value.IsKnown()) {
    if (!path.empty()) out.push_back(path);
    return;
  }
  // Nothing unknown inside: no paths to build for its elements.
  if (value.IsNull() || value.IsWhollyKnown()) return;
  const std::string prefix = path.empty() ? "" : path + ".";
  switch (value.type().kind()) {
    case DynType::Kind::kList:
    case DynType::Kind::kTuple:
    case DynType::Kind::kSet: {
      const auto& elements = value.Elements();
      for (size_t i = 0; i < elements.size(); ++i) {
        CollectComputedKeys(elements[i], prefix + std::to_string(i), out);
      }
      break;
    }
    case DynType::Kind::kMap:
    case DynType::Kind::kObject:
      for (const auto& [key, element] : value.Entries()) {
        CollectComputedKeys(element, prefix + key, out);
      }
      break;
    default: break;
  }
}


// LookupConfigPath without the copy: the value found inside `root`, or in
// `*made` when the path names something that is not stored (the whole
// root, a list's length); null when not found. Reading a key must not copy
// the collection it names.
const ConfigValue* FindConfigPath(const ConfigValue::Map& root, std::string_view key,
                                  ConfigValue* made) {
  if (key.empty()) {
    *made = ConfigValue::MakeMap(root);
    return made;
  }
  // The parts are taken one at a time from the key, without splitting it
  // up front: this runs for every field of every element read. The rest
  // of the key from a part on is the joined form of the parts from there.
  size_t dot = key.find('.');
  auto first = root.find(std::string(key.substr(0, dot)));
  if (first == root.end()) return nullptr;

  const ConfigValue* current = &first->second;
  // The map that holds `current`, when it is one: a string met before the
  // last part may be the head of a key that itself contains dots.
  const ConfigValue::Map* container = &root;
  size_t previous = 0;  // where the part that led to `current` starts
  while (dot != std::string_view::npos) {
    const size_t start = dot + 1;
    dot = key.find('.', start);
    const bool last = dot == std::string_view::npos;
    const std::string part(key.substr(start, last ? std::string_view::npos : dot - start));
    switch (current->kind()) {
      case ConfigValue::Kind::kAbsent: return nullptr;
      case ConfigValue::Kind::kMap: {
        const ConfigValue::Map& map = current->AsMap();
        auto it = map.find(part);
        if (it == map.end()) {
          if (!last) {
            auto joined = map.find(std::string(key.substr(start)));
            if (joined != map.end()) return &joined->second;
          }
          return nullptr;
        }
        container = &map;
        current = &it->second;
        break;
      }
      case ConfigValue::Kind::kList: {
        const ConfigValue::List& list = current->AsList();
        container = nullptr;
        if (part == "#") {
          for (const ConfigValue& element : list) {
            if (element.IsString() && IsUnknownSentinel(element.AsString())) return &element;
          }
          *made = ConfigValue::Int(static_cast<int64_t>(list.size()));
          current = made;
          break;
        }
        std::optional<int64_t> index = ParseCInteger(part);
        if (!index || *index < 0 || *index >= static_cast<int64_t>(list.size())) {
          return nullptr;
        }
        current = &list[static_cast<size_t>(*index)];
        break;
      }
      case ConfigValue::Kind::kString: {
        if (container == nullptr) return nullptr;
        auto it = container->find(std::string(key.substr(previous)));
        if (it == container->end()) return nullptr;
        return &it->second;
      }
      default:
        // Shimmed configuration never continues into a number or bool; a
        // tree sent over the legacy protocol might, and a malformed input
        // is no reason to end the process.
        logging::PlainLogf("[ERROR] Unknown kind: %s (looking up %s)", KindName(current->kind()),
                           std::string(key).c_str());
        return nullptr;
    }
    previous = start;
  }
  return current;
}

}  // namespace

SharedConfigTree::SharedConfigTree(Map map) : tree_(std::make_shared<Map>(std::move(map))) {}

const SharedConfigTree::Map& SharedConfigTree::Empty() {
  static const Map* const kEmpty = new Map;
  return *kEmpty;
}

SharedConfigTree::Map& SharedConfigTree::Mutable() {
  if (!tree_) {
    tree_ = std::make_shared<Map>();
  } else if (tree_.use_count() > 1) {
    tree_ = std::make_shared<Map>(*tree_);
  }
  return *tree_;
}

SharedConfigTree SharedConfigTree::Unshared() const { return SharedConfigTree(map()); }

std::shared_ptr<ResourceConfig> ResourceConfig::DeepCopy() const {
  auto copy = std::make_shared<ResourceConfig>();
  copy->computed_keys = computed_keys;
  copy->config = config.Unshared();
  copy->raw = raw.SharesWith(config) ? copy->config : raw.Unshared();
  return copy;
}

std::optional<ConfigValue> LookupConfigPath(const ConfigValue::Map& root, std::string_view key) {
  ConfigValue made;
  const ConfigValue* found = FindConfigPath(root, key, &made);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<ConfigValue> ResourceConfig::Get(std::string_view key) const {
  return LookupConfigPath(IsComputed(key) ? raw : config, key);
}

std::optional<ConfigValue> ResourceConfig::GetRaw(std::string_view key) const {
  return LookupConfigPath(raw, key);
}

bool ResourceConfig::IsComputed(std::string_view key) const {
  ConfigValue made;
  const ConfigValue* value = FindConfigPath(config, key, &made);
  return value != nullptr && !value->IsAbsent() && HoldsUnknown(*value);
}

ResourceConfig::Lookup ResourceConfig::GetComputed(std::string_view key) const {
  ConfigValue made;
  const ConfigValue* value = FindConfigPath(config, key, &made);
  Lookup out;
  out.computed = value != nullptr && !value->IsAbsent() && HoldsUnknown(*value);
  if (out.computed) {
    out.value = LookupConfigPath(raw, key);
  } else if (value != nullptr) {
    out.value = *value;
  }
  return out;
}

bool ResourceConfig::KnownCollection(std::string_view key) const {
  ConfigValue made;
  const ConfigValue* value = FindConfigPath(config, key, &made);
  return value != nullptr && (value->IsList() || value->IsMap()) && !HoldsUnknown(*value);
}

bool ResourceConfig::operator==(const ResourceConfig& other) const {
  return computed_keys == other.computed_keys && raw == other.raw && config == other.config;
}

std::shared_ptr<ResourceConfig> NewResourceConfigShimmed(const DynValue& value,
                                                         const configschema::Block& block) {
  if (!value.type().IsObject()) {
    Fatal("NewResourceConfigShimmed given " + value.type().DebugString() +
                          "; an object type is required");
  }
  auto result = std::make_shared<ResourceConfig>();
  std::optional<ConfigValue::Map> config = valueshim::ConfigValueFromDynBlock(value, block);
  if (config) {
    result->config = std::move(*config);
    CollectComputedKeys(value, "", result->computed_keys);
  }
  result->raw = result->config;  // one tree, copied only when either is written
  return result;
}

}  // namespace zv::zorvane
