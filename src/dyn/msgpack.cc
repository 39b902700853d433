// The MessagePack reader and writer are written by hand rather than with
// msgpack-cxx: the form fixes exact type codes (shortest integers, float 64
// only, str vs bin, the unknown extension), the reader must accept any
// extension as unknown and must bound its recursion on hostile input, and no
// exception may escape. A byte-level codec gives that control directly.
#include "dyn/msgpack.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "dyn/json_type.h"
#include "dyn/text.h"
#include "dyn/wire_error.h"

namespace zv {

namespace {

using wire::Here;
using wire::Prefixed;

// --- Writing ----------------------------------------------------------------

void PutBigEndian(std::string* out, uint64_t v, int bytes) {
  // Most significant byte first: 0x1234 in two bytes gives 12 34. Bits above the requested width
  // are dropped, which the negative integers below rely on.
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutCode(std::string* out, uint8_t code) { out->push_back(static_cast<char>(code)); }

// Picks the shortest code that holds the value. Non-negative values use the unsigned codes: 100 is
// the single byte 64, 200 is cc c8 and 300 is cd 01 2c.
void WriteInt(std::string* out, int64_t v) {
  if (v >= 0) {
    uint64_t u = static_cast<uint64_t>(v);
    if (u <= 0x7f) {
      PutCode(out, static_cast<uint8_t>(u));
    } else if (u < 0x100) {
      PutCode(out, 0xcc);
      PutBigEndian(out, u, 1);
    } else if (u < 0x10000) {
      PutCode(out, 0xcd);
      PutBigEndian(out, u, 2);
    } else if (u < 0x100000000ULL) {
      PutCode(out, 0xce);
      PutBigEndian(out, u, 4);
    } else {
      PutCode(out, 0xcf);
      PutBigEndian(out, u, 8);
    }
    return;
  }
  // The conversion gives the two's complement bits, whose low bytes are the encoding at any width
  // that can hold the value: -200 in two bytes is ff 38.
  uint64_t bits = static_cast<uint64_t>(v);
  // From -32 to -1 the low byte is itself the code: -5 is fb and -32 is e0. -33 needs the d0 code
  // and one data byte.
  if (v >= -32) {
    PutCode(out, static_cast<uint8_t>(bits & 0xff));
  } else if (v >= -128) {
    PutCode(out, 0xd0);
    PutBigEndian(out, bits, 1);
  } else if (v >= -32768) {
    PutCode(out, 0xd1);
    PutBigEndian(out, bits, 2);
  } else if (v >= -2147483648LL) {
    PutCode(out, 0xd2);
    PutBigEndian(out, bits, 4);
  } else {
    PutCode(out, 0xd3);
    PutBigEndian(out, bits, 8);
  }
}

void WriteFloat64(std::string* out, double d) {
  uint64_t bits;
  // Copies the bit pattern without converting the number, and avoids reading a double through an
  // integer pointer. 1.0 becomes cb 3f f0 followed by six zero bytes.
  std::memcpy(&bits, &d, sizeof bits);
  PutCode(out, 0xcb);
  PutBigEndian(out, bits, 8);
}

// The length counts bytes, not characters, and sets the header: "abc" is a3 61 62 63, while 32
// bytes need d9 20 in front of the text.
void WriteStr(std::string* out, std::string_view s) {
  const size_t n = s.size();
  if (n < 32) {
    PutCode(out, static_cast<uint8_t>(0xa0 | n));
  } else if (n < 0x100) {
    PutCode(out, 0xd9);
    PutBigEndian(out, n, 1);
  } else if (n < 0x10000) {
    PutCode(out, 0xda);
    PutBigEndian(out, n, 2);
  } else {
    PutCode(out, 0xdb);
    PutBigEndian(out, n, 4);
  }
  out->append(s);
}

// Bin has no form with the length inside the code byte, so even empty data takes two bytes, c4 00.
void WriteBin(std::string* out, std::string_view s) {
  const size_t n = s.size();
  if (n < 0x100) {
    PutCode(out, 0xc4);
    PutBigEndian(out, n, 1);
  } else if (n < 0x10000) {
    PutCode(out, 0xc5);
    PutBigEndian(out, n, 2);
  } else {
    PutCode(out, 0xc6);
    PutBigEndian(out, n, 4);
  }
  out->append(s);
}

// Array (fixarray 0x90, 0xdc, 0xdd) or map (fixmap 0x80, 0xde, 0xdf) header.
void WriteHeader(std::string* out, size_t n, bool map) {
  // The count sits in the low four bits: three array elements give 93, three map entries 83. A
  // map's count is of pairs, not of single items.
  if (n < 16) {
    PutCode(out, static_cast<uint8_t>((map ? 0x80 : 0x90) | n));
  } else if (n < 0x10000) {
    PutCode(out, map ? 0xde : 0xdc);
    PutBigEndian(out, n, 2);
  } else {
    PutCode(out, map ? 0xdf : 0xdd);
    PutBigEndian(out, n, 4);
  }
}

// Tries the forms in order and takes the first that loses nothing: integer, then double, then
// decimal text. 5 is written as an integer and 0.5 as a double, while 0.1 parsed at high precision
// equals no double and goes out as the string "0.1".
void WriteNumber(std::string* out, const BigNumber& n) {
  // Infinities are settled first, as they have no integer or ordinary decimal form; float 64 has a
  // code for both.
  if (n.IsPositiveInfinity()) return WriteFloat64(out, HUGE_VAL);
  if (n.IsNegativeInfinity()) return WriteFloat64(out, -HUGE_VAL);
  if (auto i = n.ToInt64()) return WriteInt(out, *i);
  if (auto d = n.ToExactDouble()) return WriteFloat64(out, *d);
  WriteStr(out, n.ToString());
}

Status Write(std::string* out, const DynValue& value, const DynType& type);

Status WriteElements(std::string* out, const DynValue& value, const DynType& type) {
  const auto& elements = value.Elements();
  const auto& tuple_types = type.TupleElementTypes();
  // The count goes out ahead of the elements and tuple_types is indexed in the loop, so a length
  // mismatch has to stop the write here.
  if (type.IsTuple() && tuple_types.size() != elements.size()) {
    return Here("cannot msgpack-serialize " + type.FriendlyName());
  }
  WriteHeader(out, elements.size(), false);
  for (size_t i = 0; i < elements.size(); ++i) {
    Status s = Write(out, elements[i], type.IsTuple() ? tuple_types[i] : type.ElementType());
    if (!s.ok()) {
      return Prefixed(s, type.IsSet()
                             ? PathStep::ValueIndex(std::make_shared<const DynValue>(elements[i]))
                             : PathStep::IntIndex(static_cast<int64_t>(i)));
    }
  }
  return Status::Ok();
}

// Writes the pair count, then each key followed by its value. For an object the type decides both
// the count and the names; for a map the value's own entries do.
Status WriteEntries(std::string* out, const DynValue& value, const DynType& type) {
  const bool object = type.IsObject();
  WriteHeader(out, object ? type.AttributeTypes().size() : value.Length(), true);
  // Shared by both loops below, so that key encoding and error paths are the same for attributes
  // and map entries.
  auto write_one = [&](const std::string& key, const DynValue& element,
                       const DynType& element_type) {
    // ASCII text is already in NFC, so the common case skips the normalisation and the string it
    // would build.
    if (IsAscii(key)) {
      WriteStr(out, key);
    } else {
      WriteStr(out, NormalizeNFC(key));
    }
    Status s = Write(out, element, element_type);
    if (s.ok()) return s;
    // The path uses the key as the value holds it, not the normalised form that was written.
    return Prefixed(s, object ? PathStep::Attribute(key) : PathStep::StringIndex(key));
  };
  if (object) {
    // The value's attributes are the type's (it conforms), in the same
    // order: walk both together rather than look each one up.
    const auto& entries = value.Entries();
    auto entry = entries.begin();
    for (const auto& [name, attr_type] : type.AttributeTypes()) {
      // If the names do not line up, the attribute is fetched by name and the iterator stays where
      // it is, ready to match a later name.
      const bool aligned = entry != entries.end() && entry->first == name;
      ZV_RETURN_IF_ERROR(write_one(name, aligned ? entry->second : value.GetAttr(name), attr_type));
      if (aligned) ++entry;
    }
  } else {
    for (const auto& [key, element] : value.Entries()) {
      ZV_RETURN_IF_ERROR(write_one(key, element, type.ElementType()));
    }
  }
  return Status::Ok();
}

// As in the JSON writer the dynamic wrapper comes first, so an unknown or null value in a dynamic
// position still records its concrete type.
Status Write(std::string* out, const DynValue& value, const DynType& type) {
  if (type.IsDynamic() && !value.type().IsDynamic()) {
    // 92 is the header of a two-element array: the type's JSON text as bin, then the value. The
    // string "a" in a dynamic position is 92, c4 08, the eight bytes of "string" with its quotes,
    // then a1 61.
    PutCode(out, 0x92);
    WriteBin(out, TypeToJSON(value.type()));
    return Write(out, value, value.type());
  }
  if (!value.IsKnown()) {
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // append would stop. d4 announces an extension with one data byte; the zeros are its type and
    // its data.
    out->append("\xd4\x00\x00", 3);
    return Status::Ok();
  }
  if (value.IsNull()) {
    PutCode(out, 0xc0);
    return Status::Ok();
  }
  // The typed accessors below are reached only when value and type have the same kind.
  if (value.type().kind() != type.kind()) {
    return Here("cannot msgpack-serialize " + type.FriendlyName());
  }
  switch (type.kind()) {
    case DynType::Kind::kString:
      WriteStr(out, value.AsString());
      return Status::Ok();
    case DynType::Kind::kNumber:
      WriteNumber(out, value.AsNumber());
      return Status::Ok();
    case DynType::Kind::kBool:
      PutCode(out, value.AsBool() ? 0xc3 : 0xc2);
      return Status::Ok();
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple:
      return WriteElements(out, value, type);
    case DynType::Kind::kMap:
    case DynType::Kind::kObject:
      return WriteEntries(out, value, type);
    // Unknown and null values of dynamic type have been written above, so any other value still of
    // dynamic type ends in the error below.
    case DynType::Kind::kDynamic:
      break;
  }
  return Here("cannot msgpack-serialize " + type.FriendlyName());
}

// --- Reading ----------------------------------------------------------------

class Reader {
 public:
  // Keeps pointers into the caller's bytes and copies nothing, so the input has to outlive the
  // reader.
  explicit Reader(std::string_view bytes)
      : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  Result<DynValue> Decode(const DynType& type, int depth);

 private:
  // Groups codes by how they are read. Str and bin share kString, and every extension size shares
  // kExt. kNone stands for both the end of the input and the one unassigned code.
  enum class Family { kNone, kNil, kBool, kInt, kUint, kFloat32, kFloat64, kString, kArray, kMap, kExt };

  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }
  bool AtEnd() const { return p_ >= end_; }
  Family Peek() const;
  // Reads an unsigned big-endian quantity of `n` bytes.
  bool Take(int n, uint64_t* v);
  // One message for input that ends too early, whether inside a header or inside its data.
  Status Truncated() const { return Here("unexpected end of msgpack data"); }

  Status SkipExtension();
  // The next item must be a str or bin: its bytes.
  Result<std::string_view> ReadBytes();
  // The next item is an array or map header: its count.
  Result<uint64_t> ReadCount();

  // These run after Decode has ruled out an empty input and an extension; the typed ones also
  // never see nil. Each still checks that the item's family fits.
  Result<DynValue> DecodeDynamic(int depth);
  Result<DynValue> DecodeBool();
  Result<DynValue> DecodeNumber();
  Result<DynValue> DecodeString();
  Result<DynValue> DecodeSequence(const DynType& type, int depth);
  Result<DynValue> DecodeMap(const DynType& type, int depth);
  Result<DynValue> DecodeObject(const DynType& type, int depth);
  // A map key or attribute name: str, bin or nil (the empty text).
  bool ReadKey(std::string* key);

  // The next unread byte. It moves forward only and stays at or before end_, which Remaining needs
  // in order not to wrap around.
  const uint8_t* p_;
  const uint8_t* end_;
};

// Classifies the next item by its first byte and consumes nothing, so callers can test it
// repeatedly.
Reader::Family Reader::Peek() const {
  if (AtEnd()) return Family::kNone;
  const uint8_t c = *p_;
  // Small integers are their own code: 00 to 7f for 0 to 127, e0 to ff for -32 to -1.
  if (c <= 0x7f || c >= 0xe0) return Family::kInt;
  if (c >= 0x80 && c <= 0x8f) return Family::kMap;
  if (c >= 0x90 && c <= 0x9f) return Family::kArray;
  if (c >= 0xa0 && c <= 0xbf) return Family::kString;
  switch (c) {
    case 0xc0: return Family::kNil;
    case 0xc2: case 0xc3: return Family::kBool;
    case 0xc4: case 0xc5: case 0xc6: case 0xd9: case 0xda: case 0xdb: return Family::kString;
    case 0xc7: case 0xc8: case 0xc9: case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8:
      return Family::kExt;
    case 0xca: return Family::kFloat32;
    case 0xcb: return Family::kFloat64;
    case 0xcc: case 0xcd: case 0xce: case 0xcf: return Family::kUint;
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: return Family::kInt;
    case 0xdc: case 0xdd: return Family::kArray;
    case 0xde: case 0xdf: return Family::kMap;
    default: return Family::kNone;  // 0xc1, never used
  }
}

bool Reader::Take(int n, uint64_t* v) {
  // Checked before anything is read, so on failure neither the position nor *v changes.
  if (Remaining() < static_cast<size_t>(n)) return false;
  uint64_t x = 0;
  // Each step shifts in one byte: for 01 2c, x is 1, then 0x12c, which is 300.
  for (int i = 0; i < n; ++i) x = (x << 8) | *p_++;
  *v = x;
  return true;
}

// The caller must have seen kExt. Codes d4 to d8 imply the size; c7, c8 and c9 carry it in 1, 2 or
// 4 bytes.
Status Reader::SkipExtension() {
  const uint8_t c = *p_++;
  uint64_t size = 0;
  switch (c) {
    case 0xd4: size = 1; break;
    case 0xd5: size = 2; break;
    case 0xd6: size = 4; break;
    case 0xd7: size = 8; break;
    case 0xd8: size = 16; break;
    default:
      if (!Take(c == 0xc7 ? 1 : (c == 0xc8 ? 2 : 4), &size)) return Truncated();
  }
  // The extension type byte, then the data.
  if (Remaining() < 1 || Remaining() - 1 < size) return Truncated();
  // The size does not include the type byte: c7 03 05 is followed by three data bytes, so after
  // the length this moves on by four.
  p_ += 1 + size;
  return Status::Ok();
}

// The caller must have seen kString, as the code byte is consumed unchecked. The result is a view
// into the input, not a copy.
Result<std::string_view> Reader::ReadBytes() {
  const uint8_t c = *p_++;
  uint64_t n = 0;
  if (c >= 0xa0 && c <= 0xbf) {
    // Short strings keep the length in the low five bits: a3 means three bytes follow.
    n = c & 0x1f;
  } else {
    const int width = (c == 0xd9 || c == 0xc4) ? 1 : ((c == 0xda || c == 0xc5) ? 2 : 4);
    if (!Take(width, &n)) return Truncated();
  }
  // Compares lengths before the pointer is moved, so a declared length beyond the input never puts
  // p_ past end_.
  if (Remaining() < n) return Truncated();
  std::string_view bytes(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return bytes;
}

// The caller must have seen kArray or kMap. The count is returned as declared and is not compared
// with what is left, so callers cannot treat it as a safe size to allocate.
Result<uint64_t> Reader::ReadCount() {
  const uint8_t c = *p_++;
  // Works for both short forms, since 80 to 8f and 90 to 9f each hold the count in the low four
  // bits: 83 and 93 both give 3.
  if ((c >= 0x80 && c <= 0x9f)) return static_cast<uint64_t>(c & 0x0f);
  uint64_t n = 0;
  if (!Take((c == 0xdc || c == 0xde) ? 2 : 4, &n)) return Truncated();
  return n;
}

// False covers an item of another family as well as a string cut short; callers report both as a
// key problem. Assigning copies the bytes, so the key does not depend on the input.
bool Reader::ReadKey(std::string* key) {
  Family f = Peek();
  if (f == Family::kNil) {
    ++p_;
    key->clear();
    return true;
  }
  if (f != Family::kString) return false;
  auto bytes = ReadBytes();
  if (!bytes.ok()) return false;
  key->assign(*bytes);
  return true;
}

// Entry point for a value at any level; containers call it again with depth + 1. Extension and nil
// are dealt with here once, so the typed methods need not handle them.
Result<DynValue> Reader::Decode(const DynType& type, int depth) {
  if (depth > kMaxMsgpackDepth) return Here("msgpack value nested too deeply");
  if (AtEnd()) return Truncated();
  // Tested before the type is looked at, so an unknown is accepted anywhere and takes the expected
  // type. The extension's content is not interpreted.
  if (Peek() == Family::kExt) {
    ZV_RETURN_IF_ERROR(SkipExtension());
    return DynValue::Unknown(type);
  }
  // Placed ahead of the nil test because DecodeDynamic does its own: a bare nil there is a null of
  // dynamic type, whereas a nil inside the pair is a null of the type named beside it.
  if (type.IsDynamic()) return DecodeDynamic(depth);
  if (Peek() == Family::kNil) {
    ++p_;
    return DynValue::Null(type);
  }
  switch (type.kind()) {
    case DynType::Kind::kBool: return DecodeBool();
    case DynType::Kind::kNumber: return DecodeNumber();
    case DynType::Kind::kString: return DecodeString();
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple: return DecodeSequence(type, depth);
    case DynType::Kind::kMap: return DecodeMap(type, depth);
    case DynType::Kind::kObject: return DecodeObject(type, depth);
    case DynType::Kind::kDynamic: break;
  }
  return Here("unsupported type " + type.FriendlyName());
}

Result<DynValue> Reader::DecodeDynamic(int depth) {
  if (Peek() == Family::kNil) {
    ++p_;
    return DynValue::Null(DynType::Dynamic());
  }
  if (Peek() != Family::kArray) return Here("dynamic value array must have exactly two elements");
  ZV_ASSIGN_OR_RETURN(uint64_t count, ReadCount());
  // The count is checked before the elements are touched, because the two reads below rely on
  // there being a type and then a value.
  if (count != 2) return Here("dynamic value array must have exactly two elements");
  if (Peek() != Family::kString) return Here("dynamic value type must be a byte string");
  ZV_ASSIGN_OR_RETURN(std::string_view type_text, ReadBytes());
  auto type = TypeFromJSON(type_text);
  if (!type.ok()) {
    return Here("failed to decode type for dynamic value: " + type.status().message());
  }
  // The second element is decoded in place by the same reader. The added level matters when the
  // named type is dynamic again, since such wrappers could otherwise nest without limit.
  return Decode(*type, depth + 1);
}

Result<DynValue> Reader::DecodeBool() {
  if (Peek() != Family::kBool) return Here("bool is required");
  return DynValue::Bool(*p_++ == 0xc3);
}

Result<DynValue> Reader::DecodeNumber() {
  // Reading the byte without a check relies on Decode having tested for the end of input. It is
  // kept because p_ moves on before the width is worked out.
  const uint8_t c = *p_;
  uint64_t raw = 0;
  switch (Peek()) {
    case Family::kInt:
      ++p_;
      if (c <= 0x7f) return DynValue::NumberInt(c);
      // The cast to a signed byte restores the sign: fb is 251 unsigned and -5 as int8_t.
      if (c >= 0xe0) return DynValue::NumberInt(static_cast<int8_t>(c));
      {
        const int width = 1 << (c - 0xd0);  // d0..d3: 1, 2, 4, 8 bytes
        if (!Take(width, &raw)) return Truncated();
        // Sign-extend from `width` bytes.
        const int shift = 64 - 8 * width;
        // For d0 9c, raw is 0x9c and shift is 56: the left shift puts the byte's sign bit on top,
        // and the arithmetic right shift fills with it, giving -100.
        const int64_t v = static_cast<int64_t>(raw << shift) >> shift;
        return DynValue::NumberInt(v);
      }
    case Family::kUint:
      ++p_;
      // Codes cc to cf give widths of 1, 2, 4 and 8 bytes.
      if (!Take(1 << (c - 0xcc), &raw)) return Truncated();
      // Built from the unsigned value, because the eight-byte form reaches beyond the range of
      // int64_t.
      return DynValue::Number(BigNumber::FromUint64(raw));
    case Family::kFloat32:
    case Family::kFloat64: {
      ++p_;
      double d;
      if (c == 0xca) {
        if (!Take(4, &raw)) return Truncated();
        // The four bytes are a float's own bit pattern, so they are copied into a float first and
        // then widened, which is exact.
        uint32_t bits = static_cast<uint32_t>(raw);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        d = f;
      } else {
        if (!Take(8, &raw)) return Truncated();
        std::memcpy(&d, &raw, sizeof d);
      }
      // NaN is refused here; infinities pass on, matching what WriteNumber emits.
      if (std::isnan(d)) return Here("NaN is not a number");
      return DynValue::NumberFloat(d);
    }
    case Family::kString: {
      ZV_ASSIGN_OR_RETURN(std::string_view text, ReadBytes());
      // Decimal text is how the writer sends numbers that fit neither an integer nor a double
      // exactly, so it must be accepted as a number.
      auto n = BigNumber::Parse(text, /*allow_infinity=*/true);
      if (!n.ok()) return Here("number is required");
      return DynValue::Number(*n);
    }
    default:
      return Here("number is required");
  }
}

Result<DynValue> Reader::DecodeString() {
  if (Peek() != Family::kString) return Here("string is required");
  ZV_ASSIGN_OR_RETURN(std::string_view text, ReadBytes());
  return DynValue::String(text);
}

// The header gives the number of elements, so unlike in JSON a tuple of the wrong length can be
// refused before any element is read.
Result<DynValue> Reader::DecodeSequence(const DynType& type, int depth) {
  if (Peek() != Family::kArray) {
    return Here(type.IsList() ? "a list is required"
                              : (type.IsSet() ? "a set is required" : "a tuple is required"));
  }
  ZV_ASSIGN_OR_RETURN(uint64_t count, ReadCount());
  const auto& tuple_types = type.TupleElementTypes();
  if (type.IsTuple()) {
    if (count == 0) return DynValue::Tuple({});
    if (count != tuple_types.size()) {
      return Here("a tuple of length " + std::to_string(tuple_types.size()) + " is required");
    }
  }
  // The element type has to be given explicitly, as there is no element to take it from.
  if (count == 0) {
    return type.IsSet() ? DynValue::SetEmpty(type.ElementType())
                        : DynValue::ListEmpty(type.ElementType());
  }
  std::vector<DynValue> elements;
  // Every element takes at least one byte: a count beyond the input is a lie.
  elements.reserve(count < Remaining() ? count : Remaining());
  for (uint64_t i = 0; i < count; ++i) {
    auto element = Decode(type.IsTuple() ? tuple_types[i] : type.ElementType(), depth + 1);
    if (!element.ok()) {
      // A set element is named by its position in the input, since it could not be decoded to a
      // value.
      return Prefixed(element.status(), PathStep::IntIndex(static_cast<int64_t>(i)));
    }
    elements.push_back(std::move(element).value());
  }
  if (type.IsTuple()) return DynValue::Tuple(std::move(elements));
  auto built = type.IsSet() ? DynValue::SetChecked(std::move(elements))
                            : DynValue::ListChecked(std::move(elements));
  if (!built.ok()) return Here(built.status().message());
  return built;
}

Result<DynValue> Reader::DecodeMap(const DynType& type, int depth) {
  if (Peek() != Family::kMap) return Here("a map is required");
  ZV_ASSIGN_OR_RETURN(uint64_t count, ReadCount());
  if (count == 0) return DynValue::MapEmpty(type.ElementType());
  std::map<std::string, DynValue> entries;
  std::string key;
  for (uint64_t i = 0; i < count; ++i) {
    // Separates input that has ended from a key of the wrong kind, which ReadKey reports the same
    // way.
    if (AtEnd()) return Truncated();
    if (!ReadKey(&key)) return Here("non-string key in map");
    auto element = Decode(type.ElementType(), depth + 1);
    if (!element.ok()) return Prefixed(element.status(), PathStep::StringIndex(key));
    // The key is copied, not moved, because the same string is filled again for the next entry.
    // The end hint suits ascending keys, and a repeated key keeps its last value.
    entries.insert_or_assign(entries.end(), key, std::move(element).value());
  }
  auto built = DynValue::MapChecked(std::move(entries));
  if (!built.ok()) return Here(built.status().message());
  return built;
}

Result<DynValue> Reader::DecodeObject(const DynType& type, int depth) {
  if (Peek() != Family::kMap) return Here("an object is required");
  ZV_ASSIGN_OR_RETURN(uint64_t count, ReadCount());
  // An empty map is an empty object, whatever attributes were asked for.
  if (count == 0) return DynValue::EmptyObject();
  const auto& attribute_types = type.AttributeTypes();
  // An omitted attribute is therefore an error here, where the JSON reader would fill in a null.
  if (count != attribute_types.size()) {
    return Here("an object with " + std::to_string(attribute_types.size()) +
                " attributes is required (" + std::to_string(count) + " given)");
  }
  std::map<std::string, DynValue> attributes;
  std::string name;
  // Names usually arrive in the type's order: try the next one first.
  auto expected = attribute_types.begin();
  for (uint64_t i = 0; i < count; ++i) {
    if (AtEnd()) return Truncated();
    if (!ReadKey(&name)) return Here("all keys must be strings");
    // For attributes a, b and input b, a, the first name misses the guess and is looked up, then a
    // is looked up too, as the end was expected. Only speed depends on the order.
    auto it = expected != attribute_types.end() && expected->first == name
                  ? expected
                  : attribute_types.find(name);
    if (it != attribute_types.end()) expected = std::next(it);
    if (it == attribute_types.end()) return Here("unsupported attribute");
    auto attribute = Decode(it->second, depth + 1);
    if (!attribute.ok()) return Prefixed(attribute.status(), PathStep::Attribute(name));
    // With attributes a, b and input a, a, the count of 2 passes the check above, the second value
    // replaces the first and b stays unset.
    attributes.insert_or_assign(attributes.end(), name, std::move(attribute).value());
  }
  // A repeated name leaves another one out: it is null.
  if (attributes.size() != attribute_types.size()) {
    for (const auto& [attr_name, attr_type] : attribute_types) {
      if (attributes.count(attr_name) == 0) attributes.emplace(attr_name, DynValue::Null(attr_type));
    }
  }
  return DynValue::ObjectOf(type, std::move(attributes));
}

}  // namespace

Result<std::string> EncodeMsgpack(const DynValue& value, const DynType& type) {
  // Convert returns a conforming value as it is.
  ZV_ASSIGN_OR_RETURN(DynValue conforming, Convert(value, type));
  std::string out;
  // An error discards the partial bytes along with the local string.
  Status s = Write(&out, conforming, type);
  if (!s.ok()) return s;
  return out;
}

// Decodes one value from the start of the input at depth 0; the position where it ended is not
// reported.
Result<DynValue> DecodeMsgpack(std::string_view bytes, const DynType& type) {
  Reader reader(bytes);
  return reader.Decode(type, 0);
}

}  // namespace zv
