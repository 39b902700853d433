// Set: the value of a ValueType::kSet attribute, and the hash codes of its elements.
//
// Elements are keyed by a code derived from their hash: the decimal form of
// the hash function's result made non-negative, prefixed with "~" for an
// element that still holds unknown parts. The code also names the element
// in flat keys, so equal elements land on the same keys however
// configuration orders them. A Set belongs to one accessor or computation
// and has no lock; FlatValue refers to it through a shared_ptr (as the
// FlatSet it implements).
#ifndef ZV_HELPER_SCHEMA_SET_H_
#define ZV_HELPER_SCHEMA_SET_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/flat_value.h"
#include "helper/schema/schema.h"

namespace zv::schema {

// FlatValue's operator== compares set references by their elements.
class Set final : public FlatSet {
 public:
  // A set without hash function (the zero value of ValueType::kSet): it can take
  // part in the algebra and comparisons, but adding to it, removing from it
  // or asking what it contains is a fatal internal error.
  Set() = default;
  explicit Set(SchemaSetFunc f) : f_(std::move(f)) {}

  // A new set hashing with `f` holding `elements` (added in order).
  static std::shared_ptr<Set> New(SchemaSetFunc f,
                                  const std::vector<FlatValue>& elements = {});

  const SchemaSetFunc& F() const { return f_; }

  // Adds `element` and returns its code. With `computed` the code gets the
  // "~" prefix; with `distinct_computed` too (protocol 5) such a code is
  // then made unique by appending 1, 2, ... to it. An element whose code is
  // taken is dropped: the first element with a code stays.
  std::string Add(const FlatValue& element, bool computed = false,
                  bool distinct_computed = false);
  // The same, taking the element over instead of copying it.
  std::string Add(FlatValue&& element, bool computed = false, bool distinct_computed = false);
  // Add for an element whose code `code` is already known (Code(element),
  // or the marked code Add made). Codes given in ascending order go in at
  // the end without a search.
  void AddWithCode(std::string code, FlatValue&& element);
  // Deletes the element's (unmarked) code.
  void Remove(const FlatValue& element);
  // Whether the element's (unmarked) code is present.
  bool Contains(const FlatValue& element) const;
  int Len() const { return static_cast<int>(m_.size()); }

  // The elements in ascending byte order of their codes ("10" before "9").
  std::vector<FlatValue> List() const;
  // The codes, ascending.
  std::vector<std::string> ListCode() const;
  // Code -> element, ascending by code.
  const std::map<std::string, FlatValue>& Elements() const override { return m_; }

  // The unmarked code of `element`: the hash made non-negative, in decimal.
  std::string Code(const FlatValue& element) const;

  // New sets with this set's hash function. Elements are matched by code.
  // Union takes this set's elements, then the other's (the other's element
  // wins a shared code).
  std::shared_ptr<Set> Difference(const Set& other) const;
  std::shared_ptr<Set> Intersection(const Set& other) const;
  std::shared_ptr<Set> Union(const Set& other) const;

  // False unless `other` is a set with the same codes and deeply equal
  // elements (FlatSet::Equal compares two sets so).
  using FlatSet::Equal;
  bool Equal(const FlatValue& other) const;
  // Same codes, elements not compared.
  bool HashEqual(const FlatValue& other) const;

  // A copy whose element values (and sets inside them) are copied too.
  std::shared_ptr<Set> DeepCopy() const;
  std::shared_ptr<FlatSet> DeepCopySet() const override { return DeepCopy(); }

 private:
  SchemaSetFunc f_;
  std::map<std::string, FlatValue> m_;  // code -> element
};

// The Set that the set value `v` refers to, null for a null reference;
// requires v.IsSet(). Every set value of this layer refers to a Set.
inline Set* SetOf(const FlatValue& v) { return static_cast<Set*>(v.AsSet().get()); }
inline std::shared_ptr<Set> SharedSetOf(const FlatValue& v) {
  return std::static_pointer_cast<Set>(v.AsSet());
}

// The default hash of elements declared by `element` (an element Schema):
// the string hash of SerializeValueForHash.
SchemaSetFunc HashSchema(std::shared_ptr<const Schema> element);
// The default hash of object elements of `resource`: the string hash of
// SerializeResourceForHash.
SchemaSetFunc HashResource(std::shared_ptr<const Resource> resource);

// Appends the canonical text of `value` declared by `schema` to `out`: an
// absent value is ";" alone; otherwise the value's text followed by ";"
// (lists "(...)", maps "[k:v;...]" by ascending key, sets "{...}" in List
// order, object members "<...>;").
void SerializeValueForHash(std::string& out, const FlatValue& value,
                           const Schema& schema);
// Appends "name:<text>" for every Required or Optional attribute of
// `resource` in ascending name order, reading `value` as a map; an absent
// value appends nothing.
void SerializeResourceForHash(std::string& out, const FlatValue& value,
                              const Resource& resource);

}  // namespace zv::schema

#endif  // ZV_HELPER_SCHEMA_SET_H_
