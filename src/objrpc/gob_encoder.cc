#include "objrpc/gob_encoder.h"

#include <bit>
#include <cstring>

namespace zv::objrpc {

void AppendGobUint(uint64_t v, std::string* out) {
  if (v < 0x80) {
    out->push_back(static_cast<char>(v));
    return;
  }
  char bytes[8];
  int n = 0;
  while (v != 0) {
    bytes[7 - n] = static_cast<char>(v & 0xff);
    v >>= 8;
    ++n;
  }
  out->push_back(static_cast<char>(-n));
  out->append(bytes + 8 - n, static_cast<size_t>(n));
}

void AppendGobInt(int64_t v, std::string* out) {
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1
                     : static_cast<uint64_t>(v) << 1;
  AppendGobUint(u, out);
}

void AppendGobFloat(double v, std::string* out) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  AppendGobUint(__builtin_bswap64(bits), out);
}

namespace {

void AppendGobString(const std::string& s, std::string* out) {
  AppendGobUint(s.size(), out);
  out->append(s);
}

// Appends one length-prefixed message holding `body` to `out`, and empties
// `body` (the buffer is reused for what follows, as Go's encoder does).
void FlushMessage(std::string* body, std::string* out) {
  AppendGobUint(body->size(), out);
  out->append(*body);
  body->clear();
}

bool IsZero(const GobValue& v) {
  switch (v.kind()) {
    case GobValue::Kind::kNull: return true;
    case GobValue::Kind::kBool: return !v.bool_value();
    case GobValue::Kind::kInt: return v.int_value() == 0;
    case GobValue::Kind::kUint: return v.uint_value() == 0;
    case GobValue::Kind::kFloat: return v.float_value() == 0;
    case GobValue::Kind::kBytes:
    case GobValue::Kind::kString: return v.string_value().empty();
    case GobValue::Kind::kMap: return v.entries().empty();
    // Structs and interface values (when not null) are always sent; empty
    // slices are left out, arrays never (the array case is handled by the
    // caller, which knows the type).
    case GobValue::Kind::kList: return v.elems().empty();
    default: return false;
  }
}

Status Mismatch(const GobType* type) {
  return Status::Error("gob: value does not fit type " + type->name());
}

}  // namespace

// One Encode call: the stack of buffers that type definitions met inside
// interface values are flushed into (see EncodeInterface).
class GobEncoder::Run {
 public:
  Run(GobEncoder* enc, std::string* out) : enc_(enc) { writers_.push_back(out); }

  Status EncodeTop(const GobType* type, const GobValue& value) {
    std::string buf;
    ZV_RETURN_IF_ERROR(SendTypes(type, &buf));
    AppendGobInt(IdOf(type), &buf);
    ZV_RETURN_IF_ERROR(EncodeBody(type, value, &buf));
    FlushMessage(&buf, writers_.back());
    return Status::Ok();
  }

 private:
  static constexpr int kMaxDepth = 100;

  int IdOf(const GobType* type) const {
    int builtin = type->BuiltinId();
    return builtin != 0 ? builtin : enc_->ids_.at(type);
  }

  // A struct is sent as its fields; anything else as a one-field struct
  // (a zero delta, then the value).
  Status EncodeBody(const GobType* type, const GobValue& value,
                    std::string* buf) {
    if (type->kind() == GobKind::kStruct) return EncodeStruct(type, value, buf, 0);
    buf->push_back('\0');
    return EncodeValue(type, value, buf, 0);
  }

  // Where a type is first met; Go names a type after that place.
  enum class Place { kTop, kField, kElem };

  // Gives ids to every type reachable from `type` without passing through
  // an interface, then sends their definitions. The order is Go's: a struct
  // takes its id before the types of its fields, a slice, array or map
  // after its element (and key) types; definitions go out container first.
  Status SendTypes(const GobType* type, std::string* buf) {
    AssignIds(type, Place::kTop);
    SendDefinitions(type, buf);
    return Status::Ok();
  }

  // Go names a struct after its type and, as a struct field, an unnamed
  // composite after its spelling; as an element of a slice or map, or at
  // top level, a composite has no name.
  static std::string WireName(const GobType* type, Place place) {
    bool named_kind = type->kind() == GobKind::kStruct ||
                      type->kind() == GobKind::kGobEncoder;
    if (place == Place::kElem) return "";
    if (place == Place::kField || named_kind) return type->name();
    return "";
  }

  // An element held by value is named as at top level (after its own
  // type); one held through a pointer has no name.
  static Place ElemPlace(const GobType* container) {
    return container->elem_by_value() ? Place::kTop : Place::kElem;
  }

