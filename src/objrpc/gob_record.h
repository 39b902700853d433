// Gob mappings of plain C++ record structs.
//
// A record struct lists its fields once, in wire order, and names its Go
// type; the templates here derive its GobType and convert it to and from a
// GobValue:
//
//   struct WireBasicError {
//     std::string Message;
//     static constexpr const char* kGoPackage = "plugin";
//     static constexpr const char* kGoName = "BasicError";
//     static auto GobFields() { return std::make_tuple(ZV_GOB_FIELD(WireBasicError, Message)); }
//   };
//
// Member types and how they travel: std::string (string), bool, int64_t
// (int), uint64_t / uint32_t / uint8_t (uint), std::vector<std::string>,
// std::map<std::string, std::string>, WireAny (interface value) and
// std::map<std::string, WireAny>, a record (a struct that is always sent),
// std::optional<record> (a pointer: absent when empty), and
// std::vector<record> / std::map<std::string, record> (slices and maps of
// pointers to the record, or of the record itself when it declares
// `static constexpr bool kGoByValue = true`). Absent fields read as empty.
#ifndef ZV_OBJRPC_GOB_RECORD_H_
#define ZV_OBJRPC_GOB_RECORD_H_

#include <atomic>
#include <cstdint>
#include <map>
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

template <typename R, typename M>
struct GobMember {
  using MemberType = M;
  const char* name;
  M R::*member;
};

#define ZV_GOB_FIELD(Record, Field) \
  ::zv::objrpc::GobMember<Record, decltype(Record::Field)> { #Field, &Record::Field }

template <typename T, typename = void>
struct IsGobRecord : std::false_type {};
template <typename T>
struct IsGobRecord<T, std::void_t<decltype(T::GobFields())>> : std::true_type {};

template <typename T, typename = void>
struct GobCodec;

namespace gob_internal {
// Serialises the first building of record types, which may be recursive.
std::recursive_mutex& RecordTypeMutex();
Status FieldError(const char* record, const char* field, const Status& st);
}  // namespace gob_internal

// The GobType of a record: a struct named kGoName.
template <typename R>
const GobType* RecordGobType() {
  static GobType* const type = GobType::NewStruct(R::kGoName);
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
          (fields.push_back(GobField{
               m.name, GobCodec<typename decltype(m)::MemberType>::Type()}),
           ...);
        },
        R::GobFields());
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
  static const GobType* Type() { return RecordGobType<R>(); }
  static GobValue To(const R& r) {
    GobValue out = GobValue::Struct(std::tuple_size_v<decltype(R::GobFields())>);
    size_t i = 0;
    std::apply(
        [&](auto... m) {
          (out.set_field(i++, GobCodec<typename decltype(m)::MemberType>::To(
                                  r.*(m.member))),
           ...);
        },
        R::GobFields());
    return out;
  }
  static Status From(const GobValue& v, R* out) {
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kStruct) {
      return Status::Error(std::string("gob: ") + R::kGoName + " is not a struct");
    }
    Status st;
    size_t i = 0;
    std::apply(
        [&](auto... m) {
          ((st.ok() ? (st = gob_internal::FieldError(
                           R::kGoName, m.name,
                           GobCodec<typename decltype(m)::MemberType>::From(
                               v.field(i), &(out->*(m.member)))))
                    : st,
            ++i),
           ...);
        },
        R::GobFields());
    return st;
  }
};

// A pointer to a record: absent when empty.
template <typename R>
struct GobCodec<std::optional<R>, std::enable_if_t<IsGobRecord<R>::value>> {
  static const GobType* Type() { return RecordGobType<R>(); }
  static GobValue To(const std::optional<R>& r) {
    return r ? GobCodec<R>::To(*r) : GobValue();
  }
  static Status From(const GobValue& v, std::optional<R>* out) {
    if (v.IsNull()) {
      out->reset();
      return Status::Ok();
    }
    out->emplace();
    return GobCodec<R>::From(v, &**out);
  }
};

// Go holds records in slices and maps through pointers ([]*T), unless the
// record says kGoByValue.
template <typename R, typename = void>
struct GoByValue : std::false_type {};
template <typename R>
struct GoByValue<R, std::enable_if_t<R::kGoByValue>> : std::true_type {};

template <typename R>
std::string GoPointerName(const char* prefix) {
  return std::string(prefix) + (GoByValue<R>::value ? "" : "*") + R::kGoPackage +
         "." + R::kGoName;
}

template <typename R>
struct GobCodec<std::vector<R>, std::enable_if_t<IsGobRecord<R>::value>> {
  static const GobType* Type() {
    // The record type is built before the static below, so that building
    // it never waits on this initialisation from another thread.
    const GobType* elem = RecordGobType<R>();
    static const GobType* t =
        GobType::Slice(GoPointerName<R>("[]"), elem, GoByValue<R>::value);
    return t;
  }
  static GobValue To(const std::vector<R>& v) {
    std::vector<GobValue> elems;
    elems.reserve(v.size());
    for (const R& r : v) elems.push_back(GobCodec<R>::To(r));
    return GobValue::List(std::move(elems));
  }
  static Status From(const GobValue& v, std::vector<R>* out) {
    out->clear();
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kList) return Status::Error("gob: not a slice");
    for (const GobValue& e : v.elems()) {
      out->emplace_back();
      ZV_RETURN_IF_ERROR(GobCodec<R>::From(e, &out->back()));
    }
    return Status::Ok();
  }
};

template <typename R>
struct GobCodec<std::map<std::string, R>, std::enable_if_t<IsGobRecord<R>::value>> {
  static const GobType* Type() {
    const GobType* elem = RecordGobType<R>();
    static const GobType* t = GobType::Map(GoPointerName<R>("map[string]"),
                                           GobType::String(), elem,
                                           GoByValue<R>::value);
    return t;
  }
  static GobValue To(const std::map<std::string, R>& v) {
    std::vector<GobValue::Entry> entries;
    entries.reserve(v.size());
    for (const auto& [k, r] : v) {
      entries.emplace_back(GobValue::String(k), GobCodec<R>::To(r));
    }
    return GobValue::Map(std::move(entries));
  }
  static Status From(const GobValue& v, std::map<std::string, R>* out) {
    out->clear();
    if (v.IsNull()) return Status::Ok();
    if (v.kind() != GobValue::Kind::kMap) return Status::Error("gob: not a map");
    for (const auto& [k, e] : v.entries()) {
      if (k.kind() != GobValue::Kind::kString) return Status::Error("gob: bad map key");
      R r{};
      ZV_RETURN_IF_ERROR(GobCodec<R>::From(e, &r));
      (*out)[k.string_value()] = std::move(r);
    }
    return Status::Ok();
  }
};

}  // namespace zv::objrpc

#endif  // ZV_OBJRPC_GOB_RECORD_H_
