/*
 * Checks that field types refuse values out of range and that good values survive the way to text
 * or bytes and back. A table of type-erased functions sends the same limits through each entry
 * point of the checked types, and typed tests repeat the round trips and the cut-off records for
 * every type in one list. Edge values and expected widths are chosen at compile time from the kind
 * of type. refusal() turns a thrown RangeException into its text, so accepted and refused inputs
 * are both compared as strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/Ids.h"
#include "platform_text/Refusal.h"
#include "quorl/Xid.h"
#include "units/Units.h"
#include "zyn/pattern/FieldCodec.h"

namespace {

using namespace Zyn;  // as the value pattern calls the codecs
using Hardware::QuorlAccelId;
using Hardware::QuorlAgentId;
using Hardware::Mdio::BusId;
using Hardware::Mdio::MuxBusId;
using Hardware::Mdio::PortAddr;

// Reads one field from the start of the text and ignores whatever follows the value. A refusal
// leaves as an exception whose text starts with the given name.
template <class T>
T parsed(String8 const& text, String8 const& name = "f") {
  // Must stay alive during the read: error columns are counted from the start of the text it
  // holds.
  TextOrigin origin(text);
  TextIt it = text.begin();
  T v{};
  fieldParse(it, text.end(), v, name);
  return v;
}

// Adds the bytes one at a time, so zero bytes are kept; a plain string literal would end at the
// first of them.
String8 bytes(std::initializer_list<unsigned> bs) {
  String8 s;
  for (unsigned b : bs) s += char(b);
  return s;
}

// ---- range checks of every checked type, from a number, a text and bytes -----------

struct RangeCase {
  char const* type;
  unsigned long long max;
  std::string aboveText;
  std::string negativeText;
  String8 maxBytes;  // max on the wire
  String8 badBytes;  // a wire value above max; empty when no byte pattern is out of range
  // Each of these four builds a value from one kind of input and drops it, because only the
  // exception matters. Hiding the type behind std::function lets one loop run over all the checked
  // types.
  std::function<void(long long)> fromSigned;
  std::function<void(unsigned long long)> fromUnsigned;
  std::function<void(String8 const&)> fromText;
  std::function<void(String8 const&)> fromBytes;
};

// T is fixed inside the lambdas, so they capture nothing and the returned case can be copied
// freely.
template <class T>
RangeCase rangeCase(char const* type, std::string above, std::string negative, String8 maxBytes, String8 badBytes) {
  return RangeCase{type,
                   T::maxValue,
                   above,
                   negative,
                   maxBytes,
                   badBytes,
                   [](long long n) { T v(n); },
                   [](unsigned long long n) { T v(n); },
                   [](String8 const& s) { strepToValue<T>(s); },
                   [](String8 const& b) {
                     NboAttrLog::In in(b);
                     // Starts from a default value, so a refusal can only come from the bytes read
                     // into it.
                     T v;
                     nboRead(in, v);
                   }};
}

std::vector<RangeCase> rangeCases() {
  char const* const u1 = "U1::value < 0 or > 0x1 not allowed";
  char const* const u5 = "U5::value < 0 or > 0x1f not allowed";
  char const* const u21 = "U21::value < 0 or > 0x001fffff not allowed";
  // U21 takes four bytes with the high one first: its maximum 0x1fffff is 00 1f ff ff, and the
  // first bad value 0x200000 is 00 20 00 00. Types whose maximum is 0xff use their whole byte, so
  // no byte can be out of range and badBytes is empty.
  return {
      rangeCase<U1>("U1", u1, u1, bytes({1}), bytes({2})),
      rangeCase<U5>("U5", u5, u5, bytes({0x1f}), bytes({0x20})),
      rangeCase<U21>("U21", u21, u21, bytes({0, 0x1f, 0xff, 0xff}), bytes({0, 0x20, 0, 0})),
      rangeCase<QuorlAccelId>("QuorlAccelId", "QuorlAccelId::value > 0x7f not allowed",
                              "QuorlAccelId::value < 0 not allowed", bytes({0x7f}), bytes({0x80})),
      rangeCase<QuorlAgentId>("QuorlAgentId", "QuorlAgentId::value > 0xff not allowed",
                              "QuorlAgentId::value < 0 not allowed", bytes({0xff}), ""),
      rangeCase<BusId>("BusId", "BusId::value > 0xff not allowed", "BusId::value < 0 not allowed", bytes({0xff}), ""),
      rangeCase<PortAddr>("PortAddr", "PortAddr::value > 0xff not allowed", "PortAddr::value < 0 not allowed",
                          bytes({0xff}), ""),
      rangeCase<MuxBusId>("MuxBusId", "MuxBusId::value > 0xff not allowed", "MuxBusId::value < 0 not allowed",
                          bytes({0xff}), ""),
  };
}

TEST(RangeCheck, EveryWayInRefusesAValueOutOfRangeWithTheTypesText) {
  for (auto const& c : rangeCases()) {
    SCOPED_TRACE(c.type);
    String8 const max = valueToStrep(c.max);
    // Adding one cannot overflow, since the largest maximum in the table is 0x1fffff.
    String8 const above = valueToStrep(c.max + 1);

    EXPECT_EQ(refusal([&] { c.fromSigned(static_cast<long long>(c.max)); }), "<accepted>");
    EXPECT_EQ(refusal([&] { c.fromSigned(static_cast<long long>(c.max) + 1); }), c.aboveText);
    EXPECT_EQ(refusal([&] { c.fromSigned(-1); }), c.negativeText);
    EXPECT_EQ(refusal([&] { c.fromUnsigned(c.max + 1); }), c.aboveText);
    EXPECT_EQ(refusal([&] { c.fromUnsigned(~0ULL); }), c.aboveText);  // no wrap into range

    EXPECT_EQ(refusal([&] { c.fromText(max); }), "<accepted>");
    EXPECT_EQ(refusal([&] { c.fromText(above); }), c.aboveText);
    // The leading blank is skipped and the sign is read, so the refusal comes from the type's
    // range check and not from the number reader.
    EXPECT_EQ(refusal([&] { c.fromText(" -1"); }), c.negativeText);
    EXPECT_EQ(refusal([&] { c.fromText(format("0x%llx", c.max + 1)); }), c.aboveText);
    // This is 2^64 - 1, whose bits read as a signed number give -1. It must still be reported as
    // too large; the id types, with two separate texts, would show a mix-up.
    EXPECT_EQ(refusal([&] { c.fromText("18446744073709551615"); }), c.aboveText);
    // This is 2^32, whose low 32 bits are zero. Narrowing to 32 bits before the check would accept
    // it as 0.
    EXPECT_EQ(refusal([&] { c.fromText("4294967296"); }), c.aboveText);

    EXPECT_EQ(refusal([&] { c.fromBytes(c.maxBytes); }), "<accepted>");
    if (!c.badBytes.empty()) {
      EXPECT_EQ(refusal([&] { c.fromBytes(c.badBytes); }), c.aboveText);
    }
  }
}

TEST(RangeCheck, XidTextReaderTakesThirtyTwoBitsAndNamesTheField) {
  auto xid = [](String8 const& text) {
    TextOrigin origin(text);
    TextIt it = text.begin();
    return QuorlClient::xidFromText(it, text.end());
  };
  EXPECT_EQ(xid("0"), 0u);
  EXPECT_EQ(xid("4294967295"), 0xffffffffu);
  EXPECT_EQ(xid("0xffffffff"), 0xffffffffu);
  EXPECT_EQ(refusal([&] { xid("4294967296"); }), "Xid::value > 0xffffffff not allowed");
  EXPECT_EQ(refusal([&] { xid("-1"); }), "Xid::value < 0 not allowed");
  // 2^64 does not fit the number reader itself, so its message with a column appears and the range
  // text of Xid does not.
  EXPECT_EQ(refusal([&] { xid("18446744073709551616"); }), "number out of range of 64 bits at column 0");
  EXPECT_EQ(QuorlClient::valueToStrep(0xffffffffu), "4294967295");

  String8 text = "4294967296";
  TextIt it = text.begin();
  // A start value other than zero shows that a refused read leaves the field as it was.
  QuorlClient::Xid x = 7;
  EXPECT_EQ(refusal([&] { QuorlClient::fieldParseXid(it, text.end(), x, "xid"); }),
            "xid: Xid::value > 0xffffffff not allowed");
  EXPECT_EQ(x, 7u);
}

// ---- the field readers of the value pattern ------------------------------------------

TEST(FieldParse, PlainUnsignedFieldsKeepTheLowBitsOfTheirWidth) {
  // Plain integers have no range check of their own; the 64-bit number is cut to the field's
  // width. So 300 becomes 300 - 256 = 44, 65537 becomes 1 in 16 bits, and -1 becomes 0xffff.
  EXPECT_EQ(parsed<std::uint8_t>("300"), 44);
  EXPECT_EQ(parsed<std::uint8_t>("256"), 0);
  EXPECT_EQ(parsed<std::uint16_t>("65536"), 0);
  EXPECT_EQ(parsed<std::uint16_t>("65537"), 1);
  EXPECT_EQ(parsed<std::uint16_t>("-1"), 0xffff);
  EXPECT_EQ(parsed<std::uint32_t>("4294967297"), 1u);
  EXPECT_EQ(parsed<std::uint64_t>("18446744073709551615"), ~0ULL);
}

TEST(FieldParse, ReaderRefusalsAreRethrownNamingTheField) {
  struct Case {
    char const* text;
    std::function<void(String8 const&)> parse;
    char const* error;
  };
  // The expected text is the field name, a colon and the reader's own message. The twenty nines
  // are refused even for an 8-bit field, because cutting to the low bits only follows once a
  // number fits 64 bits.
  Case const cases[] = {
      {"x", [](String8 const& t) { parsed<std::uint16_t>(t, "count"); }, "count: expected a number at column 0"},
      {"99999999999999999999", [](String8 const& t) { parsed<std::uint8_t>(t, "agentId"); },
       "agentId: number out of range of 64 bits at column 0"},
      {"32", [](String8 const& t) { parsed<U5>(t, "devAddr"); }, "devAddr: U5::value < 0 or > 0x1f not allowed"},
      {"2097152", [](String8 const& t) { parsed<U21>(t, "addr"); }, "addr: U21::value < 0 or > 0x001fffff not allowed"},
      {"128", [](String8 const& t) { parsed<QuorlAccelId>(t, "accelId"); },
       "accelId: QuorlAccelId::value > 0x7f not allowed"},
      {"-1", [](String8 const& t) { parsed<BusId>(t, "busId"); }, "busId: BusId::value < 0 not allowed"},
      {"'x", [](String8 const& t) { parsed<String8>(t, "data"); }, "data: unterminated string starting at column 0"},
      {"1", [](String8 const& t) { parsed<bool>(t, "write"); }, "write: expected True or False at column 0"},
  };
  for (auto const& c : cases) EXPECT_EQ(refusal([&] { c.parse(c.text); }), c.error) << c.text;
}

// ---- round trips of every codec at the edges of each type's range ----------------------

// A deque, not a vector: its elements are real values for bool too.
template <class T>
std::deque<T> edgeValues() {
  if constexpr (std::is_same_v<T, bool>) {
    return {false, true};
  } else if constexpr (std::is_same_v<T, String8>) {
    // The explicit length of 4 keeps the leading zero byte, which would otherwise end the string
    // at once. The other bytes are 0xff, 0x01 and a quote, which the text form has to escape.
    return {String8(), String8("it's a \\ path"), String8("\0\xff\x01'", 4)};
  } else if constexpr (PlainUnsigned<T>) {
    return {0, 1, std::numeric_limits<T>::max()};
  } else {
    return {T(0), T(1), T(T::maxValue)};
  }
}

// Works out the expected size without using the codec. A string is a four-byte length and then its
// bytes, so the 13 characters of the path example take 17 bytes; the checked types take the size
// of their ValueType.
template <class T>
std::size_t wireWidth(T const& v) {
  if constexpr (std::is_same_v<T, bool>) return 1;
  else if constexpr (std::is_same_v<T, String8>) return 4 + v.size();
  else if constexpr (PlainUnsigned<T>) return sizeof(T);
  else return sizeof(typename T::ValueType);
}

template <class T>
class Codec : public ::testing::Test {};

// QuorlClient::Xid is std::uint32_t and shares its codecs.
using CodecTypes = ::testing::Types<U1, U5, U21, QuorlAccelId, QuorlAgentId, BusId, PortAddr, MuxBusId, std::uint8_t,
                                    std::uint16_t, std::uint32_t, std::uint64_t, bool, String8>;
// Runs each typed test below once per listed type, so a type added to the list needs a matching
// branch in edgeValues and wireWidth.
TYPED_TEST_SUITE(Codec, CodecTypes);

TYPED_TEST(Codec, BinaryRoundTripInTheFieldsWidth) {
  static_assert(plainWireForm<TypeParam>(), "a field the log writes in one step");
  for (auto const& v : edgeValues<TypeParam>()) {
    NboAttrLog::Out out;
    nboWrite(out, v);
    EXPECT_EQ(out.bytes().size(), wireWidth(v));
    // The one-step form of the log's records gives the codec's bytes.
    String8 plain(plainFormSize(v), '\0');
    // The returned pointer is one past the last byte written. Being equal to the end of the buffer
    // shows that plainFormSize was neither too large nor too small.
    EXPECT_EQ(plainFormPut(plain.data(), v), plain.data() + plain.size());
    EXPECT_EQ(plain, out.bytes()) << fieldStrep(v);
    NboAttrLog::In in(out.bytes());
    TypeParam back{};
    nboRead(in, back);
    EXPECT_TRUE(back == v) << fieldStrep(v);
    // Leftover bytes would make the next field of a record start at the wrong place.
    EXPECT_TRUE(in.atEnd());
  }
}

TYPED_TEST(Codec, TextRoundTrip) {
  for (auto const& v : edgeValues<TypeParam>()) {
    String8 text = fieldStrep(v);
    EXPECT_TRUE(parsed<TypeParam>(text) == v) << text;
  }
}

TYPED_TEST(Codec, TruncatedRecordIsRefusedWithoutReadingPastItsEnd) {
  for (auto const& v : edgeValues<TypeParam>()) {
    NboAttrLog::Out out;
    nboWrite(out, v);
    // Tries each length shorter than the full record, from none to one byte missing. A four-byte
    // field is cut to 0, 1, 2 and 3 bytes.
    for (std::size_t n = 0; n < out.bytes().size(); ++n) {
      SCOPED_TRACE(n);
      // Exactly n bytes on the heap, so that a read beyond them is a fault under the sanitizers.
      auto buf = std::make_unique<unsigned char[]>(n);
      std::memcpy(buf.get(), out.bytes().data(), n);
      NboAttrLog::In in(buf.get(), buf.get() + n);
      TypeParam back{};
      // Two messages are allowed because a string can be cut inside its length or after it, when
      // the length promises more bytes than are left.
      EXPECT_THAT(refusal([&] { nboRead(in, back); }),
                  ::testing::AnyOf("truncated record", "string length beyond record"));
      EXPECT_LE(in.position(), buf.get() + n);
      // The target must still hold its default value, with no half-read content in it.
      EXPECT_TRUE(back == TypeParam{});
    }
  }
}

// ---- stream and text forms ------------------------------------------------------------

TEST(StreamForm, IdsAndUnitsWriteNumbersSoHexModeShowsHex) {
  // Uses a fresh stream for each value, so the hex setting does not carry over to other output.
  auto hex = [](auto const& v) {
    std::ostringstream os;
    os << std::hex << v;
    return os.str();
  };
  EXPECT_EQ(hex(BusId(0xab)), "ab");
  EXPECT_EQ(hex(PortAddr(0x1f)), "1f");
  EXPECT_EQ(hex(QuorlAccelId(0x7f)), "7f");
  EXPECT_EQ(hex(QuorlAgentId(0)), "0");
  EXPECT_EQ(hex(MuxBusId(0xff)), "ff");
  EXPECT_EQ(hex(U1(1)), "1");
  EXPECT_EQ(hex(U5(0x1f)), "1f");
  EXPECT_EQ(hex(U21(0x1fffff)), "1fffff");
  std::ostringstream dec;
  dec << BusId(65) << ' ' << U5(10);
  EXPECT_EQ(dec.str(), "65 10");  // a number, not the character 'A'
}

TEST(TextForm, PlatformTypesWriteDecimalInTheirOwnNamespaces) {
  // The calls are qualified so that each one checks the writer reachable through that namespace,
  // not one found by way of the argument or the using directive.
  EXPECT_EQ(Hardware::valueToStrep(QuorlAccelId(0x7f)), "127");
  EXPECT_EQ(Hardware::valueToStrep(QuorlAgentId(3)), "3");
  EXPECT_EQ(Hardware::Mdio::valueToStrep(BusId(0xff)), "255");
  EXPECT_EQ(Hardware::Mdio::valueToStrep(PortAddr(4)), "4");
  EXPECT_EQ(valueToStrep(U5(0x1f)), "31");
  EXPECT_EQ(valueToStrep(U21(0x1fffff)), "2097151");
  EXPECT_EQ(valueToStrep(U1(1)), "1");
}

TEST(IdHash, IsFnv1aOverTheValueByte) {
  EXPECT_EQ(Hardware::rhash(QuorlAgentId(0x61)), 0xe40c292cu);  // FNV-1a of "a"
  std::vector<std::uint32_t> seen;
  // Hashes all 256 byte values. After sorting, equal hashes would be neighbours, and unique
  // returns the end only when there are none.
  for (unsigned v = 0; v < 256; ++v) seen.push_back(Hardware::Mdio::rhash(BusId(v)));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

}  // namespace
