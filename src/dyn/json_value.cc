/*
 * Writes a DynValue as JSON against a given type and reads it back. Encoding first converts the
 * value to the type, then walks value and type together, appending to one string. Decoding is
 * driven by the type: a Decoder takes tokens from its lexer, picks a reading method by the
 * expected kind and recurses for nested values. In a position of dynamic type the concrete type
 * travels with the value, so the writer emits both and the reader starts a second Decoder once it
 * knows the type. Errors start without a path, and each enclosing container adds its own step as
 * they return.
 */
#include "dyn/json_value.h"

#include <iterator>
#include <utility>

#include "base/json_string.h"
#include "dyn/json_lexer.h"
#include "dyn/json_type.h"
#include "dyn/text.h"
#include "dyn/wire_error.h"

namespace zv {

namespace {

using wire::Here;
using wire::Prefixed;

// --- Encoding ---------------------------------------------------------------

Status Write(std::string* out, const DynValue& value, const DynType& type);

// Lists, sets and tuples share the JSON array form. What differs is where the element type comes
// from and how an element is named in an error path.
Status WriteSequence(std::string* out, const DynValue& value, const DynType& type) {
  out->push_back('[');
  const auto& elements = value.Elements();
  // Must come before the loop, which indexes the tuple's types by element position.
  if (type.IsTuple() && type.TupleElementTypes().size() != elements.size()) {
    return Here("cannot serialize " + value.type().FriendlyName() + " as " + type.FriendlyName());
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out->push_back(',');
    const DynType& element_type =
        type.IsTuple() ? type.TupleElementTypes()[i] : type.ElementType();
    Status s = Write(out, elements[i], element_type);
    if (!s.ok()) {
      // A set element is identified in the path by its value, since it has no index; lists and
      // tuples use the position.
      return Prefixed(s, type.IsSet()
                             ? PathStep::ValueIndex(std::make_shared<const DynValue>(elements[i]))
                             : PathStep::IntIndex(static_cast<int64_t>(i)));
    }
  }
  out->push_back(']');
  return Status::Ok();
}

// Maps and objects both become JSON objects. A map has one element type for all its entries, while
// an object's type is looked up by attribute name.
Status WriteEntries(std::string* out, const DynValue& value, const DynType& type) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, element] : value.Entries()) {
    if (!first) out->push_back(',');
    first = false;
    AppendJsonString(out, key);
    out->push_back(':');
    const bool object = type.IsObject();
    Status s = Write(out, element, object ? type.AttributeType(key) : type.ElementType());
    if (!s.ok()) return Prefixed(s, object ? PathStep::Attribute(key) : PathStep::StringIndex(key));
  }
  out->push_back('}');
  return Status::Ok();
}

// The order of the tests matters: the dynamic wrapper comes first so that even a null keeps its
// concrete type, and null and unknown are settled before the value's contents are read.
Status Write(std::string* out, const DynValue& value, const DynType& type) {
  // A string "a" in a dynamic position becomes {"value":"a","type":"string"}, and a null string
  // {"value":null,"type":"string"}. A value whose own type is dynamic has no concrete type to
  // record and goes on to the tests below.
  if (type.IsDynamic() && !value.type().IsDynamic()) {
    out->append("{\"value\":");
    // The inner call uses the value's own type, which is not dynamic here, so this value is
    // wrapped only once.
    ZV_RETURN_IF_ERROR(Write(out, value, value.type()));
    out->append(",\"type\":");
    out->append(TypeToJSON(value.type()));
    out->push_back('}');
    return Status::Ok();
  }
  if (value.IsNull()) {
    out->append("null");
    return Status::Ok();
  }
  if (!value.IsKnown()) return Here("value is not known");
  if (value.type().kind() != type.kind()) {
    return Here("cannot serialize " + value.type().FriendlyName() + " as " + type.FriendlyName());
  }
  switch (type.kind()) {
    case DynType::Kind::kString:
      AppendJsonString(out, value.AsString());
      return Status::Ok();
    case DynType::Kind::kNumber:
      // JSON has no literal for infinity, so this is an error and not a substitute value.
      if (value.AsNumber().IsInfinity()) return Here("cannot serialize infinity as JSON");
      out->append(value.AsNumber().ToString());
      return Status::Ok();
    case DynType::Kind::kBool:
      out->append(value.AsBool() ? "true" : "false");
      return Status::Ok();
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple:
      return WriteSequence(out, value, type);
    case DynType::Kind::kMap:
    case DynType::Kind::kObject:
      return WriteEntries(out, value, type);
    case DynType::Kind::kDynamic:
      break;
  }
  return Here("cannot serialize " + type.FriendlyName());
}

