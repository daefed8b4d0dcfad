// The request record and its enumerations: texts, parser, binary record.
#include <gtest/gtest.h>

#include "pellix/Request.h"

namespace {

using Pellix::Request;

// Turns a refusal into its text so that it can be compared like a value. The marker tells "nothing
// thrown" apart from an empty message, and an exception of another type passes through and fails
// the test.
std::string rangeText(std::function<void()> const& f) {
  try {
    f();
  } catch (Zyn::RangeException const& e) {
    return e.what();
  }
  return "<no exception>";
}

// A value without a name is still printed, as its type and number, but that text is not accepted
// back: Clause(7) can be written and not read. The refusal's message is just the name of the
// enumeration.
TEST(Enumeration, TextsAndRefusals) {
  EXPECT_EQ(Pellix::stringValue(Pellix::clause45), "clause45");
  EXPECT_EQ(Pellix::stringValue(Pellix::Clause(7)), "Clause(7)");
  EXPECT_EQ(Pellix::valueToStrep(Pellix::Clause(7)), "'Clause(7)'");
  EXPECT_EQ(Pellix::valueToStrep(Pellix::clause22), "'clause22'");
  EXPECT_EQ(Pellix::stringValue(Pellix::Speed(4)), "Speed(4)");
  EXPECT_EQ(Pellix::ClauseInstance(1u), Pellix::clause45);
  EXPECT_EQ(rangeText([] { Pellix::ClauseInstance(7u); }), "Clause");
  EXPECT_EQ(rangeText([] { Pellix::ClauseInstance(Zyn::String8("Clause(7)")); }), "Clause");
  EXPECT_EQ(rangeText([] { Pellix::SpeedInstance(4u); }), "Speed");
  // Whole names are compared: mhz1 is not a prefix match of mhz10.
  EXPECT_EQ(Pellix::SpeedInstance(Zyn::String8("mhz1")), Pellix::mhz1);
  EXPECT_EQ(Pellix::SpeedInstance(Zyn::String8("mhz10")), Pellix::mhz10);
  EXPECT_EQ(rangeText([] { Pellix::SpeedInstance(Zyn::String8("mhz")); }), "Speed");
}

// The log writes an enumeration field or key in one step: the same bytes as its codec.
TEST(Enumeration, PlainWireFormIsItsCodec) {
  // The last value has no name, but its four bytes all differ, so a wrong byte order would show.
  for (auto v : {Pellix::clause22, Pellix::clause45, Pellix::Clause(0x01020304)}) {
    Zyn::NboAttrLog::Out out;
    nboWrite(out, v);
    Zyn::String8 plain(Zyn::plainFormSize(v), '\0');
    // The returned pointer must stand just past the last byte written, which ties plainFormSize to
    // what plainFormPut really fills.
    EXPECT_EQ(Zyn::plainFormPut(plain.data(), v), plain.data() + plain.size());
    EXPECT_EQ(plain, out.bytes());
  }
}

// The reader takes names only. A quoted number form fails although a quoted name is read, and
// "clause" fails because it is only the beginning of a name.
TEST(Enumeration, TextReaderRefusesNumbersAndUnnamedValues) {
  for (std::string text : {"1", "'Clause(7)'", "Clause(7)", "clause"}) {
    Zyn::String8 s(text);
    auto it = s.cbegin();
    Pellix::Clause c;
    EXPECT_THROW(Pellix::sequenceToValue(it, s.cend(), &c), Zyn::RangeException) << text;
  }
  Zyn::String8 s("'clause45'");
  auto it = s.cbegin();
  Pellix::Clause c;
  Pellix::sequenceToValue(it, s.cend(), &c);
  EXPECT_EQ(c, Pellix::clause45);
}

// A record with its attributes set away from their defaults, several at the top of their range,
// such as 0x7f for accelId and 0x1f for devAddr. The round trips and the truncation test share it.
Request full() {
  Request r(0x12345678);
  r.clauseIs(Pellix::clause45);
  r.agentIdIs(200);
  r.accelIdIs(Hardware::QuorlAccelId(0x7f));
  r.busIdIs(Hardware::Mdio::BusId(0xff));
  r.portAddrIs(Hardware::Mdio::PortAddr(0x1f));
  r.devAddrIs(U5(0x1f));
  r.addressIs(0xffff);
  // The length is given because the second byte is zero and would end a plain C string. The quote
  // and the backslash are there for the text form, which has to escape them.
  r.dataIs(Zyn::String8("\x12\x00\x34'\\", 5));
  r.blobletPathIs("f:g:k:3");
  r.writeIs(true);
  r.countIs(0xffff);
  return r;
}

// A record with xid 0 and nothing else set counts as empty for !, and a single attribute that
// differs ends that.
TEST(RequestValue, EqualityAndNot) {
  EXPECT_TRUE(!Request(0));
  Request w(0);
  w.writeIs(true);
  EXPECT_FALSE(!w);
  Request c(0);
  c.countIs(1);
  EXPECT_NE(w, c);
  EXPECT_NE(Request(0), c);
  EXPECT_EQ(full(), full());
}

TEST(RequestText, FormBeginsWithTypeAndRoundTrips) {
  auto text = Pellix::valueToStrep(full());
  // Searching backwards from position 0 can match only at the start, so this tests a prefix
  // without scanning the rest of the text.
  EXPECT_EQ(text.rfind("Value('Pellix::Request', ** {'xid': ", 0), 0u) << text;
  EXPECT_EQ(Zyn::strepToValue<Request>(text), full());
  EXPECT_EQ(Zyn::strepToValue<Request>(Pellix::valueToStrep(Request(7))), Request(7));
}

TEST(RequestText, ParserCases) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  // Ends with the opening brace; each case adds its attributes and the closing part, or leaves the
  // closing part out to test a cut text.
  std::string head = "Value('Pellix::Request', ** {";
  Case cases[] = {
      {head + "})", ""},
      {head + "'count': 1, 'count': 2})", ""},
      {head + "'agentId': 300, 'count': 65536})", ""},
      {head + "'colour': 1})", "Request has no such attribute: colour"},
      {head + "'count': 1", "premature end of value type Request"},
      {head + "'count': 1})x", "junk at column"},
      {"Value('Pellix::Other', ** {})", "?"},
      {head + "'accelId': 128})", "accelId"},
      {head + "'devAddr': 32})", "devAddr"},
      {head + "'clause': 'clause99'})", "clause"},
      {head + "'xid': 4294967296})", "xid"},
  };
  for (auto const& c : cases) {
    if (c.error.empty()) {
      EXPECT_NO_THROW(Zyn::strepToValue<Request>(c.text)) << c.text;
    } else {
      auto got = rangeText([&] { Zyn::strepToValue<Request>(c.text); });
      // A question mark stands for a case that must fail but whose message is not fixed.
      if (c.error != "?") {
        EXPECT_NE(got.find(c.error), std::string::npos) << c.text << " -> " << got;
      }
      EXPECT_NE(got, "<no exception>") << c.text;
    }
  }
  // A repeated attribute is not an error: the later one wins.
  auto twice = Zyn::strepToValue<Request>(head + "'count': 1, 'count': 2})");
  EXPECT_EQ(twice.count(), 2);
  // These two attributes are cut to their width and not refused: 300 - 256 = 44 in eight bits, and
  // 65536 becomes 0 in sixteen. By contrast accelId, devAddr and xid refuse a number out of range.
  auto cut = Zyn::strepToValue<Request>(head + "'agentId': 300, 'count': 65536})");
  EXPECT_EQ(cut.agentId(), 44);
  EXPECT_EQ(cut.count(), 0);
  auto junk = rangeText([&] { Zyn::strepToValue<Request>(head + "})x"); });
  // The column counts from 0: the two characters "})" follow the head, so the x stands at
  // head.size() + 2.
  EXPECT_EQ(junk, "junk at column " + std::to_string(head.size() + 2) + " deserializing " + head + "})x");
  EXPECT_EQ(rangeText([&] { Zyn::strepToValue<Request>(head + "'accelId': 128})"); }).find("QuorlAccelId::value > 0x7f not allowed") !=
                std::string::npos,
            true);
}

