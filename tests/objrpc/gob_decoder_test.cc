// The gob decoder on input that follows gob's matching rules and on input
// that lies: every lie is an error, never a crash or an allocation sized by
// the liar.
#include <gtest/gtest.h>

#include <filesystem>

#include "objrpc/gob_decoder.h"
#include "objrpc/gob_encoder.h"
#include "objrpc/memory_stream.h"
#include "objrpc/records.h"
#include "objrpc/samples.h"

namespace zv::objrpc {
namespace {

// Gob writes an unsigned number below 128 as one byte, and a larger one as its negated byte count
// followed by the bytes, high byte first: 1000 becomes fe 03 e8.
std::string U(uint64_t v) {
  std::string s;
  AppendGobUint(v, &s);
  return s;
}
// The sign moves to the low bit before the unsigned form is used: 6 becomes 12, or 0c, and -65
// becomes 129, or ff 81.
std::string I(int64_t v) {
  std::string s;
  AppendGobInt(v, &s);
  return s;
}
std::string Str(const std::string& v) { return U(v.size()) + v; }
// One length-prefixed message.
std::string Msg(const std::string& body) { return U(body.size()) + body; }

// The definition of struct type `id` with the given fields (name, type id).
std::string StructDef(int id, const std::string& name,
                      const std::vector<std::pair<std::string, int>>& fields) {
  // Each field is preceded by its distance from the last one sent, counting from -1, so 01 means
  // the next field; a zero ends the struct. The zero needs an explicit length, as a plain literal
  // would give an empty string.
  std::string common = "\x01" + Str(name) + "\x01" + I(id) + std::string("\0", 1);
  // A definition travels under the negated type id. The 03 steps to the struct kind among the
  // kinds a definition can have, and the 01 opens its common part.
  std::string body = I(-id) + "\x03\x01" + common;
  // Gob leaves out empty fields, so a struct without fields carries no field list.
  if (!fields.empty()) {
    body += "\x01" + U(fields.size());
    for (const auto& [fname, fid] : fields) {
      body += "\x01" + Str(fname) + "\x01" + I(fid) + std::string("\0", 1);
    }
  }
  // One zero ends the struct description, the other the definition around it.
  return Msg(body + std::string("\0\0", 2));
}

// The first 02 selects the slice kind. The later 02 steps over the name, which is left out,
// straight to the id.
std::string SliceDef(int id, int elem) {
  return Msg(I(-id) + "\x02\x01\x02" + I(id) + std::string("\0", 1) + "\x01" + I(elem) +
             std::string("\0\0", 2));
}

// Reads one value with a fresh decoder, so the bytes must carry their own type definitions. A null
// type means the value is skipped, and success then yields an empty GobValue.
Result<GobValue> DecodeOnce(const std::string& bytes, const GobType* type) {
  MemoryByteStream stream(bytes);
  GobDecoder dec(&stream);
  return type ? dec.Decode(type) : [&]() -> Result<GobValue> {
    Status st = dec.Skip();
    if (!st.ok()) return st;
    return GobValue();
  }();
}

// Ends a struct, and also stands before a top-level value that is not a struct.
const std::string kZero(1, '\0');

TEST(GobDecoderTest, StructFieldsMatchByNameAndUnknownOnesAreSkipped) {
  // A local view of the state with two of its fields, in another order,
  // and one the sender does not have; the others (maps, a struct, a map of
  // interface values) are read past.
  static GobType* local = [] {
    GobType* t = GobType::NewStruct("InstanceState");
    t->SetFields({{"Tainted", GobType::Bool()},
                  {"Extra", GobType::String()},
                  {"ID", GobType::String()}});
    return t;
  }();
  Result<GobValue> state = DecodeOnce(testing::ReadVector("state.gob"), local);
  ASSERT_TRUE(state.ok()) << state.status().message();
  // Indexes follow the local type's field order, not the sender's.
  EXPECT_EQ(state->field(0), GobValue::Bool(true));
  EXPECT_TRUE(state->field(1).IsNull());
  EXPECT_EQ(state->field(2), GobValue::String("metrics"));
}

TEST(GobDecoderTest, EveryTruncationOfAVectorFails) {
  for (const auto& entry : std::filesystem::directory_iterator(
           testing::ObjRpcTestDir() + "/testdata")) {
    std::string name = entry.path().filename().string();
    // A "twice_" vector cut after its first value would still decode, so it cannot take part.
    if (entry.path().extension() != ".gob" || name.rfind("twice_", 0) == 0) continue;
    SCOPED_TRACE(name);
    std::string bytes = testing::ReadVector(name);
    for (size_t n = 0; n < bytes.size(); ++n) {
      EXPECT_FALSE(DecodeOnce(bytes.substr(0, n), nullptr).ok()) << "prefix " << n;
    }
    // The whole input has to pass, or the failures above would prove nothing about the cuts.
    EXPECT_TRUE(DecodeOnce(bytes, nullptr).ok());
  }
}

TEST(GobDecoderTest, NestingIsCappedWhetherDecodedOrSkipped) {
  // type T struct { Next *T }, nested far deeper than any record.
  static GobType* chain = [] {
    GobType* t = GobType::NewStruct("T");
    // Fields are set after creation because the type refers to itself.
    t->SetFields({{"Next", t}});
    return t;
  }();
  std::string value = I(65);
  // Each 01 enters Next once more; the 5001 zeros then close the 5000 inner structs and the
  // outermost one.
  for (int i = 0; i < 5000; ++i) value += "\x01";
  value += std::string(5001, '\0');
  std::string bytes = StructDef(65, "T", {{"Next", 65}}) + Msg(value);
  for (const GobType* type : {static_cast<const GobType*>(chain),
                              static_cast<const GobType*>(nullptr)}) {
    Result<GobValue> v = DecodeOnce(bytes, type);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.status().message(), "gob: value nested too deeply");
  }
  // A slice of itself, skipped.
  std::string slices = I(65) + kZero;
  // Each 01 is a count of one element, itself a slice; the final zero is the empty innermost
  // slice.
  for (int i = 0; i < 5000; ++i) slices += "\x01";
  slices += kZero;
  EXPECT_EQ(DecodeOnce(SliceDef(65, 65) + Msg(slices), nullptr).status().message(),
            "gob: value nested too deeply");
}

TEST(GobDecoderTest, LyingStreamsFail) {
  const GobType* strings = GobTypeOf<std::vector<std::string>>();
  const GobType* state = GobTypeOf<zorvane::InstanceState>();
  // Most cases break one rule in otherwise well-formed bytes. The length fc 7f ff ff ff is
  // 2147483647, while f7 announces nine bytes, more than 64 bits hold. The length 10 promises 16
  // bytes and two follow. Field step 05 from -1 lands on field 4 of a struct with one field.
  const struct {
    const char* name;
    std::string bytes;
    const GobType* type;
    // Matching a part of the text ensures that the case fails for its own reason and not through
    // some other slip in the bytes.
    const char* error;  // a part of the message
  } kCases[] = {
      {"message beyond the cap", "\xfc\x7f\xff\xff\xff", strings, "message too big"},
      {"message length of nine bytes", "\xf7" + std::string(9, '\x01'), strings,
       "out of range"},
      {"message cut short", "\x10\x0c\x00", GobType::String(), "unexpected EOF"},
      {"string longer than its message", Msg(I(6) + kZero + U(1000) + "abc"),
       GobType::String(), "length exceeds message"},
      {"slice count far beyond the data",
       SliceDef(65, 6) + Msg(I(65) + kZero + U(uint64_t{1} << 60) + Str("a")), strings,
       "unexpected EOF"},
      {"field number past the fields",
       StructDef(65, "InstanceState", {{"ID", 6}}) + Msg(I(65) + "\x05" + Str("x") + kZero),
       state, "field number out of range"},
      {"field of an undefined type",
       StructDef(65, "InstanceState", {{"ID", 99}}) + Msg(I(65) + "\x01" + Str("x") + kZero),
       state, "unknown type id 99"},
      {"value of an undefined type", Msg(I(70) + kZero), state, "unknown type id 70"},
      {"type defined twice", SliceDef(65, 6) + SliceDef(65, 6), strings,
       "duplicate type"},
      {"builtin redefined", SliceDef(6, 6), strings, "builtin"},
      {"definition of two kinds",
       Msg(I(-65) + "\x02\x01\x02" + I(65) + kZero + "\x01\x0c" + kZero + "\x01\x01" +
           std::string("\x02") + I(65) + kZero + kZero + kZero),
       strings, "one kind"},
      {"extra bytes after the value", Msg(I(6) + kZero + Str("a") + "zz"),
       GobType::String(), "extra data"},
      {"signedness changed", Msg(I(2) + kZero + I(5)), GobType::Uint(),
       "received remote type int"},
      {"struct where text is expected", StructDef(65, "T", {}) + Msg(I(65) + kZero),
       GobType::String(), "received remote type struct"},
      {"bool out of range", Msg(I(1) + kZero + U(2)), GobType::Bool(), "invalid bool"},
      {"interface of an unregistered type",
       Msg(I(8) + kZero + Str("main.Secret") + I(6) + U(3) + kZero + Str("x")),
       GobType::Interface(), "name not registered for interface: \"main.Secret\""},
      {"interface value of the wrong type for its name",
       Msg(I(8) + kZero + Str("bool") + I(6) + U(3) + kZero + Str("x")),
       GobType::Interface(), "received remote type string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<GobValue> v = DecodeOnce(c.bytes, c.type);
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.status().message().find(c.error), std::string::npos) << v.status().message();
  }
}

TEST(GobDecoderTest, NarrowIntegersRejectValuesThatDoNotFit) {
  // A diff entry whose Type (one byte in Go) arrives as 300.
  static GobType* wide = [] {
    GobType* t = GobType::NewStruct("ResourceAttrDiff");
    t->SetFields({{"Type", GobType::Uint()}});
    return t;
  }();
  // 255 is the largest value one byte holds and 256 the first that must fail; cut down to a byte,
  // 300 would pass as 44.
  for (uint64_t v : {255u, 256u, 300u}) {
    // A new encoder for each value puts the type definition into each byte string, which the fresh
    // decoder needs.
    GobEncoder enc;
    std::string bytes;
    GobValue value = GobValue::Struct(1);
    value.set_field(0, GobValue::Uint(v));
    ASSERT_TRUE(enc.Encode(wide, value, &bytes).ok());
    Result<GobValue> got = DecodeOnce(bytes, GobTypeOf<zorvane::ResourceAttrDiff>());
    EXPECT_EQ(got.ok(), v <= 255) << v;
  }
}

TEST(GobDecoderTest, FailureIsStickyAndEndOfStreamIsReportedAsSuch) {
  MemoryByteStream empty("");
  GobDecoder at_end(&empty);
  EXPECT_TRUE(at_end.Decode(GobType::String()).status().Is(Status::Kind::kEndOfStream));

  // An integer, then a well-formed string. Only the first mismatches the requested type, so the
  // second failure must come from the remembered error.
  std::string bytes = Msg(I(2) + kZero + I(1)) + Msg(I(6) + kZero + Str("ok"));
  MemoryByteStream stream(bytes);
  GobDecoder dec(&stream);
  EXPECT_FALSE(dec.Decode(GobType::String()).ok());
  // The string that follows is never read: the stream is out of step.
  EXPECT_FALSE(dec.Decode(GobType::String()).ok());
}

TEST(GobEncoderTest, RejectsValuesThatDoNotFitAndLeavesTheStreamUsable) {
  // One encoder serves all three calls, so anything a failed call left behind would show in the
  // last one.
  GobEncoder enc;
  std::string out;
  EXPECT_FALSE(enc.Encode(GobTypeOf<zorvane::InstanceState>(), GobValue::String("x"), &out).ok());
  GobValue bad_iface = GobValue::Struct(8);
  // The struct has the right shape but one field holds a bare string where an interface value
  // belongs, so the error lies inside the value.
  bad_iface.set_field(4, GobValue::String("not an interface value"));
  EXPECT_FALSE(enc.Encode(GobTypeOf<zorvane::ResourceAttrDiff>(), bad_iface, &out).ok());
  EXPECT_TRUE(out.empty());
  // Nothing was sent, so the state type is still defined on first use.
  ASSERT_TRUE(
      enc.Encode(GobTypeOf<zorvane::InstanceState>(), ToGob(testing::SampleState()), &out).ok());
  // Equality with the whole vector also shows that the failed calls used up no type ids.
  EXPECT_EQ(out, testing::ReadVector("state.gob"));
}

}  // namespace
}  // namespace zv::objrpc
