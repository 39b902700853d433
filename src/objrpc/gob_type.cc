/*
 * Builds the type descriptions and maps wire names to them. Builtins and narrow integers are
 * created once and shared, whereas each call to a composite builder makes a new object, which Own
 * stores in the arena. The registry seeds itself through those builders on first use. Seeding
 * takes the arena's mutex, but nothing holding that mutex calls the registry, so the two locks
 * cannot deadlock.
 */
#include "objrpc/gob_type.h"

#include <map>
#include <mutex>

namespace zv::objrpc {

namespace {

// Owns every composite type ever built; they live as long as the process.
struct Arena {
  std::mutex mu;  // guards `types`
  std::vector<std::unique_ptr<GobType>> types;
};

// Never deleted, so the types stay usable while other static objects are torn down at exit.
Arena& TheArena() {
  static Arena* arena = new Arena;
  return *arena;
}

struct InterfaceRegistry {
  std::mutex mu;  // guards `by_name`
  std::map<std::string, const GobType*, std::less<>> by_name;
};

InterfaceRegistry& TheRegistry() {
  // The lambda runs once under the language's guard for local statics, so it can fill `by_name`
  // without locking `mu`.
  static InterfaceRegistry* registry = [] {
    auto* r = new InterfaceRegistry;
    auto& m = r->by_name;
    m["bool"] = GobType::Bool();
    m["string"] = GobType::String();
    m["[]uint8"] = GobType::Bytes();
    // At 64 bits these return the builtins, so "int64" and "int" share one pointer, while "int8"
    // gets a type whose bits() is 8.
    for (int bits : {8, 16, 32, 64}) {
      m["int" + std::to_string(bits)] = GobType::IntOfBits(bits);
      m["uint" + std::to_string(bits)] = GobType::UintOfBits(bits);
    }
    m["int"] = GobType::Int();
    m["uint"] = GobType::Uint();
    m["uintptr"] = GobType::Uint();
    m["float32"] = GobType::Float();
    m["float64"] = GobType::Float();
    m["[]string"] = GobType::Slice("[]string", GobType::String());
    const GobType* any_map = GobType::Map(
        "map[string]interface {}", GobType::String(), GobType::Interface());
    m["[]interface {}"] = GobType::Slice("[]interface {}", GobType::Interface());
    m["[]map[string]interface {}"] =
        GobType::Slice("[]map[string]interface {}", any_map);
    m["map[string]interface {}"] = any_map;
    m["map[string]string"] = GobType::Map("map[string]string",
                                          GobType::String(), GobType::String());
    return r;
  }();
  return *registry;
}

}  // namespace

// The position found is also the field's slot in a struct value. Among duplicate names the first
// wins.
int GobType::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Growing the vector moves only the unique_ptrs, so pointers returned earlier stay valid. back()
// must be read under the lock, since another thread could append in between.
GobType* GobType::Own(std::unique_ptr<GobType> type) {
  Arena& arena = TheArena();
  std::lock_guard<std::mutex> lock(arena.mu);
  arena.types.push_back(std::move(type));
  return arena.types.back().get();
}

#define ZV_GOB_BUILTIN(fn, kind, name)           \
  const GobType* GobType::fn() {                 \
    static const GobType* t = new GobType(kind, name); \
    return t;                                    \
  }
ZV_GOB_BUILTIN(Bool, GobKind::kBool, "bool")
ZV_GOB_BUILTIN(Int, GobKind::kInt, "int")
ZV_GOB_BUILTIN(Uint, GobKind::kUint, "uint")
ZV_GOB_BUILTIN(Float, GobKind::kFloat, "float64")
ZV_GOB_BUILTIN(Bytes, GobKind::kBytes, "[]uint8")
ZV_GOB_BUILTIN(String, GobKind::kString, "string")
ZV_GOB_BUILTIN(Interface, GobKind::kInterface, "interface {}")
#undef ZV_GOB_BUILTIN

namespace {

// The narrower Go integer types; 64 bits is the builtin type itself.
const GobType* SizedInteger(GobKind kind, int bits, const GobType* full) {
  // Not modified after construction, so lookups need no mutex.
  static const auto* const kTypes = [] {
    auto* types = new std::map<std::pair<GobKind, int>, const GobType*>;
    for (int b : {8, 16, 32}) {
      (*types)[{GobKind::kInt, b}] =
          new GobType(GobKind::kInt, "int" + std::to_string(b), b);
      (*types)[{GobKind::kUint, b}] =
          new GobType(GobKind::kUint, "uint" + std::to_string(b), b);
    }
    return types;
  }();
  // A width missing from the table falls back to `full`: 64 does, and so would 24.
  auto it = kTypes->find({kind, bits});
  return it == kTypes->end() ? full : it->second;
}

}  // namespace

const GobType* GobType::IntOfBits(int bits) {
  return SizedInteger(GobKind::kInt, bits, Int());
}

const GobType* GobType::UintOfBits(int bits) {
  return SizedInteger(GobKind::kUint, bits, Uint());
}

const GobType* GobType::Slice(std::string name, const GobType* elem,
                              bool elem_by_value) {
  auto t = std::make_unique<GobType>(GobKind::kSlice, std::move(name));
  t->elem_ = elem;
  t->elem_by_value_ = elem_by_value;
  return Own(std::move(t));
}

const GobType* GobType::Array(std::string name, const GobType* elem,
                              size_t length) {
  auto t = std::make_unique<GobType>(GobKind::kArray, std::move(name));
  t->elem_ = elem;
  t->length_ = length;
  return Own(std::move(t));
}

const GobType* GobType::Map(std::string name, const GobType* key,
                            const GobType* elem, bool elem_by_value) {
  auto t = std::make_unique<GobType>(GobKind::kMap, std::move(name));
  t->key_ = key;
  t->elem_ = elem;
  t->elem_by_value_ = elem_by_value;
  return Own(std::move(t));
}

const GobType* GobType::GobEncoder(std::string name) {
  return Own(std::make_unique<GobType>(GobKind::kGobEncoder, std::move(name)));
}

// Returned non-const so the caller can put the pointer in its own field list before calling
// SetFields. Finish that before other threads read the type, because fields_ has no lock.
GobType* GobType::NewStruct(std::string name) {
  return Own(std::make_unique<GobType>(GobKind::kStruct, std::move(name)));
}

// Depends on the kind alone, so int8 yields 2 just as int does.
int GobType::BuiltinId() const {
  switch (kind_) {
    case GobKind::kBool: return kGobIdBool;
    case GobKind::kInt: return kGobIdInt;
    case GobKind::kUint: return kGobIdUint;
    case GobKind::kFloat: return kGobIdFloat;
    case GobKind::kBytes: return kGobIdBytes;
    case GobKind::kString: return kGobIdString;
    case GobKind::kInterface: return kGobIdInterface;
    default: return 0;
  }
}

const GobType* LookupInterfaceType(std::string_view name) {
  InterfaceRegistry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second;
}

// emplace leaves an existing entry alone, and TheRegistry seeds the builtin names first, so
// "string" cannot be rebound. The pointer is stored as is and must outlive later lookups.
void RegisterInterfaceType(std::string name, const GobType* type) {
  InterfaceRegistry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.by_name.emplace(std::move(name), type);
}

}  // namespace zv::objrpc
