/*
 * Renders a LogValue in two ways: as text for plain log lines and as a JSON fragment. PlainText
 * and JSON each visit the variant and call themselves for the elements of a list, while TextForm
 * adds quotes to what PlainText returns. The helpers above them fix the shared spelling of floats
 * and strings. A new alternative in the variant needs a case in both visitors.
 */
#include "logging/log_value.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "base/json_string.h"
#include "logging/string_printf.h"

namespace zv::logging {
namespace {

bool NeedsQuotes(std::string_view s) {
  return s.find_first_of(" \t\n\r") != std::string_view::npos;
}

// Quotes only where a blank would make the end of a value unclear: "a b" gains quotes, "ab" does
// not.
std::string Quoted(std::string s) {
  return NeedsQuotes(s) ? "\"" + s + "\"" : s;
}

std::string DoubleText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // whatever the locale: 0.1 gives "0.1" and 3.0 gives "3". That form fits well within the 64
  // bytes, so the error code is not needed.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

// Invalid UTF-8 is replaced rather than failing the whole entry; <, > and
// & are escaped, as readers of the structured log expect.
std::string JSONString(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

}  // namespace

Format Format::Of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is built at once, so pointer arguments need not outlive the call.
  Format f{StringVPrintf(format, args)};
  va_end(args);
  return f;
}

std::string LogValue::PlainText() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const { return DoubleText(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Format& f) const { return f.text; }
    std::string operator()(const Status& s) const {
      // A Status that holds no error reads like a null value, as it does in JSON.
      return s.ok() ? "<nil>" : s.message();
    }
    std::string operator()(const CapturedStacktrace& t) const { return t.text; }
    std::string operator()(const std::vector<LogValue>& list) const {
      std::string out = "[";
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        // Elements are quoted one by one, so the strings "a b" and "c" give ["a b", c]. An inner
        // list of two or more has a blank after its comma and is quoted whole.
        out += Quoted(list[i].PlainText());
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, v_);
}

std::string LogValue::TextForm() const {
  // PlainText has already quoted the elements; quoting the list again would wrap the brackets too.
  if (std::holds_alternative<std::vector<LogValue>>(v_)) return PlainText();
  return Quoted(PlainText());
}

std::string LogValue::JSON() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const {
      // JSON has no infinities or NaN: write those as their text.
      if (!std::isfinite(d)) return JSONString(DoubleText(d));
      return DoubleText(d);
    }
    std::string operator()(const std::string& s) const { return JSONString(s); }
    std::string operator()(const Format& f) const { return JSONString(f.text); }
    std::string operator()(const Status& s) const {
      return s.ok() ? "null" : JSONString(s.message());
    }
    std::string operator()(const CapturedStacktrace& t) const {
      return JSONString(t.text);
    }
    std::string operator()(const std::vector<LogValue>& list) const {
      std::string out = "[";
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ",";
        // Each element is already a complete fragment, so it goes in unescaped.
        out += list[i].JSON();
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace zv::logging
