/*
 * Turns a stream of length-prefixed gob messages into GobValue trees shaped by a local GobType, or
 * walks past a value when that type is null. Decode and Skip both go through DecodeNext, which
 * builds a Reader for one call; the Reader stores type definitions until a message with a positive
 * type id brings the value. Unread stream bytes, the learnt types and the first failure live in
 * the GobDecoder, so later calls depend on earlier ones and values must be taken in stream order.
 * Inside the Reader, Value picks a routine by wire type id and recurses for elements, fields and
 * interface contents.
 */
#include "objrpc/gob_decoder.h"

#include <cstring>
#include <limits>

#include "base/quote.h"

namespace zv::objrpc {

namespace {

Status Corrupt(const std::string& what) { return Status::Error("gob: " + what); }

// Spells a kind for the error text built by Mismatch.
const char* KindName(GobKind kind) {
  switch (kind) {
    case GobKind::kBool: return "bool";
    case GobKind::kInt: return "int";
    case GobKind::kUint: return "uint";
    case GobKind::kFloat: return "float";
    case GobKind::kBytes: return "[]byte";
    case GobKind::kString: return "string";
    case GobKind::kInterface: return "interface";
    case GobKind::kSlice: return "slice";
    case GobKind::kArray: return "array";
    case GobKind::kMap: return "map";
    case GobKind::kStruct: return "struct";
    case GobKind::kGobEncoder: return "GobEncoder";
  }
  return "?";
}

}  // namespace

// One top-level Decode: the current message and the walk over it. Messages
// after the first are pulled in only where gob allows a message boundary:
// between the type definitions that precede an interface value's contents.
class GobDecoder::Reader {
 public:
  explicit Reader(GobDecoder* dec) : dec_(dec) {}

  // Consumes messages until one carries a value. A negative id announces a definition of the type
  // with the negated id, which goes into the decoder's table; a positive id names the type of the
  // value that follows. Id 0 passes the checks here and is refused later by Builtin.
  Result<GobValue> Top(const GobType* type) {
    while (true) {
      ZV_RETURN_IF_ERROR(NextMessage());
      int64_t id = 0;
      ZV_RETURN_IF_ERROR(ReadInt(&id));
      if (id > std::numeric_limits<int32_t>::max()) return Corrupt("bad type id");
      if (id < 0) {
        ZV_RETURN_IF_ERROR(ReadWireType(id));
        // A definition at top level must fill its message exactly, because the next step drops the
        // buffer and reads a new message.
        if (Remaining() != 0) return Corrupt("extra data after type definition");
        continue;
      }
      Result<GobValue> value = Body(type, static_cast<int>(id), 0);
      if (!value.ok()) return value;
      if (Remaining() != 0) return Corrupt("extra data after value");
      return value;
    }
  }

 private:
  // Relies on pos_ never passing the end of msg_, since the subtraction is unsigned; the
  // primitives below check before they advance.
  size_t Remaining() const { return msg_.size() - pos_; }

  // --- stream level ---------------------------------------------------

  Status StreamByte(unsigned char* out, bool first) {
    if (dec_->pending_pos_ == dec_->pending_.size()) {
      dec_->pending_.resize(64 * 1024);
      dec_->pending_pos_ = 0;
      Result<size_t> n = dec_->stream_->Read(dec_->pending_.data(),
                                             dec_->pending_.size());
      if (!n.ok()) {
        // Leaves the buffer empty with its position at 0, so the unfilled 64 KiB are not taken for
        // received data.
        dec_->pending_.clear();
        if (!first && n.status().Is(Status::Kind::kEndOfStream)) {
          return Corrupt("unexpected EOF");
        }
        return n.status();
      }
      dec_->pending_.resize(*n);
    }
    *out = static_cast<unsigned char>(dec_->pending_[dec_->pending_pos_++]);
    return Status::Ok();
  }