  void AssignIds(const GobType* type, Place place) {
    if (type->BuiltinId() != 0 || names_.count(type)) return;
    names_[type] = WireName(type, place);
    switch (type->kind()) {
      case GobKind::kStruct:
        enc_->ids_[type] = enc_->next_id_++;
        for (const GobField& f : type->fields()) AssignIds(f.type, Place::kField);
        return;
      case GobKind::kSlice:
      case GobKind::kArray:
        AssignIds(type->elem(), ElemPlace(type));
        break;
      case GobKind::kMap:
        AssignIds(type->key(), Place::kElem);
        AssignIds(type->elem(), ElemPlace(type));
        break;
      default:
        break;
    }
    enc_->ids_[type] = enc_->next_id_++;
  }

  void SendDefinitions(const GobType* type, std::string* buf) {
    if (type->BuiltinId() != 0 || enc_->sent_.count(type)) return;
    enc_->sent_.insert(type);
    AppendGobInt(-enc_->ids_.at(type), buf);
    WriteWireType(type, buf);
    FlushMessage(buf, writers_.back());
    switch (type->kind()) {
      case GobKind::kStruct:
        for (const GobField& f : type->fields()) SendDefinitions(f.type, buf);
        break;
      case GobKind::kSlice:
      case GobKind::kArray:
        SendDefinitions(type->elem(), buf);
        break;
      case GobKind::kMap:
        SendDefinitions(type->key(), buf);
        SendDefinitions(type->elem(), buf);
        break;
      default:
        break;
    }
  }

  // The wireType struct: field 0 ArrayT, 1 SliceT, 2 StructT, 3 MapT,
  // 4 GobEncoderT; each starts with CommonType {Name, Id}.
  void WriteWireType(const GobType* t, std::string* buf) {
    int field = 0;
    switch (t->kind()) {
      case GobKind::kArray: field = 0; break;
      case GobKind::kSlice: field = 1; break;
      case GobKind::kStruct: field = 2; break;
      case GobKind::kMap: field = 3; break;
      default: field = 4; break;
    }
    AppendGobUint(static_cast<uint64_t>(field + 1), buf);
    buf->push_back('\x01');  // CommonType
    const std::string& name = names_.at(t);
    if (!name.empty()) {
      buf->push_back('\x01');
      AppendGobString(name, buf);
      buf->push_back('\x01');
    } else {
      buf->push_back('\x02');
    }
    AppendGobInt(enc_->ids_.at(t), buf);
    buf->push_back('\0');
    switch (t->kind()) {
      case GobKind::kArray:
        buf->push_back('\x01');
        AppendGobInt(IdOf(t->elem()), buf);
        if (t->length() != 0) {
          buf->push_back('\x01');
          AppendGobInt(static_cast<int64_t>(t->length()), buf);
        }
        break;
      case GobKind::kSlice:
        buf->push_back('\x01');
        AppendGobInt(IdOf(t->elem()), buf);
        break;
      case GobKind::kMap:
        buf->push_back('\x01');
        AppendGobInt(IdOf(t->key()), buf);
        buf->push_back('\x01');
        AppendGobInt(IdOf(t->elem()), buf);
        break;
      case GobKind::kStruct:
        if (!t->fields().empty()) {
          buf->push_back('\x01');
          AppendGobUint(t->fields().size(), buf);
          for (const GobField& f : t->fields()) {
            buf->push_back('\x01');
            AppendGobString(f.name, buf);
            buf->push_back('\x01');
            AppendGobInt(IdOf(f.type), buf);
            buf->push_back('\0');
          }
        }
        break;
      default:
        break;
    }
    buf->push_back('\0');  // end of the xxxType struct
    buf->push_back('\0');  // end of wireType
  }

