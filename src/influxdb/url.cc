#include "influxdb/url.h"

#include <curl/curl.h>

#include <memory>

namespace zv::influxdb {
namespace {

// ASCII classes, independent of the C locale.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Checks what every part of a reference shares: no space or control byte,
// and every "%" starts a two-digit escape. libcurl's parser lets malformed
// escapes through, so this is checked here.
Status CheckCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return Status::Error("invalid control character in URL");
    if (c == ' ') return Status::Error("invalid space in URL");
    if (c == '%') {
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

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One component of a parsed URL; nullopt when the URL has none.
std::optional<std::string> GetPart(CURLU* h, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

// Splits off the query and fragment of a reference without an authority
// (the tail of RFC 3986 appendix B); the rest is the path.
void SplitPathQueryFragment(std::string_view rest, Url* url) {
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

// A reference with an authority ("scheme://..." or "//..."), parsed by
// libcurl. `scheme` is empty for a network-path reference; libcurl only
// parses absolute URLs, so such a reference is parsed under a placeholder
// scheme that is dropped afterwards.
Result<Url> ParseWithAuthority(std::string_view scheme, std::string_view rest) {
  static constexpr std::string_view kPlaceholder = "zv-relative";
  std::string text = std::string(scheme.empty() ? kPlaceholder : scheme) + ":" + std::string(rest);
  CurlUrlPtr h(curl_url());
  if (!h) return Status::Error("out of memory");
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Status::Error(curl_url_strerror(rc));

  Url url;
  url.scheme = Lower(std::string(scheme));
  url.has_authority = true;
  if (auto user = GetPart(h.get(), CURLUPART_USER, CURLU_URLDECODE)) {
    UserInfo info;
    info.username = *user;
    if (auto password = GetPart(h.get(), CURLUPART_PASSWORD, CURLU_URLDECODE)) {
      info.password = *password;
      info.has_password = true;
    }
    url.user = std::move(info);
  }
  url.host = GetPart(h.get(), CURLUPART_HOST, 0).value_or("");
  url.port = GetPart(h.get(), CURLUPART_PORT, 0).value_or("");
  // libcurl reports an empty path as "/"; the path is taken from the text
  // instead, so that it stays as written.
  size_t authority_end = rest.find_first_of("/?#", 2);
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
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

QueryParams ParseQueryString(std::string_view raw) {
  QueryParams params;
  auto unescape = [](std::string_view in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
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
    size_t eq = pair.find('=');
    std::string key, value;
    if (!unescape(pair.substr(0, eq), &key)) continue;
    if (eq != std::string_view::npos && !unescape(pair.substr(eq + 1), &value)) continue;
    params[key].push_back(std::move(value));
  }
  return params;
}

std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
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