  // Replaces msg_ with the next message. Whatever was left of the old one is lost, so callers come
  // here only at the start or once Remaining() is 0. The length prefix is one byte when below 128;
  // otherwise 256 minus that byte gives the number of big-endian bytes that follow. For example FE
  // 01 2C has 256 - 254 = 2 bytes and means 300.
  Status NextMessage() {
    unsigned char b = 0;
    ZV_RETURN_IF_ERROR(StreamByte(&b, true));
    uint64_t len = b;
    if (b >= 0x80) {
      int n = 256 - b;
      if (n > 8) return Corrupt("message length out of range");
      len = 0;
      for (int i = 0; i < n; ++i) {
        ZV_RETURN_IF_ERROR(StreamByte(&b, false));
        len = (len << 8) | b;
      }
    }
    if (len == 0) return Corrupt("empty message");
    // Checked before any of the body is read, so an oversized claim costs nothing more than its
    // prefix.
    if (len > kMaxGobMessage) return Corrupt("message too big");
    // The buffer grows with the bytes that actually arrive, not with what
    // the length claims.
    msg_.clear();
    pos_ = 0;
    while (msg_.size() < len) {
      size_t avail = dec_->pending_.size() - dec_->pending_pos_;
      if (avail == 0) {
        // StreamByte refills the buffer and gives its first byte; the next round copies the rest
        // in bulk.
        ZV_RETURN_IF_ERROR(StreamByte(&b, false));
        msg_.push_back(static_cast<char>(b));
        continue;
      }
      // Stops at the end of this message; bytes of the following one stay in pending_, which
      // outlives this Reader.
      size_t take = std::min<size_t>(avail, len - msg_.size());
      msg_.append(dec_->pending_.data() + dec_->pending_pos_, take);
      dec_->pending_pos_ += take;
    }
    return Status::Ok();
  }

  // --- primitives -----------------------------------------------------

  Status ReadUint(uint64_t* out) {
    // Same number form as the length prefix in NextMessage, but taken from the message in hand. It
    // never moves on to another message, so a number split across two messages is an error.
    if (Remaining() == 0) return Corrupt("unexpected EOF");
    unsigned char b = static_cast<unsigned char>(msg_[pos_++]);
    if (b < 0x80) {
      *out = b;
      return Status::Ok();
    }
    int n = 256 - b;
    if (n > 8) return Corrupt("encoded unsigned integer out of range");
    if (Remaining() < static_cast<size_t>(n)) return Corrupt("unexpected EOF");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      v = (v << 8) | static_cast<unsigned char>(msg_[pos_++]);
    }
    *out = v;
    return Status::Ok();
  }

  // The lowest bit carries the sign and the rest the magnitude, complemented for negatives: 6
  // gives 3, and 5 gives ~2 = -3. The shift comes before the cast, so the full 64-bit range fits.
  Status ReadInt(int64_t* out) {
    uint64_t u = 0;
    ZV_RETURN_IF_ERROR(ReadUint(&u));
    *out = (u & 1) ? static_cast<int64_t>(~(u >> 1))
                   : static_cast<int64_t>(u >> 1);
    return Status::Ok();
  }

  // A count of following items, each at least one byte long: more than the
  // message holds is a lie.
  Status ReadCount(uint64_t* out) {
    ZV_RETURN_IF_ERROR(ReadUint(out));
    if (*out > Remaining()) return Corrupt("length exceeds message");
    return Status::Ok();
  }

  // Elements of a slice or map may run on into later messages (after type
  // definitions inside interface values), so their count is not checked
  // against this message; but every element takes at least one byte, so
  // room is reserved for no more than the message can hold.
  size_t Reservable(uint64_t n) const {
    return static_cast<size_t>(std::min<uint64_t>(n, Remaining()));
  }

  // ReadCount has already held n against the bytes left, so the copy stays inside the message and
  // a huge claimed length allocates nothing.
  Status ReadBytes(std::string* out) {
    uint64_t n = 0;
    ZV_RETURN_IF_ERROR(ReadCount(&n));
    out->assign(msg_, pos_, n);
    pos_ += n;
    return Status::Ok();
  }

  // Reads a reference to a type from within a definition. Zero is refused, which lets the callers
  // use 0 to mean that no id was sent. Whether the type is known is not checked here; Value looks
  // it up when data of that type arrives, so a definition may refer to one that comes later.
  Status ReadTypeId(int* out) {
    int64_t id = 0;
    ZV_RETURN_IF_ERROR(ReadInt(&id));
    if (id <= 0 || id > std::numeric_limits<int32_t>::max()) {
      return Corrupt("bad type id " + std::to_string(id));
    }
    *out = static_cast<int>(id);
    return Status::Ok();
  }