  Status EncodeStruct(const GobType* type, const GobValue& value,
                      std::string* buf, int depth) {
    if (value.kind() != GobValue::Kind::kStruct) return Mismatch(type);
    int last = -1;
    const auto& fields = type->fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      const GobValue& v = value.field(i);
      bool is_array = fields[i].type->kind() == GobKind::kArray;
      if (v.IsNull() || (!is_array && IsZero(v))) continue;
      AppendGobUint(static_cast<uint64_t>(static_cast<int>(i) - last), buf);
      last = static_cast<int>(i);
      ZV_RETURN_IF_ERROR(EncodeValue(fields[i].type, v, buf, depth + 1));
    }
    buf->push_back('\0');
    return Status::Ok();
  }

  Status EncodeValue(const GobType* type, const GobValue& v, std::string* buf,
                     int depth) {
    if (depth > kMaxDepth) return Status::Error("gob: value nested too deeply");
    using K = GobValue::Kind;
    // Null stands for the zero value wherever a value must be written.
    bool null = v.IsNull();
    switch (type->kind()) {
      case GobKind::kBool:
        if (!null && v.kind() != K::kBool) return Mismatch(type);
        AppendGobUint(!null && v.bool_value() ? 1 : 0, buf);
        return Status::Ok();
      case GobKind::kInt:
        if (!null && v.kind() != K::kInt) return Mismatch(type);
        AppendGobInt(null ? 0 : v.int_value(), buf);
        return Status::Ok();
      case GobKind::kUint:
        if (!null && v.kind() != K::kUint) return Mismatch(type);
        AppendGobUint(null ? 0 : v.uint_value(), buf);
        return Status::Ok();
      case GobKind::kFloat:
        if (!null && v.kind() != K::kFloat) return Mismatch(type);
        AppendGobFloat(null ? 0 : v.float_value(), buf);
        return Status::Ok();
      case GobKind::kBytes:
      case GobKind::kString:
      case GobKind::kGobEncoder:
        if (null) {
          buf->push_back('\0');
          return Status::Ok();
        }
        if (v.kind() != K::kString && v.kind() != K::kBytes) return Mismatch(type);
        AppendGobString(v.string_value(), buf);
        return Status::Ok();
      case GobKind::kInterface:
        return EncodeInterface(v, buf, depth);
      case GobKind::kSlice:
      case GobKind::kArray:
        return EncodeList(type, v, buf, depth);
      case GobKind::kMap:
        return EncodeMap(type, v, buf, depth);
      case GobKind::kStruct:
        if (null) return EncodeStruct(type, GobValue::Struct(0), buf, depth);
        return EncodeStruct(type, v, buf, depth);
    }
    return Mismatch(type);
  }

  Status EncodeList(const GobType* type, const GobValue& v, std::string* buf,
                    int depth) {
    if (!v.IsNull() && v.kind() != GobValue::Kind::kList) return Mismatch(type);
    static const std::vector<GobValue> kNone;
    const auto& elems = v.IsNull() ? kNone : v.elems();
    if (type->kind() == GobKind::kArray && elems.size() != type->length()) {
      return Status::Error("gob: array value of wrong length for " + type->name());
    }
    AppendGobUint(elems.size(), buf);
    for (const GobValue& e : elems) {
      ZV_RETURN_IF_ERROR(EncodeValue(type->elem(), e, buf, depth + 1));
    }
    return Status::Ok();
  }

  Status EncodeMap(const GobType* type, const GobValue& v, std::string* buf,
                   int depth) {
    if (!v.IsNull() && v.kind() != GobValue::Kind::kMap) return Mismatch(type);
    static const std::vector<GobValue::Entry> kNone;
    const auto& entries = v.IsNull() ? kNone : v.entries();
    AppendGobUint(entries.size(), buf);
    for (const auto& [key, elem] : entries) {
      ZV_RETURN_IF_ERROR(EncodeValue(type->key(), key, buf, depth + 1));
      ZV_RETURN_IF_ERROR(EncodeValue(type->elem(), elem, buf, depth + 1));
    }
    return Status::Ok();
  }

  // An interface value is its type name, the definitions of its concrete
  // type if new, the type id, and the value as a length-prefixed message.
  // Definitions met here are flushed, together with everything of the
  // enclosing buffer so far, into the writer one level out: that is where
  // Go's encoder puts them, and the peer's decoder reads them from there.
  Status EncodeInterface(const GobValue& v, std::string* buf, int depth) {
    if (v.IsNull()) {
      buf->push_back('\0');
      return Status::Ok();
    }
    if (v.kind() != GobValue::Kind::kInterface || v.interface_type() == nullptr ||
        v.interface_name().empty()) {
      return Status::Error("gob: interface value without a registered type");
    }
    const GobType* concrete = v.interface_type();
    AppendGobString(v.interface_name(), buf);
    ZV_RETURN_IF_ERROR(SendTypes(concrete, buf));
    AppendGobInt(IdOf(concrete), buf);
    std::string data;
    writers_.push_back(buf);
    Status st;
    if (concrete->kind() == GobKind::kStruct) {
      st = EncodeStruct(concrete, v.interface_value(), &data, depth + 1);
    } else {
      data.push_back('\0');
      st = EncodeValue(concrete, v.interface_value(), &data, depth + 1);
    }
    writers_.pop_back();
    ZV_RETURN_IF_ERROR(st);
    FlushMessage(&data, buf);
    return Status::Ok();
  }

  GobEncoder* enc_;
  std::vector<std::string*> writers_;
  std::map<const GobType*, std::string>& names_ = enc_->names_;
};

Status GobEncoder::Encode(const GobType* type, const GobValue& value,
                          std::string* out) {
  auto saved_ids = ids_;
  auto saved_names = names_;
  auto saved_sent = sent_;
  int saved_next = next_id_;
  std::string bytes;
  Run run(this, &bytes);
  Status st = run.EncodeTop(type, value);
  if (!st.ok()) {
    ids_ = std::move(saved_ids);
    names_ = std::move(saved_names);
    sent_ = std::move(saved_sent);
    next_id_ = saved_next;
    return st;
  }
  out->append(bytes);
  return Status::Ok();
}

}  // namespace zv::objrpc
