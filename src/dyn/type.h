// DynType: the type of a dynamic value.
//
// Kinds: the primitives string, number and bool; the collections list, set
// and map of one element type (map keys are texts); the structural object
// (named attributes, each with its own type) and tuple (a fixed sequence of
// element types); and the dynamic type, which stands for "any type" when a
// type is wanted. Types compare structurally. A DynType is immutable and
// cheap to copy (its structure is shared).
#ifndef ZV_DYN_TYPE_H_
#define ZV_DYN_TYPE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv {

class DynType {
 public:
  enum class Kind { kString, kNumber, kBool, kList, kSet, kMap, kObject, kTuple, kDynamic };

  // The default type is the dynamic type.
  DynType();

  static DynType String();
  static DynType Number();
  static DynType Bool();
  static DynType Dynamic();
  static DynType List(DynType element);
  static DynType Set(DynType element);
  static DynType Map(DynType element);
  // Attributes iterate in ascending byte order of their names.
  static DynType Object(std::map<std::string, DynType> attributes);
  static DynType EmptyObject() { return Object({}); }
  static DynType Tuple(std::vector<DynType> elements);
  static DynType EmptyTuple() { return Tuple({}); }

  Kind kind() const;
  bool IsPrimitive() const;   // string, number or bool
  bool IsCollection() const;  // list, set or map
  bool IsList() const { return kind() == Kind::kList; }
  bool IsSet() const { return kind() == Kind::kSet; }
  bool IsMap() const { return kind() == Kind::kMap; }
  bool IsObject() const { return kind() == Kind::kObject; }
  bool IsTuple() const { return kind() == Kind::kTuple; }
  bool IsDynamic() const { return kind() == Kind::kDynamic; }

  // Collections only: the element type.
  const DynType& ElementType() const;
  // Objects only: attribute types by name.
  const std::map<std::string, DynType>& AttributeTypes() const;
  bool HasAttribute(const std::string& name) const;
  // Objects only; `name` must exist.
  const DynType& AttributeType(const std::string& name) const;
  // Tuples only: the element types in order.
  const std::vector<DynType>& TupleElementTypes() const;

  // Structural equality.
  bool operator==(const DynType& other) const;
  bool operator!=(const DynType& other) const { return !(*this == other); }

  // A short name for messages: "string", "number", "bool", "list of string",
  // "set of number", "map of bool", "object", "tuple", "dynamic".
  std::string FriendlyName() const;

  // Whether a value of this type may stand where `wanted` is asked for
  // without conversion: identical structure, where the dynamic type inside
  // `wanted` accepts any type.
  bool ConformsTo(const DynType& wanted) const;

  // A readable rendering for tests and debug output, e.g.
  // "object({name=string,tags=list(string)})". Not a wire form.
  std::string DebugString() const;

 private:
  struct Rep;
  explicit DynType(std::shared_ptr<const Rep> rep);
  static DynType MakeCollection(Kind kind, DynType element);
  friend int CompareTypes(const DynType& a, const DynType& b);
  std::shared_ptr<const Rep> rep_;  // never null
};

// A total structural order over types (-1, 0 or 1), for sorting values of
// mixed types; 0 exactly when the types are equal.
int CompareTypes(const DynType& a, const DynType& b);

}  // namespace zv

#endif  // ZV_DYN_TYPE_H_
