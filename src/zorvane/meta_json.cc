/*
 * Converts flat values and Meta maps to JSON text and back. Writing builds a JSON tree recursively
 * and dumps it. Reading builds no such tree: parser events drive a builder that keeps a stack of
 * open containers, and Finish, called once after the parse, yields the root value or the recorded
 * error.
 */
#include "zorvane/meta_json.h"

#include <cmath>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/flat_value_sax.h"

namespace zv::zorvane {
namespace {

using Json = nlohmann::json;

Json ToJson(const FlatValue& value) {
  switch (value.kind()) {
    case FlatValue::Kind::kAbsent: return nullptr;
    case FlatValue::Kind::kBool: return value.AsBool();
    case FlatValue::Kind::kInt: return value.AsInt();
    case FlatValue::Kind::kFloat:
      if (!std::isfinite(value.AsFloat())) return nullptr;
      return value.AsFloat();
    case FlatValue::Kind::kString: return value.AsString();
    case FlatValue::Kind::kList: {
      Json array = Json::array();
      for (const FlatValue& element : value.AsList()) array.push_back(ToJson(element));
      return array;
    }
    case FlatValue::Kind::kMap: {
      Json object = Json::object();
      for (const auto& [key, element] : value.AsMap()) object[key] = ToJson(element);
      return object;
    }
    case FlatValue::Kind::kSet: return nullptr;
  }
  return nullptr;
}

std::string Dump(const Json& json) {
  // The replace handler matters: with the library's default, dump throws on text that is not valid
  // UTF-8.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Builds a FlatValue straight from the parser's events, so that the depth
// can be bounded before anything is built and no intermediate tree exists.
class FlatValueBuilder final : public FlatValueSax {
 public:
  bool binary(binary_t&) override { return Add(FlatValue()); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Result<FlatValue> Finish() {
    if (!error_.empty()) return Status::Error(error_);
    return std::move(root_);
  }

 private:
  struct Frame {
    FlatValue container;
    std::string key;  // the key of the next value, in an object
  };

  // A value goes to the innermost open container, or becomes the root when none is open. A
  // repeated object key overwrites the earlier value.
  bool Add(FlatValue value) override {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (Frame& top = stack_.back(); top.container.IsList()) {
      top.container.MutableList().push_back(std::move(value));
    } else {
      top.container.MutableMap()[top.key] = std::move(value);
    }
    return true;
  }

  bool Open(FlatValue container) override {
    // Checked before the push, so 256 nested containers are accepted and the 257th stops the
    // parse.
    if (stack_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error_ = "JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }

  bool Close() override {
    // The finished container leaves the stack before Add, which then sees its parent on top. For
    // {"a":[1]}, closing the list stores it under the "a" still held in the object's frame;
    // closing the object makes it the root.
    FlatValue done = std::move(stack_.back().container);
    stack_.pop_back();
    return Add(std::move(done));
  }

  std::vector<Frame> stack_;
  FlatValue root_;
  std::string error_;
};

}  // namespace

std::string FlatValueToJson(const FlatValue& value) { return Dump(ToJson(value)); }

std::string MetaToJson(const MetaMap& meta) {
  Json object = Json::object();
  for (const auto& [key, value] : meta) object[key] = ToJson(value);
  return Dump(object);
}

Result<FlatValue> FlatValueFromJson(std::string_view text) {
  FlatValueBuilder builder;
  try {
    // The returned flag is not needed: a callback that stops the parse has set error_, which
    // Finish checks.
    Json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
  return builder.Finish();
}

Result<MetaMap> MetaFromJson(std::string_view text) {
  ZV_ASSIGN_OR_RETURN(FlatValue value, FlatValueFromJson(text));
  // The text "null" parses to an absent value, so it is refused here too.
  if (!value.IsMap()) return Status::Error("a JSON object is required");
  return std::move(value.MutableMap());
}

}  // namespace zv::zorvane
