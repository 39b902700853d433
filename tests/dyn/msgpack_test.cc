/*
 * Checks the MessagePack encoder and decoder against literal bytes written as hex, and then
 * against Python's msgpack module. Encoding rows go through EncodeMsgpack and compare Hex text;
 * decoding rows turn hex into bytes with Unhex, call DecodeMsgpack and compare a value, or a
 * message and path. The encoder is held to exact bytes, while the decoder must take several wire
 * forms for the same value. The interop tests exchange data with a Python child process through
 * files in the gtest temporary directory, so they need the interpreter at kPython.
 */
#include "dyn/msgpack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "dyn/json_type.h"

namespace zv {
namespace {

// Puts one space between bytes and none at the ends, so n bytes take 3n - 1 characters. The header
// checks rely on this when they cut a prefix: 5 bytes are 14 characters.
std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Reading as unsigned char matters: where char is signed, a byte such as 0xcd would be negative
  // and the shift would index before the table. Here it gives 12 and 13, that is c and d.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

// Reverse of Hex. In "a1 78" it reads a pair at 0, skips the space at 2 and reads a pair at 3. A
// space may stand between pairs but not inside one, and a lone last digit is dropped.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

DynValue Num(int64_t n) { return DynValue::NumberInt(n); }
DynValue Parsed(const char* text) { return DynValue::Number(*BigNumber::Parse(text)); }
DynValue Str(std::string s) { return DynValue::String(s); }

// Uses EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a
// value. A failed encode yields an empty string, which matches no expected bytes, so the caller's
// comparison fails too.
std::string Encoded(const DynValue& v, const DynType& t) {
  auto r = EncodeMsgpack(v, t);
  EXPECT_TRUE(r.ok()) << v.DebugString() << ": " << r.status().message();
  return r.ok() ? Hex(*r) : "";
}

// Whole numbers within int64 take the shortest integer form: 127 is the single byte 7f, 128 needs
// cc 80, and -33 is the first negative to need d0. Above the int64 maximum a double is written if
// it is exact, otherwise decimal text. So 2^63 and 2^64 are doubles, while 2^64 + 1 becomes the
// marker b4, which is a0 plus a length of 20, and its digits.
TEST(MsgpackEncodeTest, ExactBytes) {
  const DynType num = DynType::Number();
  const DynType str = DynType::String();
  // The origin of a fraction matters: 0.1 parsed from text is no exact double and is written as a
  // string, but NumberFloat(0.1) already is a double and goes out as one. Sets are deduplicated
  // and sorted. A dynamic value is an array of two, its type as JSON in a bin and then the value;
  // a null with a known type keeps this wrapper, DynValue() does not.
  struct Case {
    DynValue value;
    DynType type;
    std::string hex;
  } cases[] = {
      {DynValue::Unknown(str), str, "d4 00 00"},
      {DynValue::Null(num), num, "c0"},
      {Num(5), num, "05"},
      {Num(0), num, "00"},
      {Num(127), num, "7f"},
      {Num(128), num, "cc 80"},
      {Num(255), num, "cc ff"},
      {Num(256), num, "cd 01 00"},
      {Num(300), num, "cd 01 2c"},
      {Num(65535), num, "cd ff ff"},
      {Num(65536), num, "ce 00 01 00 00"},
      {Num(4294967296LL), num, "cf 00 00 00 01 00 00 00 00"},
      {Num(std::numeric_limits<int64_t>::max()), num, "cf 7f ff ff ff ff ff ff ff"},
      {Num(-1), num, "ff"},
      {Num(-32), num, "e0"},
      {Num(-33), num, "d0 df"},
      {Num(-128), num, "d0 80"},
      {Num(-129), num, "d1 ff 7f"},
      {Num(-32768), num, "d1 80 00"},
      {Num(-32769), num, "d2 ff ff 7f ff"},
      {Num(-2147483648LL), num, "d2 80 00 00 00"},
      {Num(-2147483649LL), num, "d3 ff ff ff ff 7f ff ff ff"},
      {Parsed("300.0"), num, "cd 01 2c"},  // an integer whatever its origin
      {DynValue::NumberFloat(1.5), num, "cb 3f f8 00 00 00 00 00 00"},
      {Parsed("1.5"), num, "cb 3f f8 00 00 00 00 00 00"},
      {Parsed("0.1"), num, "a3 30 2e 31"},
      {DynValue::NumberFloat(0.1), num, "cb 3f b9 99 99 99 99 99 9a"},
      {Parsed("18446744073709551616"), num, "cb 43 f0 00 00 00 00 00 00"},
      {DynValue::Number(BigNumber::FromUint64(9223372036854775808ULL)), num,
       "cb 43 e0 00 00 00 00 00 00"},
      {Parsed("18446744073709551617"), num,
       "b4 31 38 34 34 36 37 34 34 30 37 33 37 30 39 35 35 31 36 31 37"},
      {DynValue::Number(BigNumber::PositiveInfinity()), num, "cb 7f f0 00 00 00 00 00 00"},
      {DynValue::Number(BigNumber::NegativeInfinity()), num, "cb ff f0 00 00 00 00 00 00"},
      {DynValue::Bool(true), DynType::Bool(), "c3"},
      {DynValue::Bool(false), DynType::Bool(), "c2"},
      {Str(""), str, "a0"},
      {Str("x"), str, "a1 78"},
      {DynValue::ListEmpty(str), DynType::List(str), "90"},
      {DynValue::MapEmpty(str), DynType::Map(str), "80"},
      {DynValue::Object({{"b", Num(2)}, {"a", Num(1)}}),
       DynType::Object({{"a", num}, {"b", num}}), "82 a1 61 01 a1 62 02"},
      {DynValue::Map({{"z", DynValue::Bool(true)}, {"a", DynValue::Null(DynType::Bool())}}),
       DynType::Map(DynType::Bool()), "82 a1 61 c0 a1 7a c3"},
      {DynValue::Tuple({Str("x"), Num(1)}), DynType::Tuple({str, num}), "92 a1 78 01"},
      {DynValue::Set({Num(2), Num(1), Num(2)}), DynType::Set(num), "92 01 02"},
      {Str("x"), DynType::Dynamic(), "92 c4 08 22 73 74 72 69 6e 67 22 a1 78"},
      {DynValue::Null(str), DynType::Dynamic(), "92 c4 08 22 73 74 72 69 6e 67 22 c0"},
      {DynValue::Unknown(str), DynType::Dynamic(), "92 c4 08 22 73 74 72 69 6e 67 22 d4 00 00"},
      {DynValue(), DynType::Dynamic(), "c0"},
      {DynValue::Unknown(DynType::Dynamic()), DynType::Dynamic(), "d4 00 00"},
      {DynValue::Object({{"a", DynValue::List({Num(1)})}}),
       DynType::Object({{"a", DynType::Dynamic()}}),
       "81 a1 61 92 c4 11 5b 22 6c 69 73 74 22 2c 22 6e 75 6d 62 65 72 22 5d 91 01"},
      // Converted to the wanted type first.
      {Num(5), str, "a1 35"},
      {DynValue::List({Str("1")}), DynType::Set(num), "91 01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encoded(c.value, c.type), c.hex) << c.value.DebugString();
  }
}

TEST(MsgpackEncodeTest, LengthBoundaries) {
  // Fourteen characters show 5 bytes, the longest header: one marker and a 32-bit length. Shorter
  // headers are cut again below.
  auto str_header = [](size_t n) {
    return Encoded(Str(std::string(n, 'a')), DynType::String()).substr(0, 14);
  };
  // Strings step through four forms: the length inside the marker up to 31 (a0 + 31 = bf), then 8,
  // 16 and 32-bit lengths. Both sides of each step are tested to catch an off-by-one.
  EXPECT_EQ(str_header(31).substr(0, 2), "bf");
  EXPECT_EQ(str_header(32).substr(0, 5), "d9 20");
  EXPECT_EQ(str_header(255).substr(0, 5), "d9 ff");
  EXPECT_EQ(str_header(256).substr(0, 8), "da 01 00");
  EXPECT_EQ(str_header(65535).substr(0, 8), "da ff ff");
  EXPECT_EQ(str_header(65536).substr(0, 14), "db 00 01 00 00");

  auto list_header = [](size_t n) {
    std::vector<DynValue> elements(n, DynValue::Bool(true));
    return Encoded(DynValue::List(elements), DynType::List(DynType::Bool())).substr(0, 14);
  };
  // Arrays and maps have no 8-bit length form, so going from 15 to 16 elements moves straight from
  // 9f to dc with two length bytes.
  EXPECT_EQ(list_header(15).substr(0, 2), "9f");
  EXPECT_EQ(list_header(16).substr(0, 8), "dc 00 10");
  EXPECT_EQ(list_header(65535).substr(0, 8), "dc ff ff");
  EXPECT_EQ(list_header(65536).substr(0, 14), "dd 00 01 00 00");

  auto map_header = [](size_t n) {
    std::map<std::string, DynValue> entries;
    for (size_t i = 0; i < n; ++i) entries.emplace(std::to_string(i), DynValue::Bool(true));
    return Encoded(DynValue::Map(entries), DynType::Map(DynType::Bool())).substr(0, 14);
  };
  EXPECT_EQ(map_header(15).substr(0, 2), "8f");
  EXPECT_EQ(map_header(16).substr(0, 8), "de 00 10");
  EXPECT_EQ(map_header(65536).substr(0, 14), "df 00 01 00 00");

  // A 300-byte type description goes into a bin 16.
  std::map<std::string, DynType> attrs;
  // Each attribute adds at least 19 characters, as in "attribute0":"bool", so thirty exceed the
  // 255 bytes that a bin 8 can hold.
  for (int i = 0; i < 30; ++i) attrs.emplace("attribute" + std::to_string(i), DynType::Bool());
  auto type = DynType::Object(attrs);
  ASSERT_GE(TypeToJSON(type).size(), 256u);
  EXPECT_EQ(Encoded(DynValue::Null(type), DynType::Dynamic()).substr(0, 5), "92 c5");
}

// Converting to a list of numbers succeeds for "1" and fails for "x", so the path is the attribute
// and then index 1.
TEST(MsgpackEncodeTest, ErrorsCarryPaths) {
  auto type = DynType::Object({{"list", DynType::List(DynType::Number())}});
  auto value = DynValue::Object({{"list", DynValue::List({Str("1"), Str("x")})}});
  auto r = EncodeMsgpack(value, type);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "a number is required");
  ASSERT_EQ(r.status().path().size(), 2u);
  EXPECT_EQ(r.status().path()[0].name, "list");
  EXPECT_EQ(r.status().path()[1].index, 1);

  auto wrong = EncodeMsgpack(DynValue::Bool(true), DynType::List(DynType::Bool()));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.status().message(), "list of bool required");
}

struct DecodeCase {
  std::string hex;
  DynType type;
  DynValue expected;
};

// Extensions with codes 0, 1, 5 and 7 and several lengths become unknown values of the wanted
// type. Numbers may come as integers, single or double floats, or text in a str or bin, so a bin
// holding 1e3 equals Num(1000). String values are normalised while map keys are not, and a nil key
// reads as the empty string.
TEST(MsgpackDecodeTest, Values) {
  const DynType num = DynType::Number();
  const DynType str = DynType::String();
  // For this type the count on the wire matters, not the distinct names: two entries that both say
  // a are accepted, the later 2 wins and b becomes null. A count of zero gives the empty object.
  const auto obj_ab = DynType::Object({{"a", num}, {"b", str}});
  const DecodeCase cases[] = {
      {"d4 00 00", str, DynValue::Unknown(str)},
      {"c7 03 05 01 02 03", obj_ab, DynValue::Unknown(obj_ab)},
      {"d8 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", num, DynValue::Unknown(num)},
      {"c9 00 00 00 01 01 ff", DynType::Dynamic(), DynValue::Unknown(DynType::Dynamic())},
      {"c0", num, DynValue::Null(num)},
      {"c0", DynType::List(num), DynValue::Null(DynType::List(num))},
      {"05 ff ff", num, Num(5)},  // trailing bytes ignored
      {"ff", num, Num(-1)},
      {"d0 df", num, Num(-33)},
      {"d1 80 00", num, Num(-32768)},
      {"d3 80 00 00 00 00 00 00 00", num, Num(std::numeric_limits<int64_t>::min())},
      {"cd 01 2c", num, Num(300)},
      {"cf ff ff ff ff ff ff ff ff", num,
       DynValue::Number(BigNumber::FromUint64(std::numeric_limits<uint64_t>::max()))},
      {"cb 3f f8 00 00 00 00 00 00", num, DynValue::NumberFloat(1.5)},
      {"ca 3f c0 00 00", num, DynValue::NumberFloat(1.5)},
      {"a3 30 2e 31", num, Parsed("0.1")},
      {"c4 03 31 65 33", num, Num(1000)},
      {"a4 2d 49 6e 66", num, DynValue::Number(BigNumber::NegativeInfinity())},
      {"c3", DynType::Bool(), DynValue::Bool(true)},
      {"c4 01 78", str, Str("x")},
      {"a3 65 cc 81", str, Str("\xc3\xa9")},  // normalised to NFC
      {"90", DynType::List(str), DynValue::ListEmpty(str)},
      {"92 a1 62 a1 61", DynType::List(str), DynValue::List({Str("b"), Str("a")})},
      {"dc 00 02 a1 62 a1 62", DynType::Set(str), DynValue::Set({Str("b")})},
      {"80", obj_ab, DynValue::EmptyObject()},
      {"82 a1 62 a1 78 a1 61 01", obj_ab, DynValue::Object({{"a", Num(1)}, {"b", Str("x")}})},
      {"82 a1 61 01 a1 61 02", obj_ab, DynValue::Object({{"a", Num(2)}, {"b", DynValue::Null(str)}})},
      {"80", DynType::Map(num), DynValue::MapEmpty(num)},
      {"82 c0 01 a3 65 cc 81 02", DynType::Map(num),
       DynValue::Map({{"", Num(1)}, {"e\xcc\x81", Num(2)}})},  // keys as received
      {"90", DynType::Tuple({num}), DynValue::Tuple({})},
      {"92 01 a1 78", DynType::Tuple({num, str}), DynValue::Tuple({Num(1), Str("x")})},
      {"92 c4 08 22 73 74 72 69 6e 67 22 a1 78", DynType::Dynamic(), Str("x")},
      {"92 a8 22 73 74 72 69 6e 67 22 a1 78", DynType::Dynamic(), Str("x")},
      {"c0", DynType::Dynamic(), DynValue()},
      {"92 c4 09 22 64 79 6e 61 6d 69 63 22 92 c4 06 22 62 6f 6f 6c 22 c3",
       DynType::Dynamic(), DynValue::Bool(true)},
  };
  for (const auto& c : cases) {
    auto r = DecodeMsgpack(Unhex(c.hex), c.type);
    ASSERT_TRUE(r.ok()) << c.hex << ": " << r.status().message();
    EXPECT_TRUE(r->Equals(c.expected)) << c.hex << ": " << r->DebugString() << " vs "
                                       << c.expected.DebugString();
  }
}

// Truncation is tested in headers, in payloads and between elements. The array marked dd declares
// 4294967295 elements but carries one, and must fail at [1] when the data ends. NaN is refused
// with its own message as a float, but as text it is just a string that is no number.
TEST(MsgpackDecodeTest, Errors) {
  const DynType num = DynType::Number();
  const DynType str = DynType::String();
  const auto obj_ab = DynType::Object({{"a", num}, {"b", str}});
  // Errors inside an element or attribute carry its path; errors about a key, a count or the
  // container's kind carry the container's path. The last row combines a list index and an
  // attribute, giving [0].a.
  struct Case {
    std::string hex;
    DynType type;
    std::string message;
    std::string path;  // steps rendered as .attr, [n] or ["key"]
  } cases[] = {
      {"", str, "unexpected end of msgpack data", ""},
      {"a1 78", DynType::Bool(), "bool is required", ""},
      {"c3", num, "number is required", ""},
      {"a3 61 62 63", num, "number is required", ""},
      {"a3 4e 61 4e", num, "number is required", ""},
      {"cb 7f f8 00 00 00 00 00 00", num, "NaN is not a number", ""},
      {"ca 7f c0 00 00", num, "NaN is not a number", ""},
      {"05", str, "string is required", ""},
      {"a5 61", str, "unexpected end of msgpack data", ""},
      {"cd 01", num, "unexpected end of msgpack data", ""},
      {"c7 05 01 00", str, "unexpected end of msgpack data", ""},
      {"81 a1 61 01", DynType::List(num), "a list is required", ""},
      {"05", DynType::Set(num), "a set is required", ""},
      {"92 01", DynType::List(num), "unexpected end of msgpack data", "[1]"},
      {"dd ff ff ff ff 01", DynType::List(num), "unexpected end of msgpack data", "[1]"},
      {"92 01 a1 78", DynType::List(num), "number is required", "[1]"},
      {"91 05", DynType::Map(num), "a map is required", ""},
      {"81 01 01", DynType::Map(num), "non-string key in map", ""},
      {"81 a1 6b a1 78", DynType::Map(num), "number is required", "[\"k\"]"},
      {"91 01", DynType::Tuple({num, num}), "a tuple of length 2 is required", ""},
      {"81 01 01", DynType::Tuple({num}), "a tuple is required", ""},
      {"81 a1 61 01", obj_ab, "an object with 2 attributes is required (1 given)", ""},
      {"82 01 01 a1 62 a1 78", obj_ab, "all keys must be strings", ""},
      {"82 a1 61 01 a1 63 a1 78", obj_ab, "unsupported attribute", ""},
      {"82 a1 61 01 a1 62 05", obj_ab, "string is required", ".b"},
      {"91 01", obj_ab, "an object is required", ""},
      {"93 c4 08 22 73 74 72 69 6e 67 22 a1 78 c0", DynType::Dynamic(),
       "dynamic value array must have exactly two elements", ""},
      {"a1 78", DynType::Dynamic(), "dynamic value array must have exactly two elements", ""},
      {"92 01 a1 78", DynType::Dynamic(), "dynamic value type must be a byte string", ""},
      {"92 a5 22 66 6f 6f 22 a1 78", DynType::Dynamic(),
       "failed to decode type for dynamic value: invalid primitive type name \"foo\"", ""},
      {"91 81 a1 61 92 a8 22 73 74 72 69 6e 67 22 05",
       DynType::List(DynType::Object({{"a", DynType::Dynamic()}})), "string is required", "[0].a"},
  };
  for (const auto& c : cases) {
    auto r = DecodeMsgpack(Unhex(c.hex), c.type);
    ASSERT_FALSE(r.ok()) << c.hex << " gave " << r->DebugString();
    EXPECT_EQ(r.status().message(), c.message) << c.hex;
    EXPECT_TRUE(r.status().has_path()) << c.hex;
    EXPECT_EQ(PathDebugString(r.status().path()), c.path) << c.hex;
  }
}

TEST(MsgpackDecodeTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  DynType type = DynType::Number();
  // Type and bytes nest equally deep and the innermost 01 completes the value, so depth is the one
  // reason left to fail. Each 91 is an array of one element.
  for (int i = 0; i < 2000; ++i) type = DynType::List(type);
  std::string bytes(2000, '\x91');
  bytes += '\x01';
  auto r = DecodeMsgpack(bytes, type);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "msgpack value nested too deeply");

