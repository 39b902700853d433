#include "influxdb/json_value.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <nlohmann/json.hpp>

namespace zv::influxdb {
namespace {

// JSON: number = [ "-" ] int [ frac ] [ exp ].
bool IsJsonNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The parser converts every number to binary (and refuses one beyond the
// range of a double), while an answer's numbers must keep their exact text.
// So the document is walked once beforehand: the text of every well-formed
// number token outside strings is set aside, in document order, and the
// token is replaced by a "0" in the copy the parser reads. Each number event
// of the parser then takes the next text. A malformed token is left in
// place for the parser to refuse.
struct NumberTexts {
  std::string document;  // what the parser reads
  std::deque<std::string> texts;
};

NumberTexts SetNumbersAside(std::string_view text) {
  NumberTexts out;
  out.document.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      i = std::min(i + 1, text.size());
      out.document.append(text.substr(start, i - start));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t start = i;
      while (i < text.size() &&
             ((text[i] >= '0' && text[i] <= '9') || text[i] == '-' || text[i] == '+' ||
              text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
        ++i;
      }
      std::string_view token = text.substr(start, i - start);
      if (IsJsonNumber(token)) {
        out.texts.emplace_back(token);
        // Padded to the token's length, so that the parser's positions in
        // its messages stay those of the answer.
        out.document.push_back('0');
        out.document.append(token.size() - 1, ' ');
      } else {
        out.document.append(token);
      }
    } else {
      out.document.push_back(c);
      ++i;
    }
  }
  return out;
}

// Builds a JsonValue from the parser's events with an explicit stack of
// open containers.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::deque<std::string> numbers) : numbers_(std::move(numbers)) {}

  bool null() override { return Add(JsonValue()); }
  bool boolean(bool b) override { return Add(JsonValue::Bool(b)); }
  bool number_integer(number_integer_t) override { return AddNumber(); }
  bool number_unsigned(number_unsigned_t) override { return AddNumber(); }
  bool number_float(number_float_t, const string_t&) override { return AddNumber(); }
  bool string(string_t& s) override { return Add(JsonValue::String(std::move(s))); }
  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return Open(JsonValue::MakeObject({})); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(JsonValue::MakeList({})); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // what() starts with a "[json.exception.parse_error.101] " tag that
    // means nothing to a reader of the message.
    std::string text = ex.what();
    size_t tag_end = text.find("] ");
    error_ = tag_end == std::string::npos ? text : text.substr(tag_end + 2);
    return false;
  }

  Result<JsonValue> Finish() {
    if (!error_.empty()) return Status::Error(error_);
    if (!has_root_) return Status::Error("unexpected end of input");
    return std::move(root_);
  }

 private:
  struct Frame {
    JsonValue value;
    std::string key;  // for an object: the member being read
  };

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool AddNumber() {
    if (numbers_.empty()) return Fail("a number of the answer was lost");  // cannot happen
    std::string text = std::move(numbers_.front());
    numbers_.pop_front();
    return Add(JsonValue::Number(std::move(text)));
  }
  bool Add(JsonValue v) {
    if (open_.empty()) {
      root_ = std::move(v);
      has_root_ = true;
      return true;
    }
    Frame& top = open_.back();
    if (top.value.IsList()) {
      top.value.MutableList().push_back(std::move(v));
    } else {
      top.value.MutableObject()[top.key] = std::move(v);
    }
    return true;
  }
  bool Open(JsonValue container) {
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      return Fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    open_.push_back({std::move(container), {}});
    return true;
  }
  bool Close() {
    JsonValue done = std::move(open_.back().value);
    open_.pop_back();
    return Add(std::move(done));
  }

  std::deque<std::string> numbers_;
  std::vector<Frame> open_;
  JsonValue root_;
  bool has_root_ = false;
  std::string error_;
};

}  // namespace

const char* KindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return "boolean";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kList: return "list";
    case JsonValue::Kind::kObject: return "object";
  }
  return "unknown";
}

Result<JsonValue> ParseJson(std::string_view text) {
  NumberTexts numbers = SetNumbersAside(text);
  Builder builder(std::move(numbers.texts));
  try {
    nlohmann::json::sax_parse(numbers.document.begin(), numbers.document.end(), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
  return builder.Finish();
}

}  // namespace zv::influxdb
