// Gob mappings of plain C++ record structs.
//
// A record lists its fields once, in wire order, each with its Go name, and
// names its Go type; the templates here derive its GobType and convert it
// to and from a GobValue. The table sits either in the struct itself:
//
//   struct WireBasicError {
//     std::string Message;
//     static constexpr const char* kGoPackage = "plugin";
//     static constexpr const char* kGoName = "BasicError";
//     static auto GobFields() { return std::make_tuple(ZV_GOB_FIELD(WireBasicError, Message)); }
//   };
//
// or, for a record of a lower layer that cannot know this header, in a
// specialisation of GobRecordTraits written where both are known:
//
//   template <>
//   struct GobRecordTraits<zorvane::InstanceInfo> {
//     static constexpr const char* kGoPackage = "zorvane";
//     static constexpr const char* kGoName = "InstanceInfo";
//     static auto Fields() {
//       return std::make_tuple(ZV_GOB_MEMBER(zorvane::InstanceInfo, id, "Id"), ...);
//     }
//   };
//
// The specialisation must be seen wherever the record is encoded or
// decoded: include the header that holds it, not only the record's own.
// Members left out of the table do not travel. A member whose type has no
// codec of its own, or that travels in another form than its type's usual
// one, names the codec to use (ZV_GOB_MEMBER_AS): a struct with static
// Type(), To(const M&) and From(const GobValue&, M*).
//
// Member types and how they travel: std::string (string), bool, int64_t
// (int), uint64_t / uint32_t / uint8_t (uint), std::vector<std::string>,
// std::map<std::string, std::string>, WireAny (interface value) and
// std::map<std::string, WireAny>, a record (a struct that is always sent),
// std::optional<record> and std::shared_ptr<record> (a pointer: absent when
// empty or null), and std::vector / std::map<std::string, ...> of records
// or of shared pointers to records (slices and maps of pointers to the
// record, or of the record itself when it declares kGoByValue = true; a
// null pointer cannot travel in them and is left out, an empty element
// reads as an empty record). Absent fields read as empty.
//
// Thread safety: the codecs hold no state; a record's GobType is built
// once, on first use from any thread, and is immutable after.
#ifndef ZV_OBJRPC_GOB_RECORD_H_
#define ZV_OBJRPC_GOB_RECORD_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/status.h"
#include "objrpc/gob_type.h"
#include "objrpc/gob_value.h"
#include "objrpc/wire_any.h"

