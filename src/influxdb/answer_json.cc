#include "influxdb/answer_json.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/flat_value_sax.h"

namespace zv::influxdb {
namespace {

// Builds a FlatValue from the parser's events with an explicit stack of
// open containers.
class Builder final : public FlatValueSax {
 public:
  explicit Builder(const RowSelection* rows) : rows_(rows) {}

  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // what() starts with a "[json.exception.parse_error.101] " tag that
    // means nothing to a reader of the message.
    std::string text = ex.what();
    size_t tag_end = text.find("] ");
    error_ = tag_end == std::string::npos ? text : text.substr(tag_end + 2);
    return false;
  }

  Result<FlatValue> Finish() {
    if (!error_.empty()) return Status::Error(error_);
    // Stopped at the selected row: what is open holds all that was read.
    while (stopped_ && !open_.empty()) Close();
    if (!has_root_) return Status::Error("unexpected end of input");
    return std::exchange(root_, FlatValue());
  }

 private:
  struct Frame {
    FlatValue value;
    std::string key;  // for an object: the member being read
    bool row = false;  // a row of a listing answer, under a selection
    bool pruned = false;  // a row the selection does not need past its first cell
  };

  // Whether a list opened now is a row of a listing answer: the members
  // "results", "series" and "values" lead to it, each a list.
  bool OpensRow() const {
    return rows_ != nullptr && open_.size() == 6 && open_[0].value.IsMap() &&
           open_[0].key == "results" && open_[1].value.IsList() &&
           open_[2].value.IsMap() && open_[2].key == "series" && open_[3].value.IsList() &&
           open_[4].value.IsMap() && open_[4].key == "values" && open_[5].value.IsList();
  }
  // Inside a pruned row: values are read and dropped.
  bool Pruning() const { return pruned_depth_ > 0; }

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool Add(FlatValue v) override {
    if (Pruning()) return true;
    if (open_.empty()) {
      root_ = std::move(v);
      has_root_ = true;
      return true;
    }
    Frame& top = open_.back();
    if (top.value.IsList()) {
      FlatValue::List& list = top.value.MutableList();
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
      top.value.MutableMap()[top.key] = std::move(v);
    }
    return true;
  }
  bool Open(FlatValue container) override {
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
  bool Close() override {
    if (pruned_depth_ > 1) {
      --pruned_depth_;
      return true;
    }
    pruned_depth_ = 0;
    const bool closing_row = open_.back().row;
    const bool stop = closing_row && matched_ && rows_->stop_at_match;
    if (closing_row) matched_ = false;
    FlatValue done = std::move(open_.back().value);
    open_.pop_back();
    Add(std::move(done));
    if (stop) {
      stopped_ = true;
      return false;  // ends the parse; Finish closes what is open
    }
    return true;
  }

  const RowSelection* rows_;  // null: build everything
  std::vector<Frame> open_;
  // Open containers inside a pruned row, the row itself counted; 0: none.
  int pruned_depth_ = 0;
  bool matched_ = false;  // the open row's first cell is the one selected
  bool stopped_ = false;  // parsing ended at the selected row
  FlatValue root_;
  bool has_root_ = false;
  std::string error_;
};

}  // namespace

const char* KindName(const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kAbsent: return "null";
    case FlatValue::Kind::kBool: return "boolean";
    case FlatValue::Kind::kInt:
    case FlatValue::Kind::kFloat: return "number";
    case FlatValue::Kind::kString: return "string";
    case FlatValue::Kind::kList: return "list";
    case FlatValue::Kind::kMap: return "object";
    case FlatValue::Kind::kSet: return "set";
  }
  return "unknown";
}

Result<FlatValue> ParseJson(std::string_view text, const RowSelection* rows) {
  Builder builder(rows);
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
  return builder.Finish();
}

}  // namespace zv::influxdb
