/*
 * Writes passwords as InfluxQL string literals and checks names, passwords, durations, fragments
 * and replication factors before they go into a statement. The text checks for names, passwords
 * and fragments scan with FirstRefused, which decodes UTF-8 and stops at the first code point a
 * predicate rejects; durations have a small parser of their own. A failed check ends in Refused,
 * which puts the quoted key in front of the broken rule. The Validate functions wrap these same
 * checks as schema callbacks, so validation and direct callers get the same verdict. There is no
 * shared state.
 */
#include "influxdb/influxql.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "base/quote.h"
#include "base/utf8.h"
#include "influxdb/statements.h"

namespace zv::influxdb {

// For example, the four characters it's become 'it\'s', quotes included. The reserve covers only
// text without escapes; each escape adds one byte more.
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

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Without the cast, a byte above 0x7F could be a negative char, for which toupper is
           // undefined.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// The length of the duration unit at the start of `rest`, 0 when none.
// Two-letter units are tried first, so "ms" is milliseconds, not minutes
// followed by a stray "s".
size_t UnitLength(std::string_view rest) {
  // The micro sign takes two bytes in UTF-8, so its length is returned as 2. An empty or short
  // rest is fine: substr cuts at the end and the comparison fails.
  for (std::string_view unit : {"ns", "ms", "\xC2\xB5", "u", "s", "m", "h", "d", "w"}) {
    if (rest.substr(0, unit.size()) == unit) return unit.size();
  }
  return 0;
}

Status Refused(const std::string& key, const std::string& rule) {
  return Status::Error(QuoteText(key) + ": " + rule);
}

// U+0080 to U+009F do not count as control characters here.
bool IsControl(int c) { return c < 0x20 || c == 0x7f; }

// The first code point of `text` that `refused` refuses, -1 for a byte
// that is not UTF-8, kAllPass when every character passes.
constexpr int kAllPass = -2;
template <typename Pred>
int FirstRefused(std::string_view text, Pred refused) {
  size_t pos = 0;
  while (pos < text.size()) {
    int c = DecodeUtf8(text, &pos);
    // The sign is tested first, so predicates never see a negative value; IsControl would take -1
    // for a control character.
    if (c < 0 || refused(c)) return c;
  }
  return kAllPass;
}

// What the refused character of FirstRefused was, for the message.
std::string Describe(int c) {
  if (c == -1) return "is not valid UTF-8";
  char cp[16];
  std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(c));
  return "holds the character " + std::string(cp);
}

}  // namespace

// "1d12h" is read as 1 and d, then 12 and h, and passes. "12" fails for want of a unit, "h" for
// want of digits, and "1.5h" at the point. Digits are counted but never converted, so the size of
// a number plays no part.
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

Status CheckName(const std::string& key, std::string_view name) {
  if (name.empty()) return Refused(key, "must not be empty");
  int c = FirstRefused(name, [](int cp) { return !IsPrintable(cp); });
  if (c == kAllPass) return Status::Ok();
  return Refused(key, Describe(c) +
                          "; a name must be valid UTF-8 and hold only characters that print "
                          "(no control characters U+0000 to U+001F or U+007F, no other "
                          "invisible characters)");
}

Status CheckPassword(const std::string& key, std::string_view password) {
  if (password.empty()) return Refused(key, "must not be empty");
  // The position, not the character: the message must not hint at the
  // secret beyond what is needed to find the fault.
  int c = FirstRefused(password, [](int cp) { return IsControl(cp) && cp != '\n'; });
  if (c == kAllPass) return Status::Ok();
  return Refused(key, std::string(c == -1 ? "is not valid UTF-8" : "holds a control character") +
                          "; a password must be valid UTF-8 with no control characters "
                          "(U+0000 to U+001F, U+007F) other than the line feed");
}

Status CheckDuration(const std::string& key, std::string_view text, bool allow_inf,
                     bool allow_empty) {
  if ((allow_empty && text.empty()) || IsDurationLiteral(text, allow_inf)) return Status::Ok();
  return Refused(key, QuoteText(text) +
                          " is not an InfluxQL duration (integers with units ns, u, "
                          "\xC2\xB5, ms, s, m, h, d or w, such as 1h or 1d12h" +
                          (allow_inf ? std::string(") or INF") : std::string(")")));
}

Status CheckFragment(const std::string& key, std::string_view fragment) {
  // A byte search is exact, because in UTF-8 the byte of ";" never occurs inside a longer
  // character. An empty fragment passes both tests.
  if (fragment.find(';') != std::string_view::npos) {
    return Refused(key,
                   "must not contain \";\" anywhere, not even inside quotes: the server "
                   "would read it as the end of the statement");
  }
  int c = FirstRefused(fragment, [](int cp) {
    return IsControl(cp) && cp != '\t' && cp != '\n' && cp != '\r';
  });
  if (c == kAllPass) return Status::Ok();
  return Refused(key, Describe(c) +
                          "; an InfluxQL fragment must be valid UTF-8 with no control "
                          "characters other than tab, line feed and carriage return");
}

Status CheckReplication(const std::string& key, int64_t replication) {
  if (replication >= 1 && replication <= 2147483647) return Status::Ok();
  return Refused(key, "must be an integer from 1 to 2147483647, got " +
                          std::to_string(replication));
}

schema::SchemaValidateFunc ValidateText(TextCheck check) {
  // The check is moved into the returned function, which may be called long after this one
  // returns. The type is tested before AsString, and a call reports at most one error.
  return [check = std::move(check)](const FlatValue& value,
                                    const std::string& key) -> schema::WarningsAndErrors {
    schema::WarningsAndErrors out;
    Status s = value.IsString() ? check(key, value.AsString())
                                : Refused(key, "must be a string");
    if (!s.ok()) out.errors.push_back(std::move(s));
    return out;
  };
}

schema::SchemaValidateFunc ValidateName() { return ValidateText(CheckName); }

schema::SchemaValidateFunc ValidatePassword() { return ValidateText(CheckPassword); }

schema::SchemaValidateFunc ValidateDuration(bool allow_inf, bool allow_empty) {
  // The flags are captured by value because the function outlives this call.
  return ValidateText([allow_inf, allow_empty](const std::string& key, std::string_view text) {
    return CheckDuration(key, text, allow_inf, allow_empty);
  });
}

schema::SchemaValidateFunc ValidateFragment() { return ValidateText(CheckFragment); }

schema::SchemaValidateFunc ValidateReplication() {
  // ValidateText handles only strings, so integers need their own wrapper.
  return [](const FlatValue& value,
            const std::string& key) -> schema::WarningsAndErrors {
    schema::WarningsAndErrors out;
    Status s = value.IsInt() ? CheckReplication(key, value.AsInt())
                             : Refused(key, "must be an integer from 1 to 2147483647");
    if (!s.ok()) out.errors.push_back(std::move(s));
    return out;
  };
}

}  // namespace zv::influxdb
