// Checks every worked example of doc/wire-formats.md against the code: each
// block after a line "Example `name`" must be exactly what the encoder of
// that format writes for the value the example describes, and every
// example the document shows must have a check here (and the other way
// round), so that neither can change without the other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "braidel/frame.h"
#include "dyn/json_type.h"
#include "dyn/json_value.h"
#include "dyn/msgpack.h"
#include "dyn/type.h"
#include "dyn/value.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/records.h"
#include "plugin/legacy/legacy_records.h"

namespace zv {
namespace {

// name → the block's text, with hexadecimal blocks turned into bytes.
std::map<std::string, std::string> DocumentedExamples() {
  // Without the variable the document is looked up from the current directory, so the test must
  // then be run from the source root.
  const char* source = std::getenv("ZV_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/doc/wire-formats.md");
  // The function returns a value, so a fatal assertion cannot be used here. After a failure the
  // map stays empty and each encoder is reported as missing its example too.
  EXPECT_TRUE(in) << "doc/wire-formats.md not found";
  std::map<std::string, std::string> examples;
  static const std::regex kExample("^Example `([a-z0-9-]+)`");
  std::string line, name, block, fence;
  // The loop has three states: looking for an example line, holding a name while waiting for the
  // opening fence, and inside a block. Text between the example line and its fence is skipped, and
  // a fenced block with no name before it is ignored.
  bool inside = false;
  while (std::getline(in, line)) {
    std::smatch m;
    // Matched only outside a block, so that block text which looks like an example line stays part
    // of the block.
    if (!inside && std::regex_search(line, m, kExample)) {
      name = m[1];
    } else if (!inside && !name.empty() && line.rfind("```", 0) == 0) {
      inside = true;
      // What follows the three backticks is the block's kind; "hex" is the one kind that is
      // decoded.
      fence = line.substr(3);
      block.clear();
    } else if (inside && line == "```") {
      if (fence == "hex") {
        // Reading by whitespace lets the bytes run over several lines: "0a ff" gives the two bytes
        // 0x0a and 0xff.
        std::istringstream hex(block);
        std::string bytes, pair;
        while (hex >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
        block = bytes;
      } else if (!block.empty()) {
        block.pop_back();  // the last line's break
      }
      examples[name] = block;
      inside = false;
      // Clearing the name means each block needs its own example line; a second block after the
      // same line is not stored.
      name.clear();
    } else if (inside) {
      // The line break is put back because getline removes it. The one after the last line is
      // taken off again when a text block closes.
      block += line + "\n";
    }
  }
  return examples;
}

std::string Frame(braidel::FrameType type, uint16_t flags, uint32_t id, uint32_t length,
                  const std::string& payload = "") {
  // Encode writes into the buffer, so it has to have the full header size first. The length is
  // passed apart from the payload because not every frame uses it as a byte count: mux-data passes
  // 2 for "hi", while mux-go-away passes its error code there and has no payload.
  std::string out(braidel::kHeaderSize, '\0');
  braidel::Header::Make(type, flags, id, length).Encode(out.data());
  return out + payload;
}

std::string Unwrap(const Result<std::string>& r) {
  // A failed encoding is recorded, and the empty string returned lets the remaining examples still
  // be checked.
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? *r : std::string();
}

// What the code writes for each example.
std::map<std::string, std::function<std::string()>> Encoders() {
  using braidel::FrameType;
  // The entries are functions, so nothing is encoded until the test calls them by name, and a
  // failure inside one appears during that example's turn.
  return {
      {"mux-open", [] { return Frame(FrameType::kWindowUpdate, braidel::kFlagSYN, 1, 0); }},
      {"mux-data", [] { return Frame(FrameType::kData, braidel::kFlagACK, 2, 2, "hi"); }},
      {"mux-go-away",
       [] { return Frame(FrameType::kGoAway, 0, 0, braidel::kGoAwayProtoErr); }},
      {"msgpack-object",
       [] {
         // The list mixes a small integer, one too large for a byte and a fraction, and the other
         // two attributes are unknown and null, so one example shows several encodings.
         DynType type = DynType::Object({{"a", DynType::List(DynType::Number())},
                                         {"b", DynType::String()},
                                         {"c", DynType::Bool()}});
         DynValue value = DynValue::Object(
             {{"a", DynValue::List({DynValue::NumberInt(5), DynValue::NumberInt(300),
                                    DynValue::NumberFloat(1.5)})},
              {"b", DynValue::Unknown(DynType::String())},
              {"c", DynValue::Null(DynType::Bool())}});
         return Unwrap(EncodeMsgpack(value, type));
       }},
      {"msgpack-dynamic",
       [] { return Unwrap(EncodeMsgpack(DynValue::String("x"), DynType::Dynamic())); }},
      {"json-type",
       [] {
         return TypeToJSON(DynType::Object({{"a", DynType::List(DynType::Number())}}));
       }},
      {"json-value",
       [] {
         // The value is decoded from JSON and encoded again, so the example depends on both
         // directions. It includes 0.1, which has no exact binary form, and angle brackets, which
         // some JSON writers escape.
         DynType type = DynType::Object(
             {{"a", DynType::List(DynType::Number())}, {"b", DynType::String()}});
         Result<DynValue> value = DecodeJSON(R"({"a":[1,0.1],"b":"<x>"})", type);
         EXPECT_TRUE(value.ok()) << value.status().message();
         return value.ok() ? Unwrap(EncodeJSON(*value, type)) : std::string();
       }},
      {"gob-instance-info",
       [] {
         zorvane::InstanceInfo info;
         info.id = "influxdb_database.metrics";
         info.module_path = {"root"};
         info.type = "influxdb_database";
         // A gob stream describes a type before its first value, so a fresh encoder is used to
         // make the output complete in itself.
         objrpc::GobEncoder encoder;
         std::string out;
         Status s = encoder.Encode(objrpc::GobTypeOf<zorvane::InstanceInfo>(),
                                   objrpc::ToGob(info), &out);
         EXPECT_TRUE(s.ok()) << s.message();
         return out;
       }},
  };
}

TEST(WireFormatsDocTest, EveryExampleIsWhatTheCodeWrites) {
  std::map<std::string, std::string> documented = DocumentedExamples();
  std::map<std::string, std::function<std::string()>> encoders = Encoders();
  // Goes from code to document; the loop after it goes the other way, so an example missing on
  // either side fails the test.
  for (const auto& [name, encode] : encoders) {
    auto it = documented.find(name);
    if (it == documented.end()) {
      ADD_FAILURE() << "example " << name << " is checked here but missing from the document";
      // Skips the comparison, which would otherwise read through the end iterator.
      continue;
    }
    EXPECT_EQ(encode(), it->second) << "example " << name;
  }
  for (const auto& [name, text] : documented) {
    EXPECT_TRUE(encoders.count(name)) << "example " << name << " has no check";
  }
}

}  // namespace
}  // namespace zv