namespace zv::objrpc {

template <typename T, typename = void>
struct GobCodec;

// One entry of a field table: the Go name, the member, and the codec it
// travels with.
template <typename R, typename M, typename C = GobCodec<M>>
struct GobMember {
  using MemberType = M;
  using Codec = C;
  const char* name;
  M R::*member;
};

#define ZV_GOB_MEMBER(Record, member, GoName) \
  ::zv::objrpc::GobMember<Record, decltype(Record::member)> { GoName, &Record::member }
#define ZV_GOB_MEMBER_AS(Record, member, GoName, Codec) \
  ::zv::objrpc::GobMember<Record, decltype(Record::member), Codec> { GoName, &Record::member }
// A member named as its Go field.
#define ZV_GOB_FIELD(Record, Field) ZV_GOB_MEMBER(Record, Field, #Field)

// The Go type and field table of a record. Not a record unless specialised
// (or the struct declares the table itself, below).
template <typename T, typename = void>
struct GobRecordTraits {};

template <typename T, typename = void>
struct DeclaresGoByValue : std::false_type {};
template <typename T>
struct DeclaresGoByValue<T, std::enable_if_t<T::kGoByValue>> : std::true_type {};

// A struct that carries its own table.
template <typename T>
struct GobRecordTraits<T, std::void_t<decltype(T::GobFields())>> {
  static constexpr const char* kGoPackage = T::kGoPackage;
  static constexpr const char* kGoName = T::kGoName;
  static constexpr bool kGoByValue = DeclaresGoByValue<T>::value;
  static auto Fields() { return T::GobFields(); }
};

template <typename T, typename = void>
struct IsGobRecord : std::false_type {};
template <typename T>
struct IsGobRecord<T, std::void_t<decltype(GobRecordTraits<T>::Fields())>> : std::true_type {};

namespace gob_internal {
// Serialises the first building of record types, which may be recursive.
std::recursive_mutex& RecordTypeMutex();
Status FieldError(const char* record, const char* field, const Status& st);
}  // namespace gob_internal

// The GobType of a record: a struct named kGoName.
template <typename R>
const GobType* RecordGobType() {
  static GobType* const type = GobType::NewStruct(GobRecordTraits<R>::kGoName);
  static std::atomic<bool> done{false};
  static bool started = false;
  if (done.load(std::memory_order_acquire)) return type;
  std::lock_guard<std::recursive_mutex> lock(gob_internal::RecordTypeMutex());
  if (!started) {
    // Set before the fields are built, so that a field type which leads
    // back here (a block nesting blocks) gets the pointer at once.
    started = true;
    std::vector<GobField> fields;
    std::apply(
        [&](auto... m) {
          (fields.push_back(GobField{m.name, decltype(m)::Codec::Type()}), ...);
        },
        GobRecordTraits<R>::Fields());
    type->SetFields(std::move(fields));
    done.store(true, std::memory_order_release);
  }
  return type;
}

template <typename T>
GobValue ToGob(const T& value) {
  return GobCodec<T>::To(value);
}

template <typename T>
Result<T> FromGob(const GobValue& value) {
  T out{};
  Status st = GobCodec<T>::From(value, &out);
  if (!st.ok()) return st;
  return out;
}

template <typename T>
const GobType* GobTypeOf() {
  return GobCodec<T>::Type();
}

// --- codecs -------------------------------------------------------------

namespace gob_internal {
template <typename T, GobValue::Kind kKind>
Status Expect(const GobValue& v) {
  if (v.IsNull() || v.kind() == kKind) return Status::Ok();
  return Status::Error("gob: value of unexpected kind");
}
}  // namespace gob_internal

template <>
struct GobCodec<std::string> {
  static const GobType* Type() { return GobType::String(); }
  static GobValue To(const std::string& v) { return GobValue::String(v); }
  static Status From(const GobValue& v, std::string* out) {
    ZV_RETURN_IF_ERROR((gob_internal::Expect<std::string, GobValue::Kind::kString>(v)));
    if (!v.IsNull()) *out = v.string_value();
    return Status::Ok();
  }
};

template <>
struct GobCodec<bool> {
  static const GobType* Type() { return GobType::Bool(); }
  static GobValue To(bool v) { return GobValue::Bool(v); }
  static Status From(const GobValue& v, bool* out) {
    ZV_RETURN_IF_ERROR((gob_internal::Expect<bool, GobValue::Kind::kBool>(v)));
    if (!v.IsNull()) *out = v.bool_value();
    return Status::Ok();
  }
};

template <>
struct GobCodec<int64_t> {
  static const GobType* Type() { return GobType::Int(); }
  static GobValue To(int64_t v) { return GobValue::Int(v); }
  static Status From(const GobValue& v, int64_t* out) {
    ZV_RETURN_IF_ERROR((gob_internal::Expect<int64_t, GobValue::Kind::kInt>(v)));
    if (!v.IsNull()) *out = v.int_value();
    return Status::Ok();
  }
};

template <typename U>
struct GobCodec<U, std::enable_if_t<std::is_same_v<U, uint64_t> ||
                                    std::is_same_v<U, uint32_t> ||
                                    std::is_same_v<U, uint8_t>>> {
  static const GobType* Type() {
    return GobType::UintOfBits(static_cast<int>(sizeof(U) * 8));
  }
  static GobValue To(U v) { return GobValue::Uint(v); }
  static Status From(const GobValue& v, U* out) {
    ZV_RETURN_IF_ERROR((gob_internal::Expect<U, GobValue::Kind::kUint>(v)));
    if (!v.IsNull()) *out = static_cast<U>(v.uint_value());
    return Status::Ok();
  }
};

template <>
struct GobCodec<std::vector<std::string>> {
  static const GobType* Type() {
    static const GobType* t = LookupInterfaceType("[]string");
    return t;
  }
  static GobValue To(const std::vector<std::string>& v);
  static Status From(const GobValue& v, std::vector<std::string>* out);
};

// Maps from text to text (a registered interface shape) or to versions.
template <typename P>
struct GobCodec<std::map<std::string, P>,
                std::enable_if_t<std::is_same_v<P, std::string> ||
                                 std::is_same_v<P, uint64_t>>> {
  static const GobType* Type() {
    static const GobType* t =
        std::is_same_v<P, std::string>
            ? LookupInterfaceType("map[string]string")
            : GobType::Map("map[string]uint64", GobType::String(), GobType::Uint());
    return t;
  }
  static GobValue To(const std::map<std::string, P>& v) {
    std::vector<GobValue::Entry> entries;
    entries.reserve(v.size());
    for (const auto& [k, e] : v) {
      entries.emplace_back(GobValue::String(k), GobCodec<P>::To(e));
    }
    return GobValue::Map(std::move(entries));
  }
  static Status From(const GobValue& v, std::map<std::string, P>* out) {
    out->clear();
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kMap) return Status::Error("gob: not a map");
    for (const auto& [k, e] : v.entries()) {
      if (k.kind() != GobValue::Kind::kString || e.IsNull()) {
        return Status::Error("gob: bad map entry");
      }
      ZV_RETURN_IF_ERROR(GobCodec<P>::From(e, &(*out)[k.string_value()]));
    }
    return Status::Ok();
  }
};

