/*
 * Splits URL text into its components, writes them back out, and reads and writes form-encoded
 * query strings. ParseUrl checks the characters of the whole text first, then cuts off a scheme;
 * text that goes on with "//" passes through ParseWithAuthority and ParseAuthority, and the tail
 * of either form ends in SplitPathQueryFragment. The later steps rely on that first check for
 * well-formed escapes. No state is kept between calls, and WithEndpoint changes a copy, so one
 * parsed base can serve many requests.
 */
#include "influxdb/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace zv::influxdb {
namespace {

// ASCII classes, independent of the C locale.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a digit that IsHexDigit accepts. Setting bit 0x20 folds upper case to lower, so 'B'
// (0x42) becomes 'b' (0x62) and gives 11.
int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Checks what every part of a reference shares: no space or control byte,
// and every "%" starts a two-digit escape.
Status CheckCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and fail the control test below;
    // the cast lets UTF-8 text through.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return Status::Error("invalid control character in URL");
    if (c == ' ') return Status::Error("invalid space in URL");
    if (c == '%') {
      // The length test comes first so that the two reads stay inside the text: "%4" at the very
      // end fails on it. The message quotes at most three bytes, fewer when the text ends sooner.
      if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) {
        return Status::Error("invalid URL escape \"" +
                             std::string(text.substr(i, std::min<size_t>(3, text.size() - i))) +
                             "\"");
      }
    }
  }
  return Status::Ok();
}

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsScheme(std::string_view s) {
  if (s.empty() || !IsAsciiAlpha(s[0])) return false;
  for (char c : s) {
    if (!IsAsciiAlnum(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Percent-decodes user information; CheckCharacters has made sure that
// every "%" starts a two-digit escape.
std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // An escape that does not decode is copied as it stands. "p%40ss" gives "p@ss", and the index
    // skips the two digits so that they are not copied as well.
    if (in[i] == '%' && i + 2 < in.size() && IsHexDigit(in[i + 1]) && IsHexDigit(in[i + 2])) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// A registered name: letters, digits, "-", ".", "_", "~" and the bytes of
// non-ASCII characters (an internationalised name), nothing else.
bool IsRegisteredName(std::string_view host) {
  // "%" is not in the set, so a host with a percent escape ("a%20b") is refused rather than
  // decoded. An empty name passes, as all_of holds for an empty range; callers that need a name
  // test for it themselves.
  return std::all_of(host.begin(), host.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return IsAsciiAlnum(ch) || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
  });
}

// "[" IPv6 address "]", the address optionally followed by a zone ("%25"
// and an interface name).
bool IsBracketedIpv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  std::string_view address = host.substr(1, host.size() - 2);
  // inet_pton takes no zone, so it is cut off first: "[fe80::1%25eth0]" is checked as the name
  // "eth0" and the address "fe80::1".
  if (size_t zone = address.find("%25"); zone != std::string_view::npos) {
    std::string_view name = address.substr(zone + 3);
    if (name.empty() || !IsRegisteredName(name)) return false;
    address = address.substr(0, zone);
  }
  in6_addr parsed;
  // The copy supplies the terminating NUL that inet_pton needs and a view lacks. Only the verdict
  // is used; the host is stored as text.
  return inet_pton(AF_INET6, std::string(address).c_str(), &parsed) == 1;
}

// Splits an authority ("user:password@host:port") into `url`.
Status ParseAuthority(std::string_view authority, Url* url) {
  // The last "@" ends the login, so an unescaped one in a password stays there: "u:p@ss@h" has the
  // login "u:p@ss" and the host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view login = authority.substr(0, at);
    authority = authority.substr(at + 1);
    UserInfo info;
    // Splitting at the first colon, before decoding, lets a password contain colons and a user
    // name contain an escaped one ("%3A").
    size_t colon = login.find(':');
    info.username = PercentDecode(login.substr(0, colon));
    if (colon != std::string_view::npos) {
      info.password = PercentDecode(login.substr(colon + 1));
      // Tells "user:@h", an empty password, from "user@h", no password.
      info.has_password = true;
    }
    url->user = std::move(info);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Status::Error("Bad IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    // Only a port may follow the bracket, so "[::1]x" is refused.
    if (!after.empty() && after.front() != ':') return Status::Error("Bad IPv6 address");
    if (!after.empty()) port = after.substr(1);
    if (!IsBracketedIpv6(host)) return Status::Error("Bad IPv6 address");
  } else {
    // An IPv6 address without brackets fails here: "::1" splits into the host ":" and the port
    // "1", and ":" is no registered name.
    if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (!IsRegisteredName(host)) return Status::Error("Bad hostname");
  }
  // An empty port ("h:") means the scheme's own, as no port does.
  const bool decimal = port.size() <= 5 && std::all_of(port.begin(), port.end(), IsAsciiDigit);
  // At most five digits reach std::stoi, so it can neither throw nor overflow; the value test then
  // refuses 65536 to 99999. Leading zeros count towards the five, and the port is kept as written.
  if (!decimal || (!port.empty() && std::stoi(std::string(port)) > 65535)) {
    return Status::Error("Port number was not a decimal number between 0 and 65535");
  }
  url->host = std::string(host);
  url->port = std::string(port);
  return Status::Ok();
}

// Splits off the query and fragment of a reference without an authority
// (the tail of RFC 3986 appendix B); the rest is the path.
void SplitPathQueryFragment(std::string_view rest, Url* url) {
  // The fragment goes first because it may itself contain "?": "/a#b?c" has the fragment "b?c" and
  // no query. A bare "?" or "#" gives a present but empty component, which ToStringWithoutUser
  // writes back.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url->fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url->query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url->path = std::string(rest);
}

// A reference with an authority ("scheme://..." or "//..."); `rest` starts
// with the "//".
Result<Url> ParseWithAuthority(std::string_view scheme, std::string_view rest) {
  Url url;
  url.scheme = Lower(std::string(scheme));
  url.has_authority = true;
  // The search starts past the leading "//". For "//h:1/p" it stops at 5, so the authority is the
  // three characters "h:1" and the tail is "/p".
  const size_t authority_end = rest.find_first_of("/?#", 2);
  ZV_RETURN_IF_ERROR(ParseAuthority(rest.substr(2, authority_end == std::string_view::npos
                                                       ? std::string_view::npos
                                                       : authority_end - 2),
                                    &url));
  SplitPathQueryFragment(
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end),
      &url);
  return url;
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  ZV_RETURN_IF_ERROR(CheckCharacters(text));
  // RFC 3986 appendix B: a scheme is what precedes the first ":" when no
  // "/", "?" or "#" comes before it.
  size_t colon = text.find(':');
  size_t delimiter = text.find_first_of("/?#");
  bool has_scheme_part = colon != std::string_view::npos && colon < delimiter;
  std::string_view scheme;
  std::string_view rest = text;
  if (has_scheme_part) {
    if (colon == 0) return Status::Error("missing protocol scheme");
    scheme = text.substr(0, colon);
    if (!IsScheme(scheme)) return Status::Error("first path segment in URL cannot contain colon");
    rest = text.substr(colon + 1);
  }
  if (rest.substr(0, 2) == "//") return ParseWithAuthority(scheme, rest);
  Url url;
  url.scheme = Lower(std::string(scheme));
  SplitPathQueryFragment(rest, &url);
  return url;
}

std::string Url::ToStringWithoutUser() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority) {
    out += "//" + host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  // Tests presence, not emptiness, so that "/a?" comes back as "/a?".
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

QueryParams ParseQueryString(std::string_view raw) {
  QueryParams params;
  auto unescape = [](std::string_view in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
      // In form encoding "+" stands for a space; a literal plus has to arrive as "%2B".
      if (in[i] == '+') {
        out->push_back(' ');
      } else if (in[i] == '%') {
        if (i + 2 >= in.size() || !IsHexDigit(in[i + 1]) || !IsHexDigit(in[i + 2])) {
          return false;
        }
        out->push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
        i += 2;
      } else {
        out->push_back(in[i]);
      }
    }
    return true;
  };
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" is the key "a" with the value "b=c". Without one,
    // substr takes the whole pair as the key.
    size_t eq = pair.find('=');
    std::string key, value;
    if (!unescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !unescape(pair.substr(eq + 1), &value)) continue;
    // A repeated key adds to its list: "a=1&a=2" gives "a" the values "1" and "2".
    params[key].push_back(std::move(value));
  }
  return params;
}

std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // The shift below needs an unsigned value, since a negative char would index outside kHex. The
    // byte 0xC3 becomes "%C3".
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(ch) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string EncodeQueryString(const QueryParams& params) {
  std::string out;
  for (const auto& [key, values] : params) {
    for (const std::string& value : values) {
      // Each pair contributes at least its "=", so non-empty output means a pair came before. A
      // key with no values writes nothing.
      if (!out.empty()) out.push_back('&');
      out += FormEscape(key) + "=" + FormEscape(value);
    }
  }
  return out;
}

Url WithEndpoint(const Url& base, std::string_view endpoint, std::optional<std::string> query) {
  Url url = base;
  url.user.reset();
  url.fragment.reset();
  // With a host, the path must start with "/" or the endpoint would run into the authority.
  // Without one, an empty path stays relative, giving just "ping".
  if (url.path.empty()) {
    url.path = url.host.empty() ? "" : "/";
  } else if (url.path.back() != '/') {
    url.path += '/';
  }
  url.path += endpoint;
  if (query) url.query = std::move(query);
  return url;
}

}  // namespace zv::influxdb
