// Text forms and text parsing of the framework.
#pragma once

#include "zyn/core/Base.h"

namespace Zyn {

using TextIt = String8::IteratorConst;

// While it lives, parse errors inside `text` give their column counted from the
// text's first character (0-based). strepToValue sets one up; a parser called
// directly on a cursor outside any origin reports how far from the end it stopped.
class TextOrigin {
public:
  explicit TextOrigin(String8 const& text);
  ~TextOrigin();
  TextOrigin(TextOrigin const&) = delete;
  TextOrigin& operator=(TextOrigin const&) = delete;

  // The 0-based column of `it` in the innermost origin whose text ends at `end`,
  // or -1 when no origin holds it.
  static long long column(TextIt const& it, TextIt const& end);

private:
  char const* begin_;
  char const* end_;
  TextOrigin* outer_;
};

// "at column N" (or "N characters before the end of the text"): where a parse failed.
String8 textPosition(TextIt const& it, TextIt const& end);

// Consume one token or throw a RangeException. A blank in the token matches zero
// or more whitespace characters of the text; every other character matches itself.
// The failure names the token and the column of the first character that differs:
// "expected ' : ' at column 12".
void needString(TextIt& it, TextIt const& end, char const* token);

// Skip whitespace.
void skipBlanks(TextIt& it, TextIt const& end);

// A string token: a single- or double-quoted text with backslash escapes (as
// valueToStrep writes it), or a bare word of letters, digits and '_' ':' '.' '-'.
void sequenceToValue(TextIt& it, TextIt const& end, String8* out);
// A signed 64-bit decimal integer (an optional '-' or '+', then digits; a leading
// "0x" reads hexadecimal). A number from 2^63 to 2^64-1 gives its 64-bit pattern, so
// that the text of an unsigned 64-bit value reads back; below -2^63 or above 2^64-1,
// or no digits, is a RangeException.
void sequenceToValue(TextIt& it, TextIt const& end, long long* out);
// An unsigned 64-bit decimal (or "0x" hexadecimal) integer; a '-' is refused.
void sequenceToValue(TextIt& it, TextIt const& end, unsigned long long* out);
// True or False (also true or false).
void sequenceToValue(TextIt& it, TextIt const& end, bool* out);

// Reads an integer of either sign and returns check(n), n a long long when the text
// is negative and an unsigned long long otherwise: a range-limited reader sees the
// number itself, so neither a negative nor an oversized number wraps into range.
template <class Check>
auto integerFromText(TextIt& it, TextIt const& end, Check&& check) {
  skipBlanks(it, end);
  if (it != end && *it == '-') {
    long long n = 0;
    sequenceToValue(it, end, &n);
    return check(n);
  }
  unsigned long long n = 0;
  sequenceToValue(it, end, &n);
  return check(n);
}

String8 valueToStrep(unsigned long long v);
String8 valueToStrep(String8 const& s);  // quoted, with escapes
String8 valueToStrep(Name const& n);
String8 valueToStrep(bool b);  // True / False
String8 valueToStrep(double d);

// Rethrow a field reader's range exception naming the attribute:
// "<attrName>: <text>", still a RangeException.
[[noreturn]] void rethrowFromDeserializeAttr(RangeException const& e, String8 const& attrName);

// Read a string, bool or enumeration attribute; a range exception names the attribute.
template <class F>
void deserializeAttr(TextIt& it, TextIt const& end, F* field, String8 const& name);

void deserializeAttrString(TextIt& it, TextIt const& end, String8* field, String8 const& name);
void deserializeAttrBool(TextIt& it, TextIt const& end, bool* field, String8 const& name);

template <>
inline void deserializeAttr<String8>(TextIt& it, TextIt const& end, String8* f, String8 const& name) {
  deserializeAttrString(it, end, f, name);
}
template <>
inline void deserializeAttr<bool>(TextIt& it, TextIt const& end, bool* f, String8 const& name) {
  deserializeAttrBool(it, end, f, name);
}
// Enumerations: E has sequenceToValue(it, end, E*) found by argument-dependent lookup.
template <class F>
void deserializeAttr(TextIt& it, TextIt const& end, F* field, String8 const& name) {
  try {
    sequenceToValue(it, end, field);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, name);
  }
}

// Parse a whole text with T's text constructor T(it, end); text left after the
// value is "junk at column %lld deserializing %s" (0-based column).
[[noreturn]] void throwJunkAtColumn(long long column, String8 const& text);
template <class T>
T strepToValue(String8 const& text) {
  TextOrigin origin(text);
  TextIt it = text.begin();
  TextIt end = text.end();
  T v(it, end);
  skipBlanks(it, end);
  if (it != end) throwJunkAtColumn(static_cast<long long>(it - text.begin()), text);
  return v;
}

// A plain name: letters, digits, '.', '_' and '-', not empty and not starting
// with '.'. Socket names and the system name follow it.
bool plainNameValid(String8 const& name);
// A character such a name may hold: a letter, a digit, '.', '_' or '-'.
bool plainNameChar(char c);

// A setting's number: decimal digits only (no sign, blank or prefix), at most
// max. False, and *out unchanged, for anything else.
bool decimalSettingParse(String8 const& text, unsigned long long max, unsigned long long* out);

}  // namespace Zyn