  // Dynamic values announcing the dynamic type, over and over.
  std::string dynamic;
  // Each 12-byte unit opens a pair whose type is "dynamic" and whose value is the next unit, so
  // the wanted type sets no bound. The data also ends early, and the expected message shows that
  // the depth limit comes first.
  for (int i = 0; i < 100000; ++i) dynamic += Unhex("92 c4 09 22 64 79 6e 61 6d 69 63 22");
  r = DecodeMsgpack(dynamic, DynType::Dynamic());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "msgpack value nested too deeply");

  // Within the limit all is well.
  DynType shallow = DynType::Number();
  // Together with the first case this puts the limit somewhere from 100 levels up to fewer than
  // 2000.
  for (int i = 0; i < 100; ++i) shallow = DynType::List(shallow);
  std::string ok(100, '\x91');
  ok += '\x01';
  EXPECT_TRUE(DecodeMsgpack(ok, shallow).ok());
}

// --- Cross-checks against Debian's python3-msgpack ----------------------------

// Debian's interpreter, which has the msgpack module (another python3 may
// come first on PATH).
constexpr char kPython[] = "/usr/bin/python3";

// Runs script on input in a child process and returns what it printed. Failure returns a marker
// text that the expected dump does not equal, so a missing interpreter or module shows up as a
// mismatch in the caller.
std::string RunPython(const std::string& script, const std::string& input) {
  const std::string dir = testing::TempDir();
  const std::string in_path = dir + "/zv_msgpack_in.bin";
  const std::string script_path = dir + "/zv_msgpack_check.py";
  const std::string out_path = dir + "/zv_msgpack_out.txt";
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the child opens it.
  std::ofstream(in_path, std::ios::binary) << input;
  std::ofstream(script_path) << script;
  std::string command = kPython + std::string(" ") + script_path + " " + in_path + " > " + out_path;
  if (std::system(command.c_str()) != 0) return "<python failed>";
  std::ifstream out(out_path, std::ios::binary);
  std::stringstream text;
  text << out.rdbuf();
  return text.str();
}