template <>
struct GobCodec<WireAny> {
  static const GobType* Type() { return GobType::Interface(); }
  static GobValue To(const WireAny& v);
  static Status From(const GobValue& v, WireAny* out);
};

template <>
struct GobCodec<std::map<std::string, WireAny>> {
  static const GobType* Type() {
    static const GobType* t = LookupInterfaceType("map[string]interface {}");
    return t;
  }
  static GobValue To(const std::map<std::string, WireAny>& v);
  static Status From(const GobValue& v, std::map<std::string, WireAny>* out);
};

template <typename R>
struct GobCodec<R, std::enable_if_t<IsGobRecord<R>::value>> {
  using Traits = GobRecordTraits<R>;
  static const GobType* Type() { return RecordGobType<R>(); }
  static GobValue To(const R& r) {
    GobValue out = GobValue::Struct(std::tuple_size_v<decltype(Traits::Fields())>);
    size_t i = 0;
    std::apply([&](auto... m) { (out.set_field(i++, decltype(m)::Codec::To(r.*(m.member))), ...); },
               Traits::Fields());
    return out;
  }
  static Status From(const GobValue& v, R* out) {
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kStruct) {
      return Status::Error(std::string("gob: ") + Traits::kGoName + " is not a struct");
    }
    Status st;
    size_t i = 0;
    std::apply(
        [&](auto... m) {
          ((st.ok() ? (st = gob_internal::FieldError(
                           Traits::kGoName, m.name,
                           decltype(m)::Codec::From(v.field(i), &(out->*(m.member)))))
                    : st,
            ++i),
           ...);
        },
        Traits::Fields());
    return st;
  }
};

// How a pointer to a record is held: std::optional (empty when absent) or
// std::shared_ptr (null when absent; a decoded record is a fresh one).
template <typename P>
struct RecordPointer {};

template <typename R>
struct RecordPointer<std::optional<R>> {
  using Record = R;
  static bool Absent(const std::optional<R>& p) { return !p; }
  static R* Fresh(std::optional<R>* p) { return &p->emplace(); }
};

template <typename R>
struct RecordPointer<std::shared_ptr<R>> {
  using Record = std::remove_const_t<R>;
  static bool Absent(const std::shared_ptr<R>& p) { return p == nullptr; }
  static Record* Fresh(std::shared_ptr<R>* p) {
    auto fresh = std::make_shared<Record>();
    *p = fresh;
    return fresh.get();
  }
};

template <typename P, typename = void>
struct IsRecordPointer : std::false_type {};
template <typename P>
struct IsRecordPointer<P, std::enable_if_t<IsGobRecord<typename RecordPointer<P>::Record>::value>>
    : std::true_type {};

template <typename P>
struct GobCodec<P, std::enable_if_t<IsRecordPointer<P>::value>> {
  using Record = typename RecordPointer<P>::Record;
  static const GobType* Type() { return RecordGobType<Record>(); }
  static GobValue To(const P& p) {
    return RecordPointer<P>::Absent(p) ? GobValue() : GobCodec<Record>::To(*p);
  }
  static Status From(const GobValue& v, P* out) {
    if (v.IsNull()) {
      *out = P();
      return Status::Ok();
    }
    return GobCodec<Record>::From(v, RecordPointer<P>::Fresh(out));
  }
};