// Gives the binary form of a record; the tests below compare it, change single bytes in it or cut
// it short.
Zyn::String8 record(Request const& r) {
  Zyn::NboAttrLog::Out out;
  Zyn::valueWrite(out, r);
  return out.bytes();
}

TEST(RequestBinary, LayoutIsTheFieldListInNetworkOrder) {
  Request r(0x01020304);
  r.clauseIs(Pellix::clause45);
  r.addressIs(0x001a);
  r.dataIs("\xab");
  r.countIs(0x0102);
  auto b = record(r);
  // The fields follow each other without padding or tags: xid, clause, five one-byte fields,
  // address, data as a four-byte length and its bytes, an empty path as a length of 0, write and
  // count. That makes 27 bytes, and the size is passed because the literal contains zeros.
  std::string expect("\x01\x02\x03\x04"
                     "\x00\x00\x00\x01"
                     "\x00\x00\x00\x00\x00"
                     "\x00\x1a"
                     "\x00\x00\x00\x01\xab"
                     "\x00\x00\x00\x00"
                     "\x00"
                     "\x01\x02",
                     4 + 4 + 5 + 2 + 5 + 4 + 1 + 2);
  EXPECT_EQ(std::string(b), expect);
}

TEST(RequestBinary, RoundTripOverFieldRanges) {
  for (int edge = 0; edge < 2; ++edge) {
    Request r = edge ? full() : Request(0);
    auto b = record(r);
    Zyn::NboAttrLog::In in(b);
    EXPECT_EQ(Request(&in, Zyn::StreamBogon()), r);
    // Reading must use up the whole record; a leftover byte would mean that writer and reader
    // disagree on a field's width.
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(RequestBinary, ReaderRefusals) {
  struct Case {
    std::size_t offset;
    unsigned char byte;
    std::string error;  // empty: accepted
  };
  // offsets: xid 0-3, clause 4-7, agentId 8, accelId 9, busId 10, portAddr 11, devAddr 12
  Case cases[] = {
      {7, 2, "Clause"},
      {9, 0x80, "QuorlAccelId::value > 0x7f not allowed"},
      {10, 0xff, ""},
      {11, 0xff, ""},
      {12, 0x1f, ""},
      {12, 0x20, "U5::value < 0 or > 0x1f not allowed"},
  };
  for (auto const& c : cases) {
    // The record is built anew for each case, so one changed byte does not carry over into the
    // next.
    auto b = record(Request(1));
    // One byte is overwritten in a valid record. At offset 7 it is the low byte of clause, so 2
    // gives a clause without a name; at offset 12 the limit of devAddr lies between 0x1f and 0x20.
    b[c.offset] = char(c.byte);
    Zyn::NboAttrLog::In in(b);
    if (c.error.empty())
      EXPECT_NO_THROW(Request(&in, Zyn::StreamBogon())) << c.offset;
    else
      EXPECT_EQ(rangeText([&] { Request(&in, Zyn::StreamBogon()); }), c.error) << c.offset;
  }
}

TEST(RequestBinary, TruncatedOrOversizedInputIsRefusedAtEveryCut) {
  auto b = record(full());
  // Runs from the empty input to one byte short of the full record, so a cut falls inside each
  // field and also between fields.
  for (std::size_t n = 0; n < b.size(); ++n) {
    Zyn::String8 cut(b.substr(0, n));
    Zyn::NboAttrLog::In in(cut);
    EXPECT_THROW(Request(&in, Zyn::StreamBogon()), Zyn::RangeException) << n;
  }
  // A data length far beyond the record must be refused, not allocated.
  auto big = record(Request(1));
  // Offset 15 is 4 + 4 + 5 + 2, the top byte of the data length. Set to 0x7f it claims about two
  // thousand million bytes in a record of a few dozen.
  big[15] = char(0x7f);
  Zyn::NboAttrLog::In in(big);
  EXPECT_EQ(rangeText([&] { Request(&in, Zyn::StreamBogon()); }), "string length beyond record");
}

}  // namespace
