// The 64-bit access-method address: its bit layout, its field setters, its text
// form and parser, and its binary record.
#include <gtest/gtest.h>

#include <functional>

#include "mdio/MdioVorn.h"

namespace {

using Mdio::VornAddress;

// U64(1) is widened before the shift, so bits up to 63 can be formed; n must stay below 64.
constexpr U64 bit(unsigned n) { return U64(1) << n; }

// One row per field: first is its lowest bit, width its bit count. The std::function members hide
// the differing accessor types, and set takes 64 bits so that a test can pass more than the field
// holds.
struct Field {
  char const* name;
  unsigned first;
  unsigned width;
  std::function<void(VornAddress&, std::uint64_t)> set;
  std::function<std::uint64_t(VornAddress const&)> get;
};

// Each row starts where the one before ends (16 + 5 = 21, 21 + 5 = 26), and agentId ends at 43 + 8
// = 51. Bits 51 to 63 therefore belong to no field.
Field const fields[] = {
    {"address", 0, 16, [](VornAddress& a, std::uint64_t v) { a.addressIs(v); },
     [](VornAddress const& a) { return a.address(); }},
    {"devAddr", 16, 5, [](VornAddress& a, std::uint64_t v) { a.devAddrIs(v); },
     [](VornAddress const& a) { return a.devAddr().value(); }},
    {"portAddr", 21, 5, [](VornAddress& a, std::uint64_t v) { a.portAddrIs(v); },
     [](VornAddress const& a) { return a.portAddr().value(); }},
    {"busId", 26, 8, [](VornAddress& a, std::uint64_t v) { a.busIdIs(v); },
     [](VornAddress const& a) { return a.busId(); }},
    {"accelId", 34, 8, [](VornAddress& a, std::uint64_t v) { a.accelIdIs(v); },
     [](VornAddress const& a) { return a.accelId(); }},
    {"txnType", 42, 1, [](VornAddress& a, std::uint64_t v) { a.txnTypeIs(v); },
     [](VornAddress const& a) { return a.txnType().value(); }},
    {"agentId", 43, 8, [](VornAddress& a, std::uint64_t v) { a.agentIdIs(v); },
     [](VornAddress const& a) { return a.agentId(); }},
};

TEST(VornAddress, EachFieldOwnsItsBitsAndNoOthers) {
  for (auto const& f : fields) {
    // For devAddr this is (32 - 1) << 16 = 0x1f0000.
    U64 const mask = (bit(f.width) - 1) << f.first;
    VornAddress a;
    f.set(a, ~std::uint64_t(0));
    EXPECT_EQ(a.value(), mask) << f.name << ": only the low bits that fit are kept";
    EXPECT_EQ(f.get(a), bit(f.width) - 1) << f.name;

    // Starting from all ones also covers bits 51 to 63, which no getter in the table can show.
    VornAddress full(~U64(0));
    f.set(full, 0);
    EXPECT_EQ(full.value(), ~mask) << f.name << ": clearing leaves every other bit";
    for (auto const& other : fields) {
      // Comparing the name pointers is enough, as both loops walk the same array.
      if (other.name != f.name) {
        EXPECT_EQ(other.get(full), bit(other.width) - 1) << f.name << " vs " << other.name;
      }
    }
  }
}

TEST(VornAddress, TheRouteOfTheExamplePacksAndReadsBack) {
  VornAddress a;
  a.agentIdIs(1);
  a.txnTypeIs(std::uint64_t(1));
  a.accelIdIs(2);
  a.busIdIs(3);
  a.portAddrIs(std::uint64_t(4));
  a.devAddrIs(std::uint64_t(5));
  a.addressIs(0x12);
  // The fields do not overlap and each value fits its width, so adding the shifted values equals
  // or-ing them.
  U64 const expected = bit(43) + bit(42) + 2 * bit(34) + 3 * bit(26) + 4 * bit(21) + 5 * bit(16) + 0x12;
  EXPECT_EQ(a.value(), expected);
  EXPECT_EQ(Mdio::valueToStrep(a), Zyn::format("%llu", static_cast<unsigned long long>(expected)));
  EXPECT_EQ(Zyn::strepToValue<VornAddress>(Mdio::valueToStrep(a)), a);
}

TEST(VornAddress, AWideDeviceAddressKeepsItsLowBitsOnly) {
  VornAddress a;
  a.portAddrIs(std::uint64_t(0x1f));
  a.addressIs(0xbeef);
  // 0xe5 is 1110 0101 in binary, and its low five bits give 5. The dropped 0xe0 would otherwise
  // fall on bits 21 to 23, which belong to portAddr.
  a.devAddrIs(std::uint64_t(0xe5));
  EXPECT_EQ(a.devAddr().value(), 0x05);
  EXPECT_EQ(a.portAddr().value(), 0x1f);
  EXPECT_EQ(a.address(), 0xbeef);
}

TEST(VornAddress, BitsAboveTheFieldsAreCarriedAndCompared) {
  VornAddress a;
  a.agentIdIs(0xff);
  a.addressIs(7);
  VornAddress high(a.value() | bit(51) | bit(63));
  EXPECT_NE(a, high);
  EXPECT_NE(Mdio::valueToStrep(a), Mdio::valueToStrep(high));
  EXPECT_EQ(high.agentId(), 0xff) << "bits 51-63 do not leak into agentId";
  VornAddress back = Zyn::strepToValue<VornAddress>(Mdio::valueToStrep(high));
  EXPECT_EQ(back, high) << "a value with bit 63 set reads back";
  // The shift by 51 moves bit 51 to bit 0 and bit 63 to bit 12, which gives 0x1001.
  EXPECT_EQ(back.value() >> 51, (bit(12) | 1));
}

TEST(VornAddress, TheParserReadsASignedNumberAsItsBitPattern) {
  EXPECT_EQ(Zyn::strepToValue<VornAddress>("-1").value(), ~U64(0));
  EXPECT_EQ(Zyn::strepToValue<VornAddress>("  42").value(), 42u);
  EXPECT_EQ(Zyn::strepToValue<VornAddress>("0").value(), 0u);
}

TEST(VornAddress, TheParserRefusesWhatIsNoAddress) {
  try {
    Zyn::strepToValue<VornAddress>("12x");
    ADD_FAILURE() << "junk accepted";
  } catch (Zyn::RangeException const& e) {
    // Columns count from zero: the x follows the digits at 0 and 1.
    EXPECT_EQ(e.text(), "junk at column 2 deserializing 12x");
  }
  // The last text is 2 to the 64th, one more than the word can hold.
  for (char const* text : {"", "x", "-", "18446744073709551616"}) {
    try {
      Zyn::strepToValue<VornAddress>(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (Zyn::RangeException const& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(e.text().rfind("value", 0), 0u) << "the error names the attribute: " << e.text();
    }
  }
}

TEST(VornAddress, TheBinaryRecordIsTheWholeWordInNetworkOrder) {
  // Eight different bytes, so any swap in the order shows.
  VornAddress const a(0x0102030405060708ull);
  Zyn::Ptr<Zyn::NboAttrLog::Out> out(new Zyn::NboAttrLog::Out());
  out << a;
  EXPECT_EQ(out->bytes(), Zyn::String8("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  Zyn::NboAttrLog::In in(out->bytes());
  EXPECT_EQ(VornAddress(&in, Zyn::StreamBogon()), a);

  // Three bytes cannot fill the eight-byte word, so the reading constructor must throw; the type
  // of the exception is left open.
  Zyn::NboAttrLog::In shortIn(Zyn::String8("\x01\x02\x03", 3));
  EXPECT_ANY_THROW(VornAddress(&shortIn, Zyn::StreamBogon()));
}

}  // namespace