  // Walks a struct encoding: calls `on_field` with each field number sent,
  // which must stay below `field_count`.
  template <typename F>
  Status ReadFields(size_t field_count, F on_field) {
    // Fields are sent as distances from the previous number, starting at -1, and a distance of 0
    // ends the struct. Distances 1, 2, 0 thus visit fields 0 and 2. Numbers strictly increase, so
    // on_field sees no field twice, and fields left out are simply not reported.
    int64_t field = -1;
    while (true) {
      uint64_t delta = 0;
      ZV_RETURN_IF_ERROR(ReadUint(&delta));
      if (delta == 0) return Status::Ok();
      // Testing delta alone first keeps the cast and the sum from overflowing on a huge distance.
      if (delta > field_count || field + static_cast<int64_t>(delta) >=
                                     static_cast<int64_t>(field_count)) {
        return Corrupt("field number out of range");
      }
      field += static_cast<int64_t>(delta);
      ZV_RETURN_IF_ERROR(on_field(static_cast<size_t>(field)));
    }
  }

  // --- type definitions -------------------------------------------------

  Status ReadCommon(WireType* wt) {
    return ReadFields(2, [&](size_t f) -> Status {
      if (f == 0) return ReadBytes(&wt->name);
      int64_t ignored = 0;
      return ReadInt(&ignored);
    });
  }

  // Reads one definition and adds it to the decoder's table under the negated id. The lower bound
  // ensures that the negation fits an int. Built-in ids and ids already present are refused, so an
  // entry never changes once stored.
  Status ReadWireType(int64_t negative_id) {
    if (negative_id < -std::numeric_limits<int32_t>::max()) {
      return Corrupt("bad type id");
    }
    int id = static_cast<int>(-negative_id);
    if (id < kGobFirstUserId) return Corrupt("cannot redefine builtin type id");
    if (dec_->types_.count(id)) return Corrupt("duplicate type received");
    if (dec_->types_.size() >= kMaxGobTypes) return Corrupt("too many types");
    WireType wt{};
    int kinds = 0;
    Status st = ReadFields(7, [&](size_t f) -> Status {
      ++kinds;
      switch (f) {
        case 0: wt.kind = GobKind::kArray; return ReadArrayType(&wt);
        case 1: wt.kind = GobKind::kSlice; return ReadSliceType(&wt);
        case 2: wt.kind = GobKind::kStruct; return ReadStructType(&wt);
        case 3: wt.kind = GobKind::kMap; return ReadMapType(&wt);
        // Fields 4 to 6 share one layout and are all treated as kGobEncoder, whose values Value
        // reads as a plain run of bytes.
        default:
          wt.kind = GobKind::kGobEncoder;
          return ReadFields(1, [&](size_t) { return ReadCommon(&wt); });
      }
    });
    ZV_RETURN_IF_ERROR(st);
    // The seven fields are alternatives. With none sent there would be no kind, and with two the
    // later would overwrite the first.
    if (kinds != 1) return Corrupt("type definition must define one kind");
    dec_->types_.emplace(id, std::move(wt));
    return Status::Ok();
  }

  // A missing element type shows as 0 and is refused; a length that was not sent keeps its initial
  // value.
  Status ReadArrayType(WireType* wt) {
    Status st = ReadFields(3, [&](size_t f) -> Status {
      if (f == 0) return ReadCommon(wt);
      if (f == 1) return ReadTypeId(&wt->elem);
      return ReadInt(&wt->length);
    });
    ZV_RETURN_IF_ERROR(st);
    if (wt->elem == 0 || wt->length < 0) return Corrupt("bad array type");
    return Status::Ok();
  }

  Status ReadSliceType(WireType* wt) {
    ZV_RETURN_IF_ERROR(ReadFields(2, [&](size_t f) -> Status {
      return f == 0 ? ReadCommon(wt) : ReadTypeId(&wt->elem);
    }));
    if (wt->elem == 0) return Corrupt("bad slice type");
    return Status::Ok();
  }

  Status ReadMapType(WireType* wt) {
    ZV_RETURN_IF_ERROR(ReadFields(3, [&](size_t f) -> Status {
      if (f == 0) return ReadCommon(wt);
      return ReadTypeId(f == 1 ? &wt->key : &wt->elem);
    }));
    if (wt->key == 0 || wt->elem == 0) return Corrupt("bad map type");
    return Status::Ok();
  }

