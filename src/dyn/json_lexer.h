// JsonLexer: a JSON token stream for the JSON wire forms.
//
// The JSON type form and the JSON value form are defined over tokens: what
// the next token is, whether more elements follow, where a syntax error
// lies. Whole-document parsers (nlohmann-json included) do not expose that,
// so this small lexer is written here. It validates structure as it goes
// (commas and colons are consumed implicitly, keys are string tokens), keeps
// each number's exact text, and holds its nesting in a bounded explicit
// stack: it never recurses, and input nested deeper than kMaxJsonDepth fails.
//
// Error messages describe the syntax error ("invalid character 'x' after
// array element", "unexpected end of JSON input").
#ifndef ZV_DYN_JSON_LEXER_H_
#define ZV_DYN_JSON_LEXER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace zv {

// The deepest nesting any decoder of this folder accepts.
inline constexpr int kMaxJsonDepth = 512;

class JsonLexer {
 public:
  enum class TokenKind {
    kBeginArray,
    kEndArray,
    kBeginObject,
    kEndObject,
    kString,  // text: the unescaped content (a key or a value)
    kNumber,  // text: the number exactly as written
    kTrue,
    kFalse,
    kNull,
  };
  struct Token {
    TokenKind kind = TokenKind::kNull;
    std::string text;
  };

  explicit JsonLexer(std::string_view input) : input_(input) {}

  // The next token, or the syntax error that stands in its place.
  Result<Token> Next();

  // Whether another element follows in the current array or object: the
  // next non-space character exists and is neither ']' nor '}'.
  bool More();

  // Reads one complete value (a scalar, or a container with everything in
  // it) and returns its text.
  Result<std::string_view> NextRaw();

 private:
  enum class Phase {
    kArrayFirst,   // after '['
    kArrayNext,    // after an element
    kObjectFirst,  // after '{'
    kObjectColon,  // after a key
    kObjectNext,   // after a member's value
  };

  void SkipSpace();
  Result<Token> ReadValue();
  Result<Token> ReadKey();
  Result<Token> ReadString();
  Result<Token> ReadNumber();
  Result<Token> ReadLiteral(std::string_view word, TokenKind kind);
  Result<Token> Push(Phase phase, TokenKind kind);
  Status Unexpected(std::string_view context) const;

  std::string_view input_;
  size_t pos_ = 0;
  size_t token_start_ = 0;
  std::vector<Phase> stack_;
};

}  // namespace zv

#endif  // ZV_DYN_JSON_LEXER_H_
