// DynValue: a value of the dynamic value model.
//
// A value is a DynType plus content, or a typed null, or a typed unknown (a
// value not known until apply). A value of the dynamic type is always null
// or unknown. A value is wholly known when neither it nor anything nested in
// it is unknown. Values are immutable and cheap to copy: content is shared.
//
// Iteration order: lists and tuples by position; maps by ascending byte
// order of the key; object attributes by ascending byte order of the name;
// sets in an order of the model's own that is stable for a given set and
// carries no meaning. A set never holds two equal elements.
//
// Strings made with DynValue::String are normalised to Unicode NFC; map keys
// and attribute names are kept exactly as given.
#ifndef ZV_DYN_VALUE_H_
#define ZV_DYN_VALUE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "dyn/number.h"
#include "base/value_path.h"
#include "dyn/type.h"

namespace zv {

class DynValue {
 public:
  // The null value of the dynamic type.
  DynValue();

  // --- Construction -------------------------------------------------------
  static DynValue String(std::string_view s);  // NFC-normalised
  // The same, taking ownership (no copy when `s` is already ASCII).
  static DynValue StringOwned(std::string s);
  // Without normalisation, for text already known to be NFC.
  static DynValue StringRaw(std::string s);
  static DynValue Number(BigNumber n);
  static DynValue NumberInt(int64_t n);
  // `d` must not be NaN (a NaN gives a null number: it is no number).
  static DynValue NumberFloat(double d);
  static DynValue Bool(bool b);

  // Non-empty collections: every element must have the same type (callers
  // that cannot promise it use the *Checked forms, or Convert first).
  static DynValue List(std::vector<DynValue> elements);
  static DynValue Set(std::vector<DynValue> elements);  // duplicates merged
  static DynValue Map(std::map<std::string, DynValue> entries);
  static DynValue ListEmpty(DynType element);
  static DynValue SetEmpty(DynType element);
  static DynValue MapEmpty(DynType element);
  // Collections with a given element type; elements must already have it.
  static DynValue ListOf(DynType element, std::vector<DynValue> elements);
  static DynValue SetOf(DynType element, std::vector<DynValue> elements);
  static DynValue MapOf(DynType element, std::map<std::string, DynValue> entries);
  // The element type is the one the elements share; a null or unknown of
  // the dynamic type fits any type and takes the shared one. Fails with
  // "inconsistent list element types" (set, map) when they share none.
  // An empty input gives an empty collection of the dynamic type.
  static Result<DynValue> ListChecked(std::vector<DynValue> elements);
  static Result<DynValue> SetChecked(std::vector<DynValue> elements);
  static Result<DynValue> MapChecked(std::map<std::string, DynValue> entries);

  // The type is derived from the attributes' / elements' types.
  static DynValue Object(std::map<std::string, DynValue> attributes);
  // One shared instance: a list of many empty objects costs one reference
  // per element.
  static DynValue EmptyObject();
  // An object read against `type` (the attribute names must be the type's):
  // it shares `type` when every attribute has exactly its attribute type,
  // which spares building the type again; otherwise as Object.
  static DynValue ObjectOf(const DynType& type, std::map<std::string, DynValue> attributes);
  static DynValue Tuple(std::vector<DynValue> elements);

  static DynValue Null(DynType type);
  static DynValue Unknown(DynType type);

  // --- Inspection ---------------------------------------------------------
  const DynType& type() const;
  bool IsNull() const;
  bool IsKnown() const;         // not unknown (a null is known)
  bool IsWhollyKnown() const;   // known, and so is everything inside

  // Known, non-null primitives only (others give "", zero and false).
  const std::string& AsString() const;
  const BigNumber& AsNumber() const;
  bool AsBool() const;

  // Known, non-null collections, objects and tuples: the number of
  // elements (attributes for objects); 0 for anything else.
  size_t Length() const;

  // Lists, tuples and sets: the elements in iteration order.
  const std::vector<DynValue>& Elements() const;
  // Maps and objects: entries in ascending byte order of the key.
  const std::map<std::string, DynValue>& Entries() const;

  // Objects: the attribute (of an unknown or null object: an unknown or
  // null value of the attribute's type). `name` must be an attribute.
  DynValue GetAttr(const std::string& name) const;
  bool HasAttr(const std::string& name) const;
  // Lists and tuples: element at `position`, which must be in range (out
  // of range gives a null of the dynamic type rather than undefined
  // behaviour).
  const DynValue& Index(size_t position) const;
  // Maps: the entry, or nullptr when absent.
  const DynValue* Lookup(const std::string& key) const;
  // Sets: whether an equal element is present.
  bool SetContains(const DynValue& element) const;

  // Exact equality: same type and same content; two unknowns of one type
  // are equal; two nulls of one type are equal; numbers compare by value.
  bool Equals(const DynValue& other) const;

  // A readable rendering for tests and debug output. Not a wire form.
  std::string DebugString() const;

 private:
  struct Rep;
  explicit DynValue(std::shared_ptr<const Rep> rep);
  template <typename Content>
  static DynValue MakeKnown(DynType type, Content content, bool wholly_known);
  static DynValue MakeNull(DynType type);
  std::shared_ptr<const Rep> rep_;  // never null
};

// A strict weak order over values of one type, used for the iteration order
// of sets (and available to anyone who needs a stable order).
bool DynValueLess(const DynValue& a, const DynValue& b);

// The bottom-up rewrite: visits every nested value before its container,
// passing its path and the value with its already rewritten contents; the
// callback returns the replacement or stops the walk with an error.
using DynRewriteFn =
    std::function<Result<DynValue>(const DynPath& path, const DynValue& value)>;
Result<DynValue> Transform(const DynValue& value, const DynRewriteFn& fn);

// A readable rendering of a path for tests, logs and debug output:
// .name for attributes, [3] for positions, ["key"] for map keys and
// [<element>] for set elements. Not a wire form.
std::string PathDebugString(const DynPath& path);

// Conversion to a wanted type (see the rules in dyn/convert.cc). Errors are
// path errors naming the failing element; messages include
// "a number is required", "a bool is required" and "<type> required".
Result<DynValue> Convert(const DynValue& value, const DynType& wanted);

}  // namespace zv

#endif  // ZV_DYN_VALUE_H_