// --- Decoding ---------------------------------------------------------------

using Token = JsonLexer::Token;
using TokenKind = JsonLexer::TokenKind;

// Holds one lexer over one text and the current nesting depth. Each decoding method gets the
// value's first token already read and consumes the rest of that value, leaving the lexer just
// behind it.
class Decoder {
 public:
  // A non-zero depth lets a decoder for embedded text continue the count of the one that created
  // it.
  Decoder(std::string_view json, int depth) : lexer_(json), depth_(depth) {}

  Result<DynValue> DecodeDocument(const DynType& type) {
    auto first = lexer_.Next();
    if (!first.ok()) return Here(first.status().message());
    return Decode(*first, type);
  }

 private:
  // Decodes the value that starts with `first`.
  Result<DynValue> Decode(Token& first, const DynType& type);
  Result<DynValue> DecodePrimitive(Token& first, const DynType& type);
  Result<DynValue> DecodeSequence(const Token& first, const DynType& type);
  Result<DynValue> DecodeMap(const Token& first, const DynType& type);
  Result<DynValue> DecodeObject(const Token& first, const DynType& type);
  Result<DynValue> DecodeDynamic(const Token& first);
  // Reads the next token, which must be `kind` (else "missing expected %c").
  Status Expect(TokenKind kind, char delimiter);

  JsonLexer lexer_;
  // Number of list, set, tuple, map, object and dynamic values now open. Decode raises it before a
  // nested read and lowers it after, on failure as well.
  int depth_;
};

// A lexer failure and a token of the wrong kind give the same message; the lexer's own text is
// dropped.
Status Decoder::Expect(TokenKind kind, char delimiter) {
  auto token = lexer_.Next();
  if (!token.ok() || token->kind != kind) {
    return Here(std::string("missing expected ") + delimiter);
  }
  return Status::Ok();
}

Result<DynValue> Decoder::Decode(Token& first, const DynType& type) {
  // Null is accepted for every type and keeps the expected type. It is handled before the depth
  // check, so it never counts as a level.
  if (first.kind == TokenKind::kNull) return DynValue::Null(type);
  if (type.IsPrimitive()) return DecodePrimitive(first, type);
  // Primitives have returned above, so only values that can nest are limited. With depth_ equal to
  // kMaxJsonDepth another container is refused, while a primitive inside the current one is still
  // read.
  if (depth_ >= kMaxJsonDepth) return Here("exceeded max depth");
  ++depth_;
  // A placeholder to be assigned over: each branch of the switch sets the result, and a single
  // exit keeps the decrement below in step with the increment.
  Result<DynValue> result = Status::Error("");
  switch (type.kind()) {
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kTuple:
      result = DecodeSequence(first, type);
      break;
    case DynType::Kind::kMap:
      result = DecodeMap(first, type);
      break;
    case DynType::Kind::kObject:
      result = DecodeObject(first, type);
      break;
    // Only the dynamic type is left here, since primitives returned earlier and the other kinds
    // have their own cases.
    default:
      result = DecodeDynamic(first);
      break;
  }
  --depth_;
  return result;
}

// Lenient between primitives: a quoted number can fill a number, a string can be converted to a
// bool, and numbers and bools can fill a string. Arrays and objects are refused.
Result<DynValue> Decoder::DecodePrimitive(Token& first, const DynType& type) {
  switch (type.kind()) {
    case DynType::Kind::kBool:
      if (first.kind == TokenKind::kTrue || first.kind == TokenKind::kFalse) {
        return DynValue::Bool(first.kind == TokenKind::kTrue);
      }
      if (first.kind == TokenKind::kString) {
        // Uses the general string to bool conversion, so the texts accepted here are the ones
        // Convert accepts.
        auto converted = Convert(DynValue::String(first.text), DynType::Bool());
        if (!converted.ok()) return Here(converted.status().message());
        return converted;
      }
      return Here("bool is required");
    case DynType::Kind::kNumber: {
      if (first.kind != TokenKind::kNumber && first.kind != TokenKind::kString) {
        return Here("number is required");
      }
      // Bare 12 and quoted "12" go through the same parser. The parser's own message is replaced
      // by a fixed one.
      auto n = BigNumber::Parse(first.text);
      if (!n.ok()) return Here("a number is required");
      return DynValue::Number(*n);
    }
    default:  // string
      switch (first.kind) {
        // The text is moved out of the token, which is why the token is passed by non-const
        // reference. Nothing may read first.text after this.
        case TokenKind::kString: return DynValue::StringOwned(std::move(first.text));
        // The number's text becomes the string without passing through BigNumber, so digits are
        // not rewritten by a parse and print.
        case TokenKind::kNumber: return DynValue::StringRaw(first.text);
        case TokenKind::kTrue: return DynValue::StringRaw("true");
        case TokenKind::kFalse: return DynValue::StringRaw("false");
        default: return Here("string is required");
      }
  }
}

