/*
 * Turns typed values into the flat string entries of `result_`, following the schema. WriteField
 * admits an address only if it does not lead into a collection, then WriteValue picks a write by
 * kind, and the collection writes call WriteValue again for each child. Lists, maps and sets
 * remove their old entries first and store their count last, so a count is written only after the
 * elements have succeeded. A set given as a list is first written and read back through a
 * temporary writer and reader to obtain its element codes.
 */
#include "helper/schema/field_writer.h"

#include "base/fatal.h"
#include "helper/schema/map_field_reader.h"
#include "helper/schema/primitive.h"
#include "helper/schema/set.h"

namespace zv::schema {

namespace {

// The "%#v" form of an address.
std::string DebugAddress(const FieldAddress& address) {
  // Parts are put between quotes without escaping: the address of "l.0" prints as []string{"l",
  // "0"}.
  std::string out = "[]string{";
  for (size_t i = 0; i < address.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + address[i] + "\"";
  }
  return out + "}";
}

Status InvalidAddress(const FieldAddress& address) {
  return Status::Error("Invalid address to set: " + DebugAddress(address));
}

Status ConversionError(const std::string& key, const FlatValue& value, const char* wanted) {
  return Status::Error(key + ": cannot convert " + DebugString(value) + " to " + wanted);
}

}  // namespace

Status MapFieldWriter::WriteField(const FieldAddress& address, const FlatValue& value) {
  SchemaList schemas = AddrToSchema(address, *schema_);
  if (schemas.empty()) return InvalidAddress(address);
  // Collections are written whole: a write inside one would leave its
  // count and its other elements inconsistent.
  for (size_t i = 0; i + 1 < schemas.size(); ++i) {
    // The last schema is left out of the loop, since a collection itself may be the target. For
    // "l.0" the schemas are the list and its element, so the list is found and the write refused;
    // "l.#" is refused the same way. With nested collections the outermost one is named.
    const char* what = nullptr;
    switch (schemas[i]->Type) {
      case ValueType::kList: what = "list"; break;
      case ValueType::kMap: what = "map"; break;
      case ValueType::kSet: what = "set"; break;
      default: break;
    }
    if (what != nullptr) {
      return Status::Error(FlatKey(address) + ": can only set full " + what);
    }
  }
  return WriteValue(address, value);
}

FlatMap& MapFieldWriter::Map() { return result_; }

// Bypasses the schema, the formatting and the counts: the caller has to keep related entries such
// as "l.#" in step.
void MapFieldWriter::UnsafeWriteField(const std::string& flat_key, const std::string& value) {
  result_[flat_key] = value;
}

// Differs from WriteField in accepting addresses inside collections, which the writes below need
// for their elements. The address is resolved again at each level, so a field name unknown to the
// schema fails here as an invalid address.
Status MapFieldWriter::WriteValue(const FieldAddress& address, const FlatValue& value) {
  SchemaList schemas = AddrToSchema(address, *schema_);
  if (schemas.empty()) return InvalidAddress(address);
  const Schema& last = *schemas.back();
  switch (KindOf(last.Type)) {
    case FieldKind::kPrimitive:
      return WritePrimitive(address, value, last);
    case FieldKind::kList:
      return WriteList(address, value, last);
    case FieldKind::kMap:
      return WriteMap(address, value, last);
    case FieldKind::kSet:
      return WriteSet(address, value, last);
    case FieldKind::kObject:
      return WriteObject(address, value, last);
    case FieldKind::kOther:
      break;
  }
  Fatal("Unknown type: " + ToString(last.Type));
}

void MapFieldWriter::ClearTree(const std::string& prefix) {
  // Relies on the map's key order, which puts all keys with one prefix side by side. Callers end
  // the prefix with a dot: "l." removes "l.#" and "l.0" but leaves "l" and "l2.0".
  auto it = result_.lower_bound(prefix);
  while (it != result_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    it = result_.erase(it);
  }
}

Status MapFieldWriter::WritePrimitive(const FieldAddress& address, const FlatValue& value,
                                    const Schema& schema) {
  const std::string key = FlatKey(address);
  if (value.IsAbsent()) {
    // An absent value is stored as an empty string, not removed. The blanking after a failed list
    // or object write depends on this.
    result_[key] = "";
    return Status::Ok();
  }
  auto text = FormatPrimitive(key, value, schema.Type);
  if (!text.ok()) return text.status();
  result_[key] = std::move(text).value();
  return Status::Ok();
}

Status MapFieldWriter::WriteList(const FieldAddress& address, const FlatValue& value,
                               const Schema& schema) {
  (void)schema;
  const std::string key = FlatKey(address);
  // Checked before anything is cleared, so a value of the wrong kind leaves the stored list
  // untouched. An absent value passes and is written as an empty list, with "l.#" as "0".
  if (!value.IsAbsent() && !value.IsList()) return ConversionError(key, value, "a list");
  static const FlatValue::List kEmpty;
  const FlatValue::List& items = value.IsList() ? value.AsList() : kEmpty;

  ClearTree(key + ".");
  for (size_t i = 0; i < items.size(); ++i) {
    Status s = WriteValue(Child(address, std::to_string(i)), items[i]);
    if (!s.ok()) {
      // Leave no half-written list behind: every index is blanked and the
      // count stays unwritten.
      for (size_t j = 0; j < items.size(); ++j) {
        (void)WriteValue(Child(address, std::to_string(j)), FlatValue());
      }
      return s;
    }
  }
  // For ["a", "b"] the entries are now l.0, l.1 and this count, "2".
  result_[key + ".#"] = std::to_string(items.size());
  return Status::Ok();
}

Status MapFieldWriter::WriteMap(const FieldAddress& address, const FlatValue& value,
                              const Schema& schema) {
  (void)schema;
  const std::string key = FlatKey(address);
  if (value.IsAbsent()) {
    result_[key] = "";  // the marker of a map set to nothing
    return Status::Ok();
  }
  if (!value.IsMap()) return Status::Error(key + ": must be a map");
  ClearTree(key + ".");
  // Removes the marker left by an earlier write of nothing, which the prefix with its dot does not
  // reach. An empty map is then told from nothing by its count "0".
  result_.erase(key);
  for (const auto& [k, v] : value.AsMap()) {
    // The key stays one address part even if it contains dots, so it resolves to the element
    // schema.
    ZV_RETURN_IF_ERROR(WriteValue(Child(address, k), v));
  }
  result_[key + ".%"] = std::to_string(value.AsMap().size());
  return Status::Ok();
}

Status MapFieldWriter::WriteObject(const FieldAddress& address, const FlatValue& value,
                                 const Schema& schema) {
  (void)schema;
  if (!value.IsAbsent() && !value.IsMap()) {
    return ConversionError(FlatKey(address), value, "an object");
  }
  // An object has no count or marker of its own, so an absent one leaves no entry.
  if (value.IsAbsent()) return Status::Ok();
  const auto& fields = value.AsMap();
  for (const auto& [k, v] : fields) {
    Status s = WriteValue(Child(address, k), v);
    if (!s.ok()) {
      // Blanks the fields already written along with the rest. Results are ignored because the
      // field that failed may fail again, for example when its name is not in the schema; the
      // first error is the one returned.
      for (const auto& [name, unused] : fields) (void)WriteValue(Child(address, name), FlatValue());
      return s;
    }
  }
  return Status::Ok();
}

Status MapFieldWriter::WriteSet(const FieldAddress& address, const FlatValue& value,
                              const Schema& schema) {
  const std::string key = FlatKey(address);
  if (value.IsAbsent()) {
    result_[key + ".#"] = "0";
    return Status::Ok();
  }

  std::shared_ptr<Set> set;
  if (value.IsSet()) {
    set = SharedSetOf(value);
  } else if (value.IsList()) {
    // Elements pass through their flat forms before hashing, so a list
    // hashes exactly as the same values read back from state would.
    const std::string& name = address.back();
    // Works on a copy, because only the temporary schema may call this attribute a list.
    Schema as_list = schema;
    as_list.Type = ValueType::kList;
    SchemaMap temp_schema{{name, MakeSchema(std::move(as_list))}};
    MapFieldWriter temp(&temp_schema);
    ZV_RETURN_IF_ERROR(temp.WriteField({name}, value));
    MapFieldReader reader(&temp.Map(), &temp_schema);
    // Starts from the zero value of the set's own schema, not of the temporary list schema, so
    // that elements are added to a set.
    FlatValue built = schema.ZeroValue();
    for (size_t i = 0; i < value.AsList().size(); ++i) {
      auto elem = reader.ReadField({name, std::to_string(i)});
      if (!elem.ok()) return elem.status();
      if (!elem->Exists) Fatal("set item just set doesn't exist");
      SetOf(built)->Add(std::move(elem->Value));
    }
    set = SharedSetOf(built);
  } else {
    return ConversionError(key, value, "a set");
  }

  // Comes after the conversion, so a list with an element that cannot be converted leaves the
  // stored set as it was.
  ClearTree(key + ".");
  if (!set) {
    result_[key + ".#"] = "0";
    return Status::Ok();
  }
  for (const auto& [code, elem] : set->Elements()) {
    // The element's code serves as its address part, in the place where a list has an index.
    ZV_RETURN_IF_ERROR(WriteValue(Child(address, code), elem));
  }
  // Counts the set's elements, not the items of the list it may have been built from.
  result_[key + ".#"] = std::to_string(set->Len());
  return Status::Ok();
}

}  // namespace zv::schema
