/*
 * Checks the text layer: matching of expected tokens, and the readers and writers of strings,
 * numbers and bools. Most cases go through one helper that sets the origin for error columns, runs
 * a reader on an iterator and returns what it left unread, so each table can check the value, the
 * stopping point and the message. Output variables are preset to a value the reader should either
 * replace or leave alone. The last tests cover the layers above the readers, which add an
 * attribute name or refuse text after the value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_text/Refusal.h"
#include "units/Units.h"
#include "zyn/core/Text.h"

namespace {

using Zyn::String8;
using Zyn::TextIt;

// Runs read(it, end) over the whole of `text` (columns counted from its start) and
// returns the text left unread.
template <class Read>
std::string readLeaving(String8 const& text, Read&& read) {
  // Stays in scope while the reader runs, since a failure looks up its column from it.
  Zyn::TextOrigin origin(text);
  TextIt it = text.begin();
  // The reader moves the iterator itself, so what lies behind it afterwards is the unread rest.
  // When the reader throws, no rest is returned.
  read(it, text.end());
  return std::string(it, text.end());
}

// ---- needString -------------------------------------------------------------------

TEST(NeedString, BlankMatchesAnyRunOfWhitespaceOtherCharactersMatchThemselves) {
  struct Case {
    char const* text;
    char const* token;
    char const* rest;   // null when refused
    char const* error;  // the refusal
  };
  // The column in a refusal is where matching stopped, not where the token began. "  Valu" passes
  // two blanks and four letters and fails at its end, column 6. A blank in the token also matches
  // no whitespace at all, which is why an empty text satisfies " ".
  Case const cases[] = {
      {"Value", " Value", "", nullptr},
      {" \t\n Value(", " Value", "(", nullptr},
      {":x", " : ", "x", nullptr},
      {"  :\t x", " : ", "x", nullptr},
      {"", " ", "", nullptr},
      {"}  ) ", "} ", ") ", nullptr},
      {"value", " Value", nullptr, "expected ' Value' at column 0"},
      {"  Valu", " Value", nullptr, "expected ' Value' at column 6"},
      {"  x", " (", nullptr, "expected ' (' at column 2"},
      {" x", "x", nullptr, "expected 'x' at column 0"},  // no blank in the token: none skipped
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' token '" + c.token + "'");
    std::string rest;
    // The assignment happens only when the reader returns, so rest stays empty after a refusal.
    std::string error = refusal([&] { rest = readLeaving(c.text, [&](TextIt& it, TextIt end) { Zyn::needString(it, end, c.token); }); });
    if (c.rest) {
      EXPECT_EQ(error, "<accepted>");
      EXPECT_EQ(rest, c.rest);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(NeedString, OutsideAnyOriginTheFailureSaysHowFarFromTheEnd) {
  String8 text = "ab)";
  // No TextOrigin exists here, so the message counts to the end instead: from the b, two
  // characters are left.
  TextIt it = text.begin() + 1;
  EXPECT_EQ(refusal([&] { Zyn::needString(it, text.end(), " ("); }),
            "expected ' (' 2 characters before the end of the text");
}

TEST(TextOrigin, ColumnsCountFromTheTextBeingParsedNotFromAnotherOneInProgress) {
  String8 outer = "0123456789";
  String8 inner = "  x";
  Zyn::TextOrigin o1(outer);
  // Both origins are alive at once and inner is the newer one. A failure in outer must still say
  // column 7, so the origin has to be found by the text the iterator points into, not by age.
  Zyn::TextOrigin o2(inner);
  TextIt it = outer.begin() + 7;
  EXPECT_EQ(refusal([&] { Zyn::needString(it, outer.end(), "("); }), "expected '(' at column 7");
  TextIt jt = inner.begin();
  EXPECT_EQ(refusal([&] { Zyn::needString(jt, inner.end(), " ("); }), "expected ' (' at column 2");
}

// ---- strings ----------------------------------------------------------------------

std::string readString(String8 const& text, String8* out) {
  return readLeaving(text, [&](TextIt& it, TextIt end) { Zyn::sequenceToValue(it, end, out); });
}

TEST(StringText, WriterQuotesAndEscapesQuoteBackslashAndNonPrintableBytes) {
  struct Case {
    String8 value;
    char const* text;
  };
  // Double quotes stay as they are because the writer encloses in single quotes. Other
  // non-printable bytes, tab and newline among them, become a backslash, an x and two lower-case
  // hex digits.
  Case const cases[] = {
      {"", "''"},
      {"clause22", "'clause22'"},
      {"it's", "'it\\'s'"},
      {"a\\b", "'a\\\\b'"},
      {"\"q\"", "'\"q\"'"},
      {String8("\0", 1), "'\\x00'"},
      {"tab\tnl\n", "'tab\\x09nl\\x0a'"},
      {"\x7f\x80\xff", "'\\x7f\\x80\\xff'"},
  };
  for (auto const& c : cases) EXPECT_EQ(Zyn::valueToStrep(c.value), c.text);
  EXPECT_EQ(Zyn::valueToStrep(Zyn::Name("it's")), "'it\\'s'");
}

TEST(StringText, ReaderReadsBackExactlyWhatTheWriterWrote) {
  std::vector<String8> values = {"", "plain", "it's \\ \"both\"", String8("a\0b", 3), "{'xid': 1}"};
  String8 everyByte;
  // Each byte value is tried alone and then in one string of all 256, where an escape is followed
  // directly by other characters.
  for (int b = 0; b < 256; ++b) {
    values.push_back(String8(1, char(b)));
    everyByte += char(b);
  }
  values.push_back(everyByte);
  for (auto const& v : values) {
    // The added text shows that the reader stops at the closing quote and not at an escaped quote
    // inside the value.
    String8 text = Zyn::valueToStrep(v) + ", next";
    SCOPED_TRACE(text);
    String8 back;
    EXPECT_EQ(readString(text, &back), ", next");
    EXPECT_EQ(back, v);
  }
}

TEST(StringText, TokenIsAQuotedTextOrABareWord) {
  struct Case {
    char const* text;
    char const* value;
    char const* rest;
  };
  // Within one kind of quote the other kind is an ordinary character. A bare word may hold
  // underscore, colon, dot and minus, and it ends before a comma, a parenthesis or a blank.
  Case const cases[] = {
      {"'xid': 1", "xid", ": 1"},
      {"\"a'b\"", "a'b", ""},
      {"'a\\\"b'", "a\"b", ""},
      {"  clause22,", "clause22", ","},
      {"1", "1", ""},                // a number is a word; enumeration readers refuse it by name
      {"Clause(7)", "Clause", "(7)"},
      {"a_b:c.d-e f", "a_b:c.d-e", " f"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    String8 v;
    EXPECT_EQ(readString(c.text, &v), c.rest);
    EXPECT_EQ(v, c.value);
  }
}

TEST(StringText, MalformedTokensAreRefusedWithTheirColumn) {
  struct Case {
    char const* text;
    char const* error;
  };
  // An unterminated string is reported at its opening quote, a bad escape at its backslash: in
  // 'a\q' the quote is column 0 and the backslash column 2. A text that ends right after a
  // backslash counts as unterminated. An x escape needs two hex digits.
  Case const cases[] = {
      {"", "expected a string at column 0"},
      {"  (x", "expected a string at column 2"},
      {" 'abc", "unterminated string starting at column 1"},
      {"'ab\\", "unterminated string starting at column 0"},
      {"'a\\q'", "bad escape in string at column 2"},
      {"'\\x4'", "bad escape in string at column 1"},
      {"'\\xg0'", "bad escape in string at column 1"},
  };
  for (auto const& c : cases) {
    // The preset shows that a refused read does not store the part it had already decoded.
    String8 v = "untouched";
    EXPECT_EQ(refusal([&] { readString(c.text, &v); }), c.error) << c.text;
    EXPECT_EQ(v, "untouched");
  }
}

// ---- numbers ---------------------------------------------------------------------

TEST(NumberText, SignedReaderTakesDecimalHexAndTheUnsignedSixtyFourBitPatterns) {
  struct Case {
    char const* text;
    long long value;
    char const* rest;
  };
  // The signed reader takes everything from -2^63 up to 2^64 - 1, and values above 2^63 - 1 come
  // back as negative numbers with the same bits. The smallest value is written as a subtraction
  // because 9223372036854775808 alone does not fit long long.
  Case const cases[] = {
      {"0", 0, ""},
      {"  -5,", -5, ","},
      {"+7", 7, ""},
      {"0x1F", 31, ""},
      {"-0x10", -16, ""},
      {"12abc", 12, "abc"},
      {"9223372036854775807", 9223372036854775807LL, ""},
      {"-9223372036854775808", -9223372036854775807LL - 1, ""},
      {"18446744073709551615", -1, ""},  // an unsigned 64-bit text form reads back as its bit pattern
      {"0xffffffffffffffff", -1, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    long long v = 0;
    EXPECT_EQ(readLeaving(c.text, [&](TextIt& it, TextIt end) { Zyn::sequenceToValue(it, end, &v); }), c.rest);
    EXPECT_EQ(v, c.value);
  }
}

TEST(NumberText, UnsignedReaderTakesTheWholeSixtyFourBitRange) {
  struct Case {
    char const* text;
    unsigned long long value;
  };
  Case const cases[] = {{"0", 0}, {"+3", 3}, {"18446744073709551615", ~0ULL}, {"0xFFFFFFFFFFFFFFFF", ~0ULL}};
  for (auto const& c : cases) {
    // Starts at 1, which no case expects, so a reader that stored nothing would fail.
    unsigned long long v = 1;
    EXPECT_EQ(readLeaving(c.text, [&](TextIt& it, TextIt end) { Zyn::sequenceToValue(it, end, &v); }), "");
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(NumberText, OverflowMissingDigitsAndSignsAreRefused) {
  struct Case {
    bool isSigned;
    char const* text;
    char const* error;
  };
  // The first two texts are one step beyond each limit, 2^64 and -2^63 - 1. Range errors and lone
  // signs are reported where the number starts after blanks, but missing hex digits are reported
  // at column 2, where they should begin. The unsigned reader has its own message for a minus
  // sign.
  Case const cases[] = {
      {true, "18446744073709551616", "number out of range of 64 bits at column 0"},
      {true, " -9223372036854775809", "number out of range of 64 bits at column 1"},
      {true, "0x10000000000000000", "number out of range of 64 bits at column 0"},
      {true, "", "expected a number at column 0"},
      {true, "abc", "expected a number at column 0"},
      {true, " -", "expected a number at column 1"},
      {true, "0x", "expected hexadecimal digits at column 2"},
      {false, "18446744073709551616", "number out of range of 64 bits at column 0"},
      {false, "-1", "expected an unsigned number at column 0"},
      {false, "x1", "expected a number at column 0"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    long long s = 42;
    // Each case passes only one of the two variables to a reader, so checking both at the end
    // needs no branch.
    unsigned long long u = 42;
    EXPECT_EQ(refusal([&] {
                readLeaving(c.text, [&](TextIt& it, TextIt end) {
                  if (c.isSigned)
                    Zyn::sequenceToValue(it, end, &s);
                  else
                    Zyn::sequenceToValue(it, end, &u);
                });
              }),
              c.error);
    EXPECT_EQ(s, 42);
    EXPECT_EQ(u, 42u);
  }
}

TEST(NumberText, UnsignedTextFormIsDecimal) {
  EXPECT_EQ(Zyn::valueToStrep(0ULL), "0");
  EXPECT_EQ(Zyn::valueToStrep(~0ULL), "18446744073709551615");
}

// ---- bool -------------------------------------------------------------------------

TEST(BoolText, WriterGivesTrueFalseReaderAlsoTakesLowerCase) {
  EXPECT_EQ(Zyn::valueToStrep(true), "True");
  EXPECT_EQ(Zyn::valueToStrep(false), "False");
  struct Case {
    char const* text;
    bool value;
    char const* rest;
  };
  Case const cases[] = {{"True", true, ""}, {"False", false, ""}, {"true", true, ""}, {" false})", false, "})"}};
  for (auto const& c : cases) {
    // Starts as the opposite of the expected value, so a reader that stored nothing would be
    // noticed.
    bool v = !c.value;
    EXPECT_EQ(readLeaving(c.text, [&](TextIt& it, TextIt end) { Zyn::sequenceToValue(it, end, &v); }), c.rest);
    EXPECT_EQ(v, c.value) << c.text;
  }
  // Only True, False and their all lower-case forms count. "Truex" shows that the word must end
  // there, and a quoted True is a string, not a bool.
  for (char const* bad : {"TRUE", "1", "", "Truex", "'True'"}) {
    bool v = false;
    EXPECT_EQ(refusal([&] { readLeaving(bad, [&](TextIt& it, TextIt end) { Zyn::sequenceToValue(it, end, &v); }); }),
              "expected True or False at column 0")
        << bad;
  }
}

// ---- attribute readers and whole texts ----------------------------------------------

TEST(DeserializeAttr, RefusalsNameTheAttributeAndStayRangeExceptions) {
  // The helper throws again with the name and a colon in front. refusal() catches RangeException
  // alone, so a change of exception type would escape it and fail the test.
  EXPECT_EQ(refusal([] { Zyn::rethrowFromDeserializeAttr(Zyn::RangeException("boom"), "xid"); }), "xid: boom");
  String8 s;
  bool b = false;
  EXPECT_EQ(refusal([&] { readLeaving("'x", [&](TextIt& it, TextIt end) { Zyn::deserializeAttr(it, end, &s, "data"); }); }),
            "data: unterminated string starting at column 0");
  EXPECT_EQ(refusal([&] { readLeaving(" maybe", [&](TextIt& it, TextIt end) { Zyn::deserializeAttr(it, end, &b, "write"); }); }),
            "write: expected True or False at column 1");
}

TEST(StrepToValue, TextAfterTheValueIsJunkAtItsZeroBasedColumn) {
  // Blanks before and after the value are accepted, including the newline.
  EXPECT_EQ(Zyn::strepToValue<U5>(" 7 \n"), U5(7));
  EXPECT_EQ(refusal([] { Zyn::strepToValue<U5>("7 x"); }), "junk at column 2 deserializing 7 x");
  // A zero byte is not whitespace, so it counts as junk at column 1. The message shows the text
  // only up to that byte.
  EXPECT_EQ(refusal([] { Zyn::strepToValue<U5>(String8("7\0", 2)); }), "junk at column 1 deserializing 7");
  // A reader's own refusal counts its column from the start of the whole text.
  EXPECT_EQ(refusal([] { Zyn::strepToValue<U5>("  x"); }), "expected a number at column 2");
}

}  // namespace
