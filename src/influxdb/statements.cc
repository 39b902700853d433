/*
 * Sends InfluxQL statements through an InfluxClient and writes names as quoted identifiers to be
 * placed into them. Exec is RunQuery with the answer dropped, so both fail alike. QuoteIdentifier
 * decodes a name one code point at a time and leaves the form of each to AppendEscaped, which asks
 * IsPrintable whether the character may stand as it is.
 */
#include "influxdb/statements.h"

#include <utf8proc.h>

#include <cstdio>

namespace zv::influxdb {
namespace {

// `format` must take exactly one unsigned. The longest result here, \U and eight digits, needs 11
// bytes with its terminator, so the buffer holds it.
void AppendHex(std::string* out, const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out->append(buffer);
}

}  // namespace

// Printable: letters, marks, numbers, punctuation, symbols, and the ASCII
// space; every other separator, control and unassigned character is not.
bool IsPrintable(int c) {
  // The space is answered first because its category, ZS, falls to the default below, as the
  // no-break space U+00A0 does.
  if (c == ' ') return true;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

void AppendEscaped(std::string* out, utf8proc_int32_t c, std::string_view bytes) {
  switch (c) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\a': out->append("\\a"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\v': out->append("\\v"); return;
    default: break;
  }
  if (c < 0x20) {
    AppendHex(out, "\\x%02x", static_cast<unsigned>(c));
  } else if (IsPrintable(c)) {
    out->append(bytes);
  } else if (c <= 0xffff) {
    AppendHex(out, "\\u%04x", static_cast<unsigned>(c));
  } else {
    AppendHex(out, "\\U%08x", static_cast<unsigned>(c));
  }
}

}  // namespace

Status Exec(const InfluxClient& client, std::string_view statement,
            const Cancellation* cancel) {
  return RunQuery(client, statement, cancel).status();
}

Result<QueryResponse> RunQuery(const InfluxClient& client, std::string_view statement,
                               const Cancellation* cancel, const RowSelection* rows) {
  QueryOutcome outcome = client.SendQuery(statement, "", cancel, rows);
  // The status comes first: the response is dereferenced only once the query itself has succeeded.
  if (!outcome.status.ok()) return outcome.status;
  ZV_RETURN_IF_ERROR(outcome.response->TopLevelError());
  return std::move(*outcome.response);
}

// Each character is escaped exactly once. (Escaping the double quotes first
// and then the result again would write a quote as \\\", which the server
// reads as a backslash followed by a quote: a different name.)
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  size_t i = 0;
  while (i < name.size()) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t width =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(name.size() - i), &c);
    // A malformed sequence gives up only its first byte, so decoding resumes at the next one: the
    // bytes c3 41 become \xc3A.
    if (width <= 0) {
      AppendHex(&out, "\\x%02x", bytes[i]);
      ++i;
      continue;
    }
    AppendEscaped(&out, c, name.substr(i, static_cast<size_t>(width)));
    i += static_cast<size_t>(width);
  }
  out.push_back('"');
  return out;
}

}  // namespace zv::influxdb