  // A struct may come without a field list and then has no fields. ReadCount bounds the reserve
  // below, as each field takes at least its end marker of one byte.
  Status ReadStructType(WireType* wt) {
    return ReadFields(2, [&](size_t f) -> Status {
      if (f == 0) return ReadCommon(wt);
      uint64_t n = 0;
      ZV_RETURN_IF_ERROR(ReadCount(&n));
      wt->fields.reserve(n);
      for (uint64_t i = 0; i < n; ++i) {
        WireField field{"", 0};
        ZV_RETURN_IF_ERROR(ReadFields(2, [&](size_t g) -> Status {
          return g == 0 ? ReadBytes(&field.name) : ReadTypeId(&field.id);
        }));
        if (field.id == 0) return Corrupt("struct field without a type");
        wt->fields.push_back(std::move(field));
      }
      return Status::Ok();
    });
  }

  // The type sequence before an interface value's contents: definitions,
  // each preceded by a length when it shares a message with what came
  // before, then the concrete type id.
  Status ReadInterfaceTypeSequence(int* id) {
    while (true) {
      // Definitions may end exactly at a message boundary; the next item then starts in a new
      // message.
      if (Remaining() == 0) ZV_RETURN_IF_ERROR(NextMessage());
      int64_t v = 0;
      ZV_RETURN_IF_ERROR(ReadInt(&v));
      if (v >= 0) {
        if (v == 0 || v > std::numeric_limits<int32_t>::max()) {
          return Corrupt("bad type id");
        }
        *id = static_cast<int>(v);
        return Status::Ok();
      }
      ZV_RETURN_IF_ERROR(ReadWireType(v));
      // Bytes left here mean that the next item shares this message and has its own length in
      // front. If none are left, the loop fetches a new message, whose framing already supplied
      // that length.
      if (Remaining() > 0) {
        uint64_t ignored = 0;
        ZV_RETURN_IF_ERROR(ReadUint(&ignored));
      }
    }
  }

  // --- values ----------------------------------------------------------

  const WireType* Lookup(int id) {
    auto it = dec_->types_.find(id);
    return it == dec_->types_.end() ? nullptr : &it->second;
  }

  bool IsWireStruct(int id) {
    const WireType* wt = Lookup(id);
    return wt != nullptr && wt->kind == GobKind::kStruct;
  }

  // A value at top level or inside an interface: structs as they are,
  // anything else after a zero field delta.
  Result<GobValue> Body(const GobType* type, int id, int depth) {
    if (!IsWireStruct(id)) {
      uint64_t delta = 0;
      ZV_RETURN_IF_ERROR(ReadUint(&delta));
      if (delta != 0) return Corrupt("corrupted data: non-zero delta for singleton");
    }
    return Value(type, id, depth);
  }

  // Builds the error for a wire type that does not fit the local one. `type` must not be null, so
  // callers test it first. Built-in ids have no table entry and take their name from kNames.
  Status Mismatch(const GobType* type, int id) {
    const WireType* wt = Lookup(id);
    std::string remote = wt ? KindName(wt->kind) : "type id " + std::to_string(id);
    if (id > 0 && id <= kGobIdInterface) {
      static const char* const kNames[] = {"", "bool", "int", "uint", "float",
                                           "[]byte", "string", "complex",
                                           "interface"};
      remote = kNames[id];
    }
    return Corrupt("decoding into local type " + type->name() + " (" +
                   KindName(type->kind()) + "), received remote type " + remote);
  }

  // Decodes a value of wire type `id` onto `type`; a null `type` skips it.
  Result<GobValue> Value(const GobType* type, int id, int depth) {
    // Nesting is handled by recursion, so this limit also bounds stack use on deeply nested input.
    if (depth > kMaxGobDepth) return Corrupt("value nested too deeply");
    if (id <= kGobIdInterface) return Builtin(type, id, depth);
    const WireType* wt = Lookup(id);
    if (wt == nullptr) return Corrupt("unknown type id " + std::to_string(id));
    GobKind want = wt->kind;
    // Kinds must agree exactly: nothing is converted between, say, int and uint. Names of types
    // play no part in the match.
    if (type != nullptr && type->kind() != want) return Mismatch(type, id);
    switch (want) {
      case GobKind::kSlice:
      case GobKind::kArray:
        return List(type, *wt, depth);
      case GobKind::kMap:
        return MapValue(type, *wt, depth);
      case GobKind::kStruct:
        return StructValue(type, id, depth);
      default: {
        std::string bytes;
        ZV_RETURN_IF_ERROR(ReadBytes(&bytes));
        return GobValue::Bytes(std::move(bytes));
      }
    }
  }