// Reads the elements of a list, set or tuple into one vector, then builds the value for the kind.
// Only tuples have a required length: too many elements are caught while reading, too few after
// the closing bracket.
Result<DynValue> Decoder::DecodeSequence(const Token& first, const DynType& type) {
  if (first.kind != TokenKind::kBeginArray) return Here("missing expected [");
  const char* read_error = type.IsList()  ? "failed to read list value: "
                           : type.IsSet() ? "failed to read set value: "
                                          : "failed to read tuple value: ";
  const auto& tuple_types = type.TupleElementTypes();
  std::vector<DynValue> elements;
  while (lexer_.More()) {
    const size_t i = elements.size();
    // Checked before the next element is read, and it also guards tuple_types[i] below. For a type
    // with two elements, the third arrives with i equal to 2 and is refused.
    if (type.IsTuple() && i >= tuple_types.size()) {
      return Here("too many tuple elements (need " + std::to_string(tuple_types.size()) + ")");
    }
    // Sets use the input position too when reading, because the element has no value yet to name
    // it by.
    PathStep step = PathStep::IntIndex(static_cast<int64_t>(i));
    auto token = lexer_.Next();
    // A lexer failure gets the container's wording and the index. An error from Decode below
    // already has its message and only needs the index.
    if (!token.ok()) return Prefixed(Here(read_error + token.status().message()), step);
    auto element = Decode(*token, type.IsTuple() ? tuple_types[i] : type.ElementType());
    if (!element.ok()) return Prefixed(element.status(), step);
    elements.push_back(std::move(element).value());
  }
  ZV_RETURN_IF_ERROR(Expect(TokenKind::kEndArray, ']'));
  if (type.IsTuple()) {
    if (elements.size() < tuple_types.size()) {
      return Here("not enough tuple elements (need " + std::to_string(tuple_types.size()) + ")");
    }
    return DynValue::Tuple(std::move(elements));
  }
  // With no elements there is nothing to take an element type from, so it is passed explicitly.
  if (elements.empty()) {
    return type.IsSet() ? DynValue::SetEmpty(type.ElementType())
                        : DynValue::ListEmpty(type.ElementType());
  }
  // The checked builders can refuse the elements. That concerns the collection as a whole, so the
  // error gets no index.
  auto built = type.IsSet() ? DynValue::SetChecked(std::move(elements))
                            : DynValue::ListChecked(std::move(elements));
  if (!built.ok()) return Here(built.status().message());
  return built;
}

Result<DynValue> Decoder::DecodeMap(const Token& first, const DynType& type) {
  if (first.kind != TokenKind::kBeginObject) return Here("missing expected {");
  std::map<std::string, DynValue> entries;
  while (lexer_.More()) {
    auto key = lexer_.Next();
    if (!key.ok()) return Here("failed to read map key: " + key.status().message());
    // Built before key->text is moved into the map below, as the error returns in between still
    // need the name.
    PathStep step = PathStep::StringIndex(key->text);
    auto token = lexer_.Next();
    if (!token.ok()) {
      return Prefixed(Here("failed to read map value: " + token.status().message()), step);
    }
    auto element = Decode(*token, type.ElementType());
    if (!element.ok()) return Prefixed(element.status(), step);
    // The end hint makes insertion cheap when keys arrive in ascending order; other orders still
    // work, by normal lookup. A repeated key keeps its last value.
    entries.insert_or_assign(entries.end(), std::move(key->text), std::move(element).value());
  }
  ZV_RETURN_IF_ERROR(Expect(TokenKind::kEndObject, '}'));
  // As with lists, an empty map needs its element type given explicitly.
  if (entries.empty()) return DynValue::MapEmpty(type.ElementType());
  auto built = DynValue::MapChecked(std::move(entries));
  if (!built.ok()) return Here(built.status().message());
  return built;
}