// Prints what an independent decoder reads, with the wire form of every item
// made visible (int vs float, str vs bin, extensions).
constexpr char kCanonicalDump[] = R"PY(
import sys, msgpack
def show(o):
    if isinstance(o, bool): return "true" if o else "false"
    if o is None: return "nil"
    if isinstance(o, int): return "int:%d" % o
    if isinstance(o, float): return "float:%r" % o
    if isinstance(o, str): return "str:%r" % o
    if isinstance(o, bytes): return "bin:%r" % o.decode()
    if isinstance(o, msgpack.ExtType): return "ext:%d:%s" % (o.code, o.data.hex())
    if isinstance(o, (list, tuple)): return "[" + ",".join(show(e) for e in o) + "]"
    if isinstance(o, dict): return "{" + ",".join(show(k) + "=" + show(v) for k, v in o.items()) + "}"
    return "?"
data = open(sys.argv[1], "rb").read()
print(show(msgpack.unpackb(data, raw=False, strict_map_key=False)), end="")
)PY";

// Decoding our own bytes could hide a mistake made alike in both directions, so a separate
// implementation reads them here. Its dump tests bool before int because Python's bool is a
// subclass of int, and true would otherwise print as a number.
TEST(MsgpackInteropTest, IndependentDecoderReadsOurBytes) {
  auto type = DynType::Object({
      {"ints", DynType::List(DynType::Number())},
      {"text", DynType::Map(DynType::String())},
      {"flags", DynType::Set(DynType::Bool())},
      {"pair", DynType::Tuple({DynType::String(), DynType::Dynamic()})},
      {"later", DynType::String()},
      {"none", DynType::Number()},
  });
  // The integers need different widths: 70000 takes 32 bits and -5000000000 takes 64. The last
  // list element is 2^64 - 1, which lies beyond int64 and is no exact double, so it goes out as
  // text. Forty x characters pass the 31 that fit in a string marker.
  auto value = DynValue::Object({
      {"ints", DynValue::List({Num(0), Num(-33), Num(70000), Num(-5000000000LL),
                               DynValue::NumberFloat(2.25), Parsed("0.1"),
                               Parsed("18446744073709551615")})},
      {"text", DynValue::Map({{"b", Str(std::string(40, 'x'))}, {"a", Str("\xc3\xa9")}})},
      {"flags", DynValue::Set({DynValue::Bool(true), DynValue::Bool(false)})},
      {"pair", DynValue::Tuple({Str("k"), DynValue::List({Num(1)})})},
      {"later", DynValue::Unknown(DynType::String())},
      {"none", DynValue::Null(DynType::Number())},
  });
  auto bytes = EncodeMsgpack(value, type);
  ASSERT_TRUE(bytes.ok()) << bytes.status().message();
  // Attributes, map keys and set elements appear sorted, not in the order given above. The script
  // prints no newline at the end, so the output can be compared whole.
  EXPECT_EQ(RunPython(kCanonicalDump, *bytes),
            "{str:'flags'=[false,true],"
            "str:'ints'=[int:0,int:-33,int:70000,int:-5000000000,float:2.25,str:'0.1',"
            "str:'18446744073709551615'],"
            "str:'later'=ext:0:00,"
            "str:'none'=nil,"
            "str:'pair'=[str:'k',[bin:'[\"list\",\"number\"]',[int:1]]],"
            "str:'text'={str:'a'=str:'\xc3\xa9',str:'b'=str:'" + std::string(40, 'x') + "'}}");

  // And our decoder gives back the value.
  auto back = DecodeMsgpack(*bytes, type);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(back->Equals(value)) << back->DebugString();
}