  Result<GobValue> Builtin(const GobType* type, int id, int depth) {
    // Indexed by type id. The entries for 0 and for complex are fillers: id 0 is refused before
    // the lookup, and complex is refused whenever a local type is given.
    static const GobKind kKinds[] = {GobKind::kBool, GobKind::kBool,
                                     GobKind::kInt, GobKind::kUint,
                                     GobKind::kFloat, GobKind::kBytes,
                                     GobKind::kString, GobKind::kFloat,
                                     GobKind::kInterface};
    if (id <= 0) return Corrupt("bad type id");
    if (type != nullptr && (id == kGobIdComplex || type->kind() != kKinds[id])) {
      return Mismatch(type, id);
    }
    switch (id) {
      case kGobIdBool: {
        uint64_t u = 0;
        ZV_RETURN_IF_ERROR(ReadUint(&u));
        if (u > 1) return Corrupt("invalid bool");
        return GobValue::Bool(u == 1);
      }
      case kGobIdInt: {
        int64_t v = 0;
        ZV_RETURN_IF_ERROR(ReadInt(&v));
        if (type != nullptr && type->bits() < 64) {
          // With 8 bits the limit is 128, so -128 to 127 pass. Full 64-bit types skip the test, as
          // every decoded number fits them.
          int64_t lim = int64_t{1} << (type->bits() - 1);
          if (v < -lim || v >= lim) return Corrupt("value out of range");
        }
        return GobValue::Int(v);
      }
      case kGobIdUint: {
        uint64_t v = 0;
        ZV_RETURN_IF_ERROR(ReadUint(&v));
        // The test for fewer than 64 bits must come first, because shifting a 64-bit one by 64 is
        // undefined.
        if (type != nullptr && type->bits() < 64 &&
            v >= (uint64_t{1} << type->bits())) {
          return Corrupt("value out of range");
        }
        return GobValue::Uint(v);
      }
      case kGobIdFloat: {
        uint64_t u = 0;
        ZV_RETURN_IF_ERROR(ReadUint(&u));
        // The bytes of a double travel in reverse order, so that trailing zero bytes become
        // leading ones and need not be sent. 1.0 is 3FF0000000000000 in hex and arrives as the
        // integer F03F in three bytes; the swap restores it.
        u = __builtin_bswap64(u);
        double d;
        std::memcpy(&d, &u, sizeof d);
        return GobValue::Float(d);
      }
      case kGobIdComplex: {  // only ever skipped
        uint64_t re = 0, im = 0;
        ZV_RETURN_IF_ERROR(ReadUint(&re));
        ZV_RETURN_IF_ERROR(ReadUint(&im));
        return GobValue();
      }
      case kGobIdBytes:
      case kGobIdString: {
        std::string s;
        ZV_RETURN_IF_ERROR(ReadBytes(&s));
        return id == kGobIdBytes ? GobValue::Bytes(std::move(s))
                                 : GobValue::String(std::move(s));
      }
      default:
        return Interface(type, depth);
    }
  }

  // Reads the concrete type's name, any definitions, the type id and then the contents. The name
  // selects the local type to decode onto, while the id describes what was sent.
  Result<GobValue> Interface(const GobType* type, int depth) {
    std::string name;
    ZV_RETURN_IF_ERROR(ReadBytes(&name));
    if (name.empty()) return GobValue();  // nil interface
    const GobType* concrete = LookupInterfaceType(name);
    // An unregistered name matters only when the value is wanted; when skipping, the wire type
    // alone is enough to walk over the contents.
    if (concrete == nullptr && type != nullptr) {
      return Corrupt("name not registered for interface: " + QuoteText(name));
    }
    int id = 0;
    ZV_RETURN_IF_ERROR(ReadInterfaceTypeSequence(&id));
    // The byte count of the contents: type definitions nested inside them
    // break it up, so it cannot be relied on; the contents are read as
    // they come.
    uint64_t ignored = 0;
    ZV_RETURN_IF_ERROR(ReadUint(&ignored));
    Result<GobValue> value = Body(type ? concrete : nullptr, id, depth + 1);
    if (!value.ok() || type == nullptr) return value;
    return GobValue::Interface(std::move(name), concrete, std::move(*value));
  }

