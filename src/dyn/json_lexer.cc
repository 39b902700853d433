/*
 * Turns JSON text into tokens with a cursor, pos_, and a stack holding one phase per open
 * container. Next looks at the top phase to decide which separator, key, value or closing
 * delimiter may come, then hands over to a reader that leaves pos_ just past the token. With an
 * empty stack it reads a top-level value, and further calls read further ones. NextRaw runs Next
 * repeatedly to find where a value ends. Nothing is rolled back on an error.
 */
#include "dyn/json_lexer.h"

#include <cstdio>

#include "dyn/text.h"

namespace zv {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A character as syntax errors show it: 'x', or its escape.
std::string Describe(char c) {
  // Through a signed char, a byte such as 0xff would reach the format as a negative int and print
  // as ffffffff; unsigned, it prints as '\xff'.
  unsigned char u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
  return buf;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr int kReplacement = 0xFFFD;

}  // namespace

void JsonLexer::SkipSpace() {
  while (pos_ < input_.size() && IsSpace(input_[pos_])) ++pos_;
}

// Describes the character at pos_, so callers must leave pos_ on the offending one. At the end of
// input the context is dropped.
Status JsonLexer::Unexpected(std::string_view context) const {
  if (pos_ >= input_.size()) return Status::Error("unexpected end of JSON input");
  return Status::Error("invalid character " + Describe(input_[pos_]) + " " + std::string(context));
}

// A comma counts as more: in [1,] this is true after the 1, and the Next that follows reports the
// ']'. At the end of input it is false, and Next then reports the truncation.
bool JsonLexer::More() {
  SkipSpace();
  return pos_ < input_.size() && input_[pos_] != ']' && input_[pos_] != '}';
}

Result<JsonLexer::Token> JsonLexer::Next() {
  SkipSpace();
  token_start_ = pos_;
  if (stack_.empty()) return ReadValue();
  const bool at_end = pos_ >= input_.size();
  const char c = at_end ? '\0' : input_[pos_];
  switch (stack_.back()) {
    case Phase::kArrayFirst:
      if (!at_end && c == ']') break;
      // The phase moves on before the value is read, because a nested container pushes its own
      // phase and back() would then be the child's.
      stack_.back() = Phase::kArrayNext;
      return ReadValue();
    case Phase::kArrayNext:
      if (!at_end && c == ']') break;
      if (at_end || c != ',') return Unexpected("after array element");
      ++pos_;
      SkipSpace();
      // The start moves past the separator, so that the text NextRaw returns begins at the value
      // and not at the comma.
      token_start_ = pos_;
      // A ']' here is no longer a closing delimiter but a bad value, which is how [1,] is
      // rejected. The object case does the same through ReadKey, which accepts nothing but a
      // quote.
      return ReadValue();
    case Phase::kObjectFirst:
      if (!at_end && c == '}') break;
      return ReadKey();
    case Phase::kObjectColon:
      if (at_end || c != ':') return Unexpected("after object key");
      ++pos_;
      SkipSpace();
      token_start_ = pos_;
      stack_.back() = Phase::kObjectNext;
      return ReadValue();
    case Phase::kObjectNext:
      if (!at_end && c == '}') break;
      if (at_end || c != ',') return Unexpected("after object key:value pair");
      ++pos_;
      SkipSpace();
      token_start_ = pos_;
      return ReadKey();
  }
  // A closing delimiter that matches the open container.
  const bool array = stack_.back() == Phase::kArrayFirst || stack_.back() == Phase::kArrayNext;
  // The parent's phase was advanced before this container opened, so popping is enough to resume
  // it.
  stack_.pop_back();
  ++pos_;
  return Token{array ? TokenKind::kEndArray : TokenKind::kEndObject, {}};
}

Result<JsonLexer::Token> JsonLexer::ReadKey() {
  if (pos_ >= input_.size() || input_[pos_] != '"') {
    return Unexpected("looking for beginning of object key string");
  }
  stack_.back() = Phase::kObjectColon;
  return ReadString();
}

Result<JsonLexer::Token> JsonLexer::Push(Phase phase, TokenKind kind) {
  // Checked before pushing: with 512 containers open, the next opening delimiter fails.
  if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
    return Status::Error("exceeded max depth");
  }
  ++pos_;
  stack_.push_back(phase);
  return Token{kind, {}};
}

Result<JsonLexer::Token> JsonLexer::ReadValue() {
  if (pos_ >= input_.size()) return Status::Error("unexpected end of JSON input");
  const char c = input_[pos_];
  switch (c) {
    case '[': return Push(Phase::kArrayFirst, TokenKind::kBeginArray);
    case '{': return Push(Phase::kObjectFirst, TokenKind::kBeginObject);
    case '"': return ReadString();
    case 't': return ReadLiteral("true", TokenKind::kTrue);
    case 'f': return ReadLiteral("false", TokenKind::kFalse);
    case 'n': return ReadLiteral("null", TokenKind::kNull);
    default:
      if (c == '-' || IsDigit(c)) return ReadNumber();
      return Unexpected("looking for beginning of value");
  }
}