// The elements of slices and maps of records: the record itself or a
// pointer to it. Go cannot send a nil pointer inside a slice or map, so a
// null one is left out, and an empty element reads as an empty record.
template <typename E, typename = void>
struct RecordElement {
  using Record = E;
  static bool Absent(const E&) { return false; }
  static const E& Get(const E& e) { return e; }
  static Status From(const GobValue& v, E* out) { return GobCodec<E>::From(v, out); }
};

template <typename E>
struct RecordElement<E, std::enable_if_t<IsRecordPointer<E>::value>> {
  using Record = typename RecordPointer<E>::Record;
  static bool Absent(const E& e) { return RecordPointer<E>::Absent(e); }
  static const Record& Get(const E& e) { return *e; }
  static Status From(const GobValue& v, E* out) {
    return GobCodec<Record>::From(v, RecordPointer<E>::Fresh(out));
  }
};

template <typename E>
constexpr bool kIsRecordElement = IsGobRecord<E>::value || IsRecordPointer<E>::value;

// Go holds records in slices and maps through pointers ([]*T), unless the
// record says kGoByValue.
template <typename R, typename = void>
struct GoByValue : std::false_type {};
template <typename R>
struct GoByValue<R, std::enable_if_t<GobRecordTraits<R>::kGoByValue>> : std::true_type {};

template <typename R>
std::string GoPointerName(const char* prefix) {
  using Traits = GobRecordTraits<R>;
  return std::string(prefix) + (GoByValue<R>::value ? "" : "*") + Traits::kGoPackage + "." +
         Traits::kGoName;
}

template <typename E>
struct GobCodec<std::vector<E>, std::enable_if_t<kIsRecordElement<E>>> {
  using Element = RecordElement<E>;
  using R = typename Element::Record;
  static const GobType* Type() {
    // The record type is built before the static below, so that building
    // it never waits on this initialisation from another thread.
    const GobType* elem = RecordGobType<R>();
    static const GobType* t =
        GobType::Slice(GoPointerName<R>("[]"), elem, GoByValue<R>::value);
    return t;
  }
  static GobValue To(const std::vector<E>& v) {
    std::vector<GobValue> elems;
    elems.reserve(v.size());
    for (const E& e : v) {
      if (!Element::Absent(e)) elems.push_back(GobCodec<R>::To(Element::Get(e)));
    }
    return GobValue::List(std::move(elems));
  }
  static Status From(const GobValue& v, std::vector<E>* out) {
    out->clear();
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kList) return Status::Error("gob: not a slice");
    for (const GobValue& e : v.elems()) {
      out->emplace_back();
      ZV_RETURN_IF_ERROR(Element::From(e, &out->back()));
    }
    return Status::Ok();
  }
};

template <typename E>
struct GobCodec<std::map<std::string, E>, std::enable_if_t<kIsRecordElement<E>>> {
  using Element = RecordElement<E>;
  using R = typename Element::Record;
  static const GobType* Type() {
    const GobType* elem = RecordGobType<R>();
    static const GobType* t = GobType::Map(GoPointerName<R>("map[string]"),
                                           GobType::String(), elem,
                                           GoByValue<R>::value);
    return t;
  }
  static GobValue To(const std::map<std::string, E>& v) {
    std::vector<GobValue::Entry> entries;
    entries.reserve(v.size());
    for (const auto& [k, e] : v) {
      if (!Element::Absent(e))
        entries.emplace_back(GobValue::String(k), GobCodec<R>::To(Element::Get(e)));
    }
    return GobValue::Map(std::move(entries));
  }
  static Status From(const GobValue& v, std::map<std::string, E>* out) {
    out->clear();
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kMap) return Status::Error("gob: not a map");
    for (const auto& [k, e] : v.entries()) {
      if (k.kind() != GobValue::Kind::kString) return Status::Error("gob: bad map key");
      E element{};
      ZV_RETURN_IF_ERROR(Element::From(e, &element));
      (*out)[k.string_value()] = std::move(element);
    }
    return Status::Ok();
  }
};

// A member of another integer or enum type that travels as a Go int.
template <typename T>
struct GobIntAs {
  static const GobType* Type() { return GobType::Int(); }
  static GobValue To(T v) { return GobValue::Int(static_cast<int64_t>(v)); }
  static Status From(const GobValue& v, T* out) {
    int64_t wide = 0;
    ZV_RETURN_IF_ERROR(GobCodec<int64_t>::From(v, &wide));
    *out = static_cast<T>(wide);
    return Status::Ok();
  }
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_GOB_RECORD_H_
