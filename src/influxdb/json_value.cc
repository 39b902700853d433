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
      // Everything up to the next string or number goes across as one run.
      size_t start = i;
      while (i < text.size() && text[i] != '"' && text[i] != '-' &&
             (text[i] < '0' || text[i] > '9')) {
        ++i;
      }
      out.document.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Builds a JsonValue from the parser's events with an explicit stack of
// open containers.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(std::deque<std::string> numbers, const RowSelection* rows)
      : numbers_(std::move(numbers)), rows_(rows) {}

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
    // Stopped at the selected row: what is open holds all that was read.
    while (stopped_ && !open_.empty()) Close();
    if (!has_root_) return Status::Error("unexpected end of input");
    return std::move(root_);
  }

 private:
  struct Frame {
    JsonValue value;
    std::string key;  // for an object: the member being read
    bool row = false;  // a row of a listing answer, under a selection
    bool pruned = false;  // a row the selection does not need past its first cell
  };

  // Whether a list opened now is a row of a listing answer: the members
  // "results", "series" and "values" lead to it, each a list.
  bool OpensRow() const {
    return rows_ != nullptr && open_.size() == 6 && open_[0].value.IsObject() &&
           open_[0].key == "results" && open_[1].value.IsList() &&
           open_[2].value.IsObject() && open_[2].key == "series" && open_[3].value.IsList() &&
           open_[4].value.IsObject() && open_[4].key == "values" && open_[5].value.IsList();
  }
  // Inside a pruned row: values are read and dropped.
  bool Pruning() const { return pruned_depth_ > 0; }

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
    if (Pruning()) return true;
    if (open_.empty()) {
      root_ = std::move(v);
      has_root_ = true;
      return true;
    }
    Frame& top = open_.back();
    if (top.value.IsList()) {
      JsonValue::List& list = top.value.MutableList();
      list.push_back(std::move(v));
      if (top.row && list.size() == 1 && list[0].IsString()) {
        if (list[0].AsString() != rows_->first_cell) {
          top.pruned = true;
          pruned_depth_ = 1;
        } else {
          matched_ = true;
        }
      }
    } else {
      top.value.MutableObject()[top.key] = std::move(v);
    }
    return true;
  }
  bool Open(JsonValue container) {
    // Containers inside a pruned row count too, though nothing is built.
    if (open_.size() + static_cast<size_t>(pruned_depth_) >= static_cast<size_t>(kMaxJsonDepth)) {
      return Fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    if (Pruning()) {
      ++pruned_depth_;
      return true;
    }
    bool row = container.IsList() && OpensRow();
    open_.push_back({std::move(container), {}, row});
    return true;
  }
  bool Close() {
    if (pruned_depth_ > 1) {
      --pruned_depth_;
      return true;
    }
    pruned_depth_ = 0;
    const bool closing_row = open_.back().row;
    const bool stop = closing_row && matched_ && rows_->stop_at_match;
    if (closing_row) matched_ = false;
    JsonValue done = std::move(open_.back().value);
    open_.pop_back();
    Add(std::move(done));
    if (stop) {
      stopped_ = true;
      return false;  // ends the parse; Finish closes what is open
    }
    return true;
  }

  std::deque<std::string> numbers_;
  const RowSelection* rows_;  // null: build everything
  std::vector<Frame> open_;
  // Open containers inside a pruned row, the row itself counted; 0: none.
  int pruned_depth_ = 0;
  bool matched_ = false;  // the open row's first cell is the one selected
  bool stopped_ = false;  // parsing ended at the selected row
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

Result<JsonValue> ParseJson(std::string_view text, const RowSelection* rows) {
  NumberTexts numbers = SetNumbersAside(text);
  Builder builder(std::move(numbers.texts), rows);
  try {
    nlohmann::json::sax_parse(numbers.document.begin(), numbers.document.end(), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
  return builder.Finish();
}

}  // namespace zv::influxdb