// Accepts attributes in any order. An unknown name is an error, while an omitted one becomes a
// null of its declared type.
Result<DynValue> Decoder::DecodeObject(const Token& first, const DynType& type) {
  if (first.kind != TokenKind::kBeginObject) return Here("missing expected {");
  const auto& attribute_types = type.AttributeTypes();
  std::map<std::string, DynValue> attributes;
  // Names usually arrive in the type's order: try the next one first.
  auto expected = attribute_types.begin();
  while (lexer_.More()) {
    auto key = lexer_.Next();
    if (!key.ok()) return Here("failed to read object key: " + key.status().message());
    // With attributes a, b, c and input a, c, b: a matches directly and b is expected next; c
    // misses and is found by lookup, which leaves the end expected; b is then looked up as well.
    // The guess affects speed only, not the result.
    auto it = expected != attribute_types.end() && expected->first == key->text
                  ? expected
                  : attribute_types.find(key->text);
    if (it == attribute_types.end()) return Here("unsupported attribute " + QuoteText(key->text));
    expected = std::next(it);
    PathStep step = PathStep::Attribute(key->text);
    auto token = lexer_.Next();
    if (!token.ok()) {
      return Prefixed(Here("failed to read object value: " + token.status().message()), step);
    }
    auto attribute = Decode(*token, it->second);
    if (!attribute.ok()) return Prefixed(attribute.status(), step);
    attributes.insert_or_assign(attributes.end(), std::move(key->text), std::move(attribute).value());
  }
  ZV_RETURN_IF_ERROR(Expect(TokenKind::kEndObject, '}'));
  // Each stored name was found in the type, so equal sizes mean that no attribute is missing and
  // the fill can be skipped.
  if (attributes.size() != attribute_types.size()) {
    for (const auto& [name, attr_type] : attribute_types) {
      if (attributes.count(name) == 0) attributes.emplace(name, DynValue::Null(attr_type));
    }
  }
  return DynValue::ObjectOf(type, std::move(attributes));
}

// {"type": <type form>, "value": <value>}, in either order: the value can
// only be decoded once the type is known, so both are read as raw text.
Result<DynValue> Decoder::DecodeDynamic(const Token& first) {
  if (first.kind != TokenKind::kBeginObject) return Here("missing expected {");
  // Both are views, so the text they refer to has to outlive the inner decoder below.
  std::string_view type_text, value_text;
  bool have_type = false, have_value = false;
  while (lexer_.More()) {
    auto key = lexer_.Next();
    if (!key.ok()) {
      return Here("failed to read dynamic type descriptor key: " + key.status().message());
    }
    // Checked before the raw value is read, so a third key is refused whatever it holds.
    if (key->text != "type" && key->text != "value") {
      return Here("invalid key " + QuoteText(key->text) + " in dynamically-typed value");
    }
    auto raw = lexer_.NextRaw();
    if (!raw.ok()) {
      return Here("failed to read dynamic type descriptor value: " + raw.status().message());
    }
    // If a key is repeated, the later text replaces the earlier one.
    if (key->text == "type") {
      type_text = *raw;
      have_type = true;
    } else {
      value_text = *raw;
      have_value = true;
    }
  }
  ZV_RETURN_IF_ERROR(Expect(TokenKind::kEndObject, '}'));
  // The flags, not empty views, tell whether a key was present. They are tested only after the
  // closing brace, since either key may come last.
  if (!have_type) return Here("missing type in dynamically-typed value");
  if (!have_value) return Here("missing value in dynamically-typed value");
  auto type = TypeFromJSON(type_text);
  if (!type.ok()) {
    return Here("failed to decode type for dynamic value: " + type.status().message());
  }
  // The inner decoder starts at the current depth, not at 0, so dynamic values nested in each
  // other still reach the limit. A dynamic value at the top has already raised depth_ to 1 when
  // its content is decoded.
  Decoder inner(value_text, depth_);
  return inner.DecodeDocument(*type);
}

}  // namespace

Result<std::string> EncodeJSON(const DynValue& value, const DynType& type) {
  // Convert returns a conforming value as it is.
  ZV_ASSIGN_OR_RETURN(DynValue conforming, Convert(value, type));
  std::string out;
  // On failure the partly written text is dropped with the local string; the caller gets only the
  // error.
  Status s = Write(&out, conforming, type);
  if (!s.ok()) return s;
  return out;
}

// Starts at depth 0 and returns once the first value is complete.
Result<DynValue> DecodeJSON(std::string_view json, const DynType& type) {
  Decoder decoder(json, 0);
  return decoder.DecodeDocument(type);
}

}  // namespace zv
