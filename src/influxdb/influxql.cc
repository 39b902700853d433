#include "influxdb/influxql.h"

#include <algorithm>
#include <iterator>
#include <cctype>

#include "dyn/text.h"

namespace zv::influxdb {

std::string QuoteStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The length of the duration unit at the start of `rest`, 0 when none.
// Two-letter units are tried first, so "ms" is milliseconds, not minutes
// followed by a stray "s".
size_t UnitLength(std::string_view rest) {
  for (std::string_view unit : {"ns", "ms", "\xC2\xB5", "u", "s", "m", "h", "d", "w"}) {
    if (rest.substr(0, unit.size()) == unit) return unit.size();
  }
  return 0;
}

}  // namespace

bool IsDurationLiteral(std::string_view text, bool allow_inf) {
  if (allow_inf && EqualsIgnoringCase(text, "INF")) return true;
  if (text.empty()) return false;
  size_t i = 0;
  while (i < text.size()) {
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      ++digits;
    }
    size_t unit = UnitLength(text.substr(i));
    if (digits == 0 || unit == 0) return false;
    i += unit;
  }
  return true;
}

namespace {

// Words after which the server's parser expects a new operand, so that a
// "/" there opens a regular expression rather than dividing.
bool IsKeyword(std::string_view word) {
  static constexpr std::string_view kKeywords[] = {
      "ALL", "ALTER", "ANALYZE", "AND", "ANY", "AS", "ASC", "BEGIN", "BY",
      "CARDINALITY", "CONTINUOUS", "CREATE", "DATABASE", "DATABASES", "DEFAULT",
      "DELETE", "DESC", "DESTINATIONS", "DIAGNOSTICS", "DISTINCT", "DROP",
      "DURATION", "END", "EVERY", "EXACT", "EXPLAIN", "FIELD", "FOR", "FROM",
      "GRANT", "GRANTS", "GROUP", "GROUPS", "IN", "INF", "INSERT", "INTO", "KEY",
      "KEYS", "KILL", "LIMIT", "MEASUREMENT", "MEASUREMENTS", "NAME", "NOT",
      "OFFSET", "ON", "OR", "ORDER", "PASSWORD", "POLICIES", "POLICY",
      "PRIVILEGES", "QUERIES", "QUERY", "READ", "REPLICATION", "RESAMPLE",
      "RETENTION", "REVOKE", "SELECT", "SERIES", "SET", "SHARD", "SHARDS",
      "SLIMIT", "SOFFSET", "STATS", "SUBSCRIPTION", "SUBSCRIPTIONS", "TAG", "TO",
      "USER", "USERS", "VALUES", "WHERE", "WITH", "WRITE"};
  auto matches = [&](std::string_view k) { return EqualsIgnoringCase(word, k); };
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), matches);
}

bool IsWordByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

// The index just past the delimited token that starts at `start` (a quote
// or the "/" of a regular expression) and ends at the next unescaped
// `close`; npos when it does not end before the end of the line (the
// server's scanner refuses a line feed inside these tokens).
size_t SkipDelimited(std::string_view s, size_t start, char close) {
  for (size_t j = start + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == close) {
      return j + 1;
    } else if (s[j] == '\n') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// A small scanner of our own: no InfluxQL library exists for C++, and the
// check must agree with the server's scanner on where strings, identifiers,
// regular expressions and comments begin and end. Whether a "/" divides or
// opens a regular expression depends on the parser's position; as in the
// grammar, it divides only right after an operand (a name, a number, a
// literal or a closing parenthesis).
std::string FragmentProblem(std::string_view s) {
  bool after_operand = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (c == '\'' || c == '"' || (c == '/' && !after_operand)) {
      size_t end = SkipDelimited(s, i, c);
      if (end == std::string_view::npos) {
        return c == '/' ? "a regular expression does not end"
                        : "a quoted string or identifier does not end";
      }
      i = end;
      after_operand = true;
    } else if (c == '-' && next == '-') {
      size_t end = s.find('\n', i);
      if (end == std::string_view::npos) return "a comment runs to the end of the text";
      i = end + 1;
    } else if (c == '/' && next == '*') {
      size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return "a comment does not end";
      i = end + 2;
    } else if (c == ';') {
      return "holds a statement separator \";\" outside quoted strings, identifiers, "
             "regular expressions and comments";
    } else if (IsWordByte(c)) {
      size_t end = i;
      while (end < s.size() && IsWordByte(s[end])) ++end;
      after_operand = !IsKeyword(s.substr(i, end - i));
      i = end;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) after_operand = c == ')';
      ++i;
    }
  }
  return "";
}

namespace {

schema::WarningsAndErrors OneError(const std::string& key, const std::string& text) {
  schema::WarningsAndErrors out;
  out.errors.push_back(Status::Error(QuoteText(key) + ": " + text));
  return out;
}

}  // namespace

schema::SchemaValidateFunc ValidateDuration(bool allow_inf, bool allow_empty) {
  return [allow_inf, allow_empty](const schema::FieldValue& value,
                                  const std::string& key) -> schema::WarningsAndErrors {
    if (!value.IsString()) return OneError(key, "must be a string");
    const std::string& text = value.AsString();
    if ((allow_empty && text.empty()) || IsDurationLiteral(text, allow_inf)) return {};
    return OneError(key, QuoteText(text) +
                             " is not an InfluxQL duration (integers with units ns, u, "
                             "\xC2\xB5, ms, s, m, h, d or w, such as 1h or 1d12h" +
                             (allow_inf ? std::string(") or INF") : std::string(")")));
  };
}

schema::SchemaValidateFunc ValidateSingleStatementFragment() {
  return [](const schema::FieldValue& value,
            const std::string& key) -> schema::WarningsAndErrors {
    if (!value.IsString()) return OneError(key, "must be a string");
    std::string problem = FragmentProblem(value.AsString());
    if (problem.empty()) return {};
    return OneError(key, problem);
  };
}

}  // namespace zv::influxdb
