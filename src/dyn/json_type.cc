/*
 * Converts a DynType to its compact JSON text and back. Writing is one recursive walk that appends
 * to a single shared string and has no failure path. Reading is recursive descent over one
 * JsonLexer, whose position is the state the reader functions share: ReadType takes a token and
 * hands bracketed forms to ReadComplexType, which calls back into ReadType for inner types. A
 * depth count travels down with the calls and bounds the recursion, and the first error stops the
 * read and is returned unchanged.
 */
#include "dyn/json_type.h"

#include <utility>

#include "base/json_string.h"
#include "dyn/json_lexer.h"
#include "dyn/text.h"

namespace zv {

namespace {

// Recurses once per nesting level, so a list of sets of numbers comes out as
// ["list",["set","number"]]. An object without attributes gives ["object",{}] and an empty tuple
// ["tuple",[]].
void AppendType(std::string* out, const DynType& type) {
  switch (type.kind()) {
    case DynType::Kind::kString: out->append("\"string\""); return;
    case DynType::Kind::kNumber: out->append("\"number\""); return;
    case DynType::Kind::kBool: out->append("\"bool\""); return;
    case DynType::Kind::kDynamic: out->append("\"dynamic\""); return;
    case DynType::Kind::kList:
    case DynType::Kind::kSet:
    case DynType::Kind::kMap:
      out->append(type.IsList() ? "[\"list\"," : (type.IsSet() ? "[\"set\"," : "[\"map\","));
      AppendType(out, type.ElementType());
      out->push_back(']');
      return;
    case DynType::Kind::kObject: {
      out->append("[\"object\",{");
      bool first = true;
      // The names are written in the iteration order of AttributeTypes(); nothing is sorted here.
      for (const auto& [name, attr] : type.AttributeTypes()) {
        if (!first) out->push_back(',');
        first = false;
        AppendJsonString(out, name);
        out->push_back(':');
        AppendType(out, attr);
      }
      out->append("}]");
      return;
    }
    case DynType::Kind::kTuple: {
      out->append("[\"tuple\",[");
      const auto& elements = type.TupleElementTypes();
      for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out->push_back(',');
        AppendType(out, elements[i]);
      }
      out->append("]]");
      return;
    }
  }
}

using TokenKind = JsonLexer::TokenKind;

// Reads one type form from `lexer`. Only the outermost form checks what
// follows it: an inner form is always followed by its container's syntax.
Result<DynType> ReadType(JsonLexer& lexer, bool outermost, int depth);

// Called once the word "object" has been read. It consumes the braces and what is between them,
// and leaves the outer ']' to ReadComplexType.
Result<DynType> ReadObjectAttributes(JsonLexer& lexer, int depth) {
  ZV_ASSIGN_OR_RETURN(auto open, lexer.Next());
  if (open.kind != TokenKind::kBeginObject) {
    return Status::Error("invalid object type description");
  }
  std::map<std::string, DynType> attributes;
  while (lexer.More()) {
    ZV_ASSIGN_OR_RETURN(auto key, lexer.Next());
    ZV_ASSIGN_OR_RETURN(DynType attr, ReadType(lexer, false, depth + 1));
    // If a name comes twice, the later type replaces the earlier one.
    attributes.insert_or_assign(std::move(key.text), std::move(attr));
  }
  ZV_ASSIGN_OR_RETURN(auto close, lexer.Next());
  (void)close;  // the lexer only lets a matching '}' end the object here
  return DynType::Object(std::move(attributes));
}

Result<DynType> ReadTupleElements(JsonLexer& lexer, int depth) {
  ZV_ASSIGN_OR_RETURN(auto open, lexer.Next());
  if (open.kind != TokenKind::kBeginArray) {
    return Status::Error("invalid tuple type description");
  }
  std::vector<DynType> elements;
  while (lexer.More()) {
    ZV_ASSIGN_OR_RETURN(DynType element, ReadType(lexer, false, depth + 1));
    elements.push_back(std::move(element));
  }
  ZV_ASSIGN_OR_RETURN(auto close, lexer.Next());
  (void)close;
  return DynType::Tuple(std::move(elements));
}

Result<DynType> ReadComplexType(JsonLexer& lexer, bool outermost, int depth) {
  ZV_ASSIGN_OR_RETURN(auto kind, lexer.Next());
  if (kind.kind != TokenKind::kString) return Status::Error("invalid complex type kind name");
  // The error is the starting value, so a kind name that matches no branch below falls through to
  // the check and is reported.
  Result<DynType> type = Status::Error("invalid complex type kind name");
  const std::string& name = kind.text;
  if (name == "list" || name == "set" || name == "map") {
    ZV_ASSIGN_OR_RETURN(DynType element, ReadType(lexer, false, depth + 1));
    type = name == "list" ? DynType::List(std::move(element))
                          : (name == "set" ? DynType::Set(std::move(element))
                                           : DynType::Map(std::move(element)));
  } else if (name == "object") {
    type = ReadObjectAttributes(lexer, depth);
  } else if (name == "tuple") {
    type = ReadTupleElements(lexer, depth);
  }
  // A failed inner read is returned before another token is taken, so its own message survives.
  if (!type.ok()) return type;
  ZV_ASSIGN_OR_RETURN(auto close, lexer.Next());
  // In ["list","string","bool"] the token after the element type is a string, not ']', so it is
  // rejected here. Text after the last ']' matters only for the outermost form.
  if (close.kind != TokenKind::kEndArray || (outermost && lexer.More())) {
    return Status::Error("unexpected extra data in type description");
  }
  return type;
}

Result<DynType> ReadType(JsonLexer& lexer, bool outermost, int depth) {
  // The outermost form has depth 0 and each enclosing list, set, map, object or tuple adds one: in
  // ["list",["set","bool"]] the word "bool" is read at depth 2. The test comes before any token is
  // read, so deep input ends in an error and not in stack exhaustion.
  if (depth > kMaxJsonDepth) return Status::Error("exceeded max depth");
  ZV_ASSIGN_OR_RETURN(auto token, lexer.Next());
  switch (token.kind) {
    case TokenKind::kString: {
      DynType type;
      if (token.text == "string") {
        type = DynType::String();
      } else if (token.text == "number") {
        type = DynType::Number();
      } else if (token.text == "bool") {
        type = DynType::Bool();
      } else if (token.text == "dynamic") {
        type = DynType::Dynamic();
      } else {
        return Status::Error("invalid primitive type name " + QuoteText(token.text));
      }
      if (outermost && lexer.More()) {
        return Status::Error("extraneous data after type description");
      }
      return type;
    }
    case TokenKind::kBeginArray:
      return ReadComplexType(lexer, outermost, depth);
    case TokenKind::kBeginObject:
      return Status::Error("invalid complex type description");
    default:
      return Status::Error("invalid type description");
  }
}

}  // namespace

std::string TypeToJSON(const DynType& type) {
  std::string out;
  AppendType(&out, type);
  return out;
}

Result<DynType> TypeFromJSON(std::string_view json) {
  JsonLexer lexer(json);
  return ReadType(lexer, true, 0);
}

}  // namespace zv