Result<JsonLexer::Token> JsonLexer::ReadLiteral(std::string_view word, TokenKind kind) {
  // pos_ moves along with i so that an error names the exact character: "trux" gives 'x' with 'e'
  // expected.
  for (size_t i = 0; i < word.size(); ++i, ++pos_) {
    if (pos_ >= input_.size()) return Status::Error("unexpected end of JSON input");
    if (input_[pos_] != word[i]) {
      return Unexpected("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
    }
  }
  return Token{kind, {}};
}

Result<JsonLexer::Token> JsonLexer::ReadNumber() {
  const size_t start = pos_;
  auto digits = [&] {
    size_t from = pos_;
    while (pos_ < input_.size() && IsDigit(input_[pos_])) ++pos_;
    return pos_ > from;
  };
  if (input_[pos_] == '-') ++pos_;
  // A leading zero stands alone. In [01] the number token is "0", and the next call to Next fails
  // on the '1' as an invalid character after an array element.
  if (pos_ < input_.size() && input_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    return Unexpected("in numeric literal");
  }
  if (pos_ < input_.size() && input_[pos_] == '.') {
    ++pos_;
    if (!digits()) return Unexpected("after decimal point in numeric literal");
  }
  if (pos_ < input_.size() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
    if (!digits()) return Unexpected("in exponent of numeric literal");
  }
  return Token{TokenKind::kNumber, std::string(input_.substr(start, pos_ - start))};
}

Result<JsonLexer::Token> JsonLexer::ReadString() {
  ++pos_;  // the opening quote
  Token token{TokenKind::kString, {}};
  std::string& out = token.text;
  while (true) {
    // Copy the run of plain characters at once.
    size_t run = pos_;
    while (run < input_.size()) {
      unsigned char u = static_cast<unsigned char>(input_[run]);
      // Bytes from 0x80 up end the run too, since they must pass through DecodeUtf8 before being
      // copied.
      if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80) break;
      ++run;
    }
    out.append(input_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= input_.size()) return Status::Error("unexpected end of JSON input");
    const unsigned char u = static_cast<unsigned char>(input_[pos_]);
    if (u == '"') {
      ++pos_;
      return token;
    }
    // Control characters, a raw newline included, are accepted only in escaped form.
    if (u < 0x20) return Unexpected("in string literal");
    if (u >= 0x80) {
      size_t from = pos_;
      // The loop continues without moving pos_ itself, so it relies on DecodeUtf8 to step over
      // malformed bytes as well as good ones.
      int cp = DecodeUtf8(input_, &pos_);
      if (cp < 0) {
        AppendUtf8(&out, kReplacement);
      } else {
        out.append(input_.substr(from, pos_ - from));
      }
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ >= input_.size()) return Status::Error("unexpected end of JSON input");
    const char e = input_[pos_];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read_hex4 = [&](int* value) -> Status {
          *value = 0;
          for (int i = 0; i < 4; ++i) {
            // Stepping first means pos_ enters on the 'u' and finishes on the last hex digit; the
            // increment after the switch then leaves the escape.
            ++pos_;
            if (pos_ >= input_.size()) return Status::Error("unexpected end of JSON input");
            int h = HexValue(input_[pos_]);
            if (h < 0) return Unexpected("in \\u hexadecimal character escape");
            *value = *value * 16 + h;
          }
          return Status::Ok();
        };
        int cp = 0;
        ZV_RETURN_IF_ERROR(read_hex4(&cp));
        if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 2 < input_.size() &&
            input_[pos_ + 1] == '\\' && input_[pos_ + 2] == 'u') {
          // A surrogate pair, when a low half follows.
          size_t saved = pos_;
          // Lands on the second 'u', where read_hex4 expects to start.
          pos_ += 2;
          int low = 0;
          ZV_RETURN_IF_ERROR(read_hex4(&low));
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            pos_ = saved;  // read the second escape on its own
            cp = kReplacement;
          }
        } else if (cp >= 0xD800 && cp < 0xE000) {
          // A half with no partner is not a character and has no valid UTF-8 form.
          cp = kReplacement;
        }
        AppendUtf8(&out, cp);
        break;
      }
      default:
        return Unexpected("in string escape code");
    }
    ++pos_;
  }
}

Result<std::string_view> JsonLexer::NextRaw() {
  ZV_ASSIGN_OR_RETURN(Token first, Next());
  // Saved now because each Next in the loop below overwrites token_start_.
  const size_t start = token_start_;
  if (first.kind == TokenKind::kEndArray || first.kind == TokenKind::kEndObject) {
    return Status::Error("invalid character " + Describe(input_[start]) +
                         " looking for beginning of value");
  }
  if (first.kind == TokenKind::kBeginArray || first.kind == TokenKind::kBeginObject) {
    // The container's own phase is already pushed, so one less is the depth before it opened. For
    // [[1],2] at top level that is 0, and the inner ']' only brings the stack back to 1. Counting
    // phases rather than brackets keeps a ']' inside a string from ending the value.
    const size_t depth = stack_.size() - 1;
    while (stack_.size() > depth) {
      ZV_ASSIGN_OR_RETURN(Token t, Next());
      (void)t;
    }
  }
  // A view into the input, with escapes and inner spacing untouched; it is valid only as long as
  // the buffer given to the constructor.
  return input_.substr(start, pos_ - start);
}

}  // namespace zv