  // An array's length must match in three places: the local type, the wire type and the count sent
  // with the value. A slice may have any count.
  Result<GobValue> List(const GobType* type, const WireType& wt, int depth) {
    if (type != nullptr && wt.kind == GobKind::kArray &&
        static_cast<int64_t>(type->length()) != wt.length) {
      return Corrupt("array length mismatch");
    }
    uint64_t n = 0;
    ZV_RETURN_IF_ERROR(ReadUint(&n));
    if (wt.kind == GobKind::kArray && static_cast<int64_t>(n) != wt.length) {
      return Corrupt("array length does not match its type");
    }
    // Copied before the loop, since decoding elements that hold interfaces can add to the type
    // table.
    int elem_id = wt.elem;
    std::vector<GobValue> elems;
    // When skipping, elements are still decoded to move past them, but none are kept.
    if (type != nullptr) elems.reserve(Reservable(n));
    for (uint64_t i = 0; i < n; ++i) {
      Result<GobValue> e = Value(type ? type->elem() : nullptr, elem_id, depth + 1);
      if (!e.ok()) return e;
      if (type != nullptr) elems.push_back(std::move(*e));
    }
    if (type == nullptr) return GobValue();
    return GobValue::List(std::move(elems));
  }

  Result<GobValue> MapValue(const GobType* type, const WireType& wt, int depth) {
    uint64_t n = 0;
    ZV_RETURN_IF_ERROR(ReadUint(&n));
    int key_id = wt.key;
    int elem_id = wt.elem;
    std::vector<GobValue::Entry> entries;
    // An entry takes at least two bytes, one for the key and one for the element, hence half of n.
    // This is only a reservation; the vector still grows if more entries arrive in later messages.
    if (type != nullptr) entries.reserve(Reservable(n / 2));
    for (uint64_t i = 0; i < n; ++i) {
      Result<GobValue> k = Value(type ? type->key() : nullptr, key_id, depth + 1);
      if (!k.ok()) return k;
      Result<GobValue> e = Value(type ? type->elem() : nullptr, elem_id, depth + 1);
      if (!e.ok()) return e;
      // Pairs keep the order in which they were sent, and repeated keys are not looked for here.
      if (type != nullptr) entries.emplace_back(std::move(*k), std::move(*e));
    }
    if (type == nullptr) return GobValue();
    return GobValue::Map(std::move(entries));
  }

  // Matches fields by name, not by position. If the sender has A and B and the local type only B,
  // then A is decoded with a null type and dropped, and B is stored at local index 0. Local fields
  // that were not sent stay as GobValue::Struct made them. `id` must be a known struct type, as
  // Value has checked.
  Result<GobValue> StructValue(const GobType* type, int id, int depth) {
    // Copy the field list: decoding nested interfaces may define new types,
    // which must not move this one from under us (std::map keeps nodes
    // stable, but the copy keeps the walk independent of that).
    const std::vector<WireField> fields = Lookup(id)->fields;
    GobValue out = type ? GobValue::Struct(type->fields().size()) : GobValue();
    Status st = ReadFields(fields.size(), [&](size_t f) -> Status {
      const WireField& wf = fields[f];
      int local = type ? type->FieldIndex(wf.name) : -1;
      const GobType* ft = local >= 0 ? type->fields()[local].type : nullptr;
      Result<GobValue> v = Value(ft, wf.id, depth + 1);
      if (!v.ok()) return v.status();
      if (local >= 0) out.set_field(static_cast<size_t>(local), std::move(*v));
      return Status::Ok();
    });
    if (!st.ok()) return st;
    return out;
  }

  // Not owned. Holds what must outlast one call: the stream, its unread bytes and the known types.
  GobDecoder* dec_;
  // The current message without its length prefix; pos_ is the next byte to read in it.
  std::string msg_;
  size_t pos_ = 0;
};

// The first failure is kept and returned by every later call. After an error the Reader and its
// half-read message are gone, so the position in the stream no longer falls on a known boundary.
// An end of stream is kept in the same way.
Result<GobValue> GobDecoder::DecodeNext(const GobType* type) {
  if (!failed_.ok()) return failed_;
  Reader reader(this);
  Result<GobValue> value = reader.Top(type);
  if (!value.ok()) failed_ = value.status();
  return value;
}

Result<GobValue> GobDecoder::Decode(const GobType* type) {
  // Null means skip further down, so without this test a missing type would silently discard the
  // value.
  if (type == nullptr) return Status::Error("gob: no type to decode into");
  return DecodeNext(type);
}

// Consumes one value without a local type. Definitions met on the way are still stored, as later
// values may refer to them.
Status GobDecoder::Skip() {
  Result<GobValue> v = DecodeNext(nullptr);
  return v.ok() ? Status::Ok() : v.status();
}

}  // namespace zv::objrpc