TEST(MsgpackInteropTest, WeReadTheIndependentEncodersBytes) {
  // Single floats, bin strings, ext types and integer widths as another
  // encoder chooses them.
  constexpr char kPack[] = R"PY(
import sys, msgpack
doc = {"f": [1.5, 0.25, -2], "s": b"bytes", "u": msgpack.ExtType(7, b"abc"),
       "big": [2**64 - 1, -2**63, 255, 65536]}
sys.stdout.buffer.write(msgpack.packb(doc, use_single_float=True, use_bin_type=True))
)PY";
  const std::string dir = testing::TempDir();
  std::ofstream(dir + "/zv_pack.py") << kPack;
  std::string command = kPython + std::string(" ") + dir + "/zv_pack.py > " + dir + "/zv_packed.bin";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir + "/zv_packed.bin", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();

  // The wanted types differ from the wire: s arrives as a bin and is read as a string, while u
  // arrives as extension 7 and becomes an unknown although a set is wanted. The attributes also
  // arrive in the order f, s, u, big, which is not sorted.
  auto type = DynType::Object({{"f", DynType::List(DynType::Number())},
                               {"s", DynType::String()},
                               {"u", DynType::Set(DynType::String())},
                               {"big", DynType::List(DynType::Number())}});
  auto r = DecodeMsgpack(bytes.str(), type);
  ASSERT_TRUE(r.ok()) << r.status().message();
  // 1.5 and 0.25 are exact in single precision, so widening them loses nothing and they equal the
  // parsed decimals.
  EXPECT_TRUE(r->GetAttr("f").Equals(DynValue::List({Parsed("1.5"), Parsed("0.25"), Num(-2)})));
  EXPECT_EQ(r->GetAttr("s").AsString(), "bytes");
  EXPECT_FALSE(r->GetAttr("u").IsKnown());
  // The decoder must keep 2^64 - 1 exact when it arrives as a uint64, though our encoder sends
  // that number as text.
  EXPECT_TRUE(r->GetAttr("big").Equals(DynValue::List(
      {Parsed("18446744073709551615"), Num(std::numeric_limits<int64_t>::min()), Num(255),
       Num(65536)})));
}

}  // namespace
}  // namespace zv
