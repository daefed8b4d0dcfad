/*
 * Parses values out of text and prints values as text. The readers advance a caller's iterator
 * over blanks and one token, and report bad input as a RangeException that names a position. That
 * position is a column when a TextOrigin for the same text is alive on the thread, else a distance
 * from the end. The deserializeAttr functions wrap the readers and put the attribute's name before
 * the message.
 */
#include "zyn/core/Text.h"

#include <functional>
#include <memory>

namespace Zyn {

namespace {

// Head of this thread's chain of live origins, linked through outer_.
thread_local TextOrigin* innermostOrigin = nullptr;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Colon, dot and minus count as word characters, so "Zyn::Entity" or "a-1.2" is read unquoted as
// one word.
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == ':' || c == '.' || c == '-'; }

int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void refuse(char const* what, TextIt const& at, TextIt const& end) {
  throwRangeException(String8(what) + " " + textPosition(at, end));
}

// May return an empty string without moving the iterator; the callers decide what that means.
String8 word(TextIt& it, TextIt const& end) {
  TextIt start = it;
  while (it != end && isWordChar(*it)) ++it;
  return String8(start, it);
}

// The magnitude of an unsigned decimal or "0x" hexadecimal number at `it`.
unsigned long long magnitude(TextIt& it, TextIt const& end, TextIt const& numberStart) {
  unsigned base = 10;
  // Looks one character ahead before reading it[1], so a lone "0" at the end of the text is read
  // as decimal zero.
  if (it != end && *it == '0' && it + 1 != end && (it[1] == 'x' || it[1] == 'X')) {
    base = 16;
    it += 2;
    if (it == end || hexDigit(*it) < 0) refuse("expected hexadecimal digits", it, end);
  }
  // Reported at numberStart, which the signed and unsigned readers set before the sign, so for
  // "+x" the position is that of the plus.
  if (base == 10 && (it == end || !isDigit(*it))) refuse("expected a number", numberStart, end);
  unsigned long long v = 0;
  for (; it != end; ++it) {
    int d = base == 16 ? hexDigit(*it) : (isDigit(*it) ? *it - '0' : -1);
    if (d < 0) break;
    // Tests before multiplying, as v * base + d could wrap. With v = 1844674407370955161 in base
    // 10, the digit 5 passes and gives the largest 64-bit value, while the digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (v > (~0ULL - unsigned(d)) / base) refuse("number out of range of 64 bits", numberStart, end);
    v = v * base + unsigned(d);
  }
  return v;
}

// Writes the form that unquoted() reads back. Bytes outside printable ASCII become two-digit hex
// escapes, so a newline prints as \x0a.
String8 quoted(String8 const& s) {
  static char const hex[] = "0123456789abcdef";
  String8 out = "'";
  // The unsigned type matters: a negative char would pass a negative index to the hex table.
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  out += '\'';
  return out;
}

// A quoted text; `it` stands on the opening quote.
String8 unquoted(TextIt& it, TextIt const& end) {
  // Kept for the error message, which points to where the string starts and not to the end of the
  // text, where the missing quote is noticed.
  TextIt open = it;
  char const quote = *it++;
  String8 out;
  for (;;) {
    if (it == end) refuse("unterminated string starting", open, end);
    char c = *it;
    // Only the kind of quote that opened the string closes it, so "it's" in double quotes needs no
    // escape.
    if (c == quote) {
      ++it;
      return out;
    }
    if (c != '\\') {
      out += c;
      ++it;
      continue;
    }
    TextIt escape = it++;
    if (it == end) refuse("unterminated string starting", open, end);
    c = *it++;
    if (c == '\\' || c == '\'' || c == '"') {
      // Both quotes can be escaped, whichever one opened the string.
      out += c;
    } else if (c == 'x' && end - it >= 2 && hexDigit(it[0]) >= 0 && hexDigit(it[1]) >= 0) {
      // Exactly two digits are taken, so \x41 gives 4 * 16 + 1 = 65, the letter A, and a third
      // digit is ordinary text.
      out += char(hexDigit(it[0]) << 4 | hexDigit(it[1]));
      it += 2;
    } else {
      refuse("bad escape in string", escape, end);
    }
  }
}

}  // namespace

// ---- positions ------------------------------------------------------------------

TextOrigin::TextOrigin(String8 const& text)
    : begin_(text.data()), end_(text.data() + text.size()), outer_(innermostOrigin) {
  // Origins nest like scopes and must end in reverse order, since the destructor simply puts the
  // outer one back. The text must outlive its origin and stay unmoved, as only pointers into it
  // are kept.
  innermostOrigin = this;
}

TextOrigin::~TextOrigin() { innermostOrigin = outer_; }

// Searches from the innermost origin outwards for one with the same end whose range holds the
// position. Columns count from 0, and -1 means no origin matches.
long long TextOrigin::column(TextIt const& it, TextIt const& end) {
  char const* p = std::to_address(it);
  char const* e = std::to_address(end);
  // std::less_equal orders pointers into unrelated texts, which the built-in operator does not
  // guarantee.
  std::less_equal<char const*> le;
  for (TextOrigin* o = innermostOrigin; o; o = o->outer_)
    if (o->end_ == e && le(o->begin_, p) && le(p, e)) return p - o->begin_;
  return -1;
}

String8 textPosition(TextIt const& it, TextIt const& end) {
  long long c = TextOrigin::column(it, end);
  if (c >= 0) return format("at column %lld", c);
  // Without an origin the start of the text is unknown, but the distance to the end can still be
  // told.
  return format("%lld characters before the end of the text", static_cast<long long>(end - it));
}

// ---- tokens -----------------------------------------------------------------------

void skipBlanks(TextIt& it, TextIt const& end) {
  while (it != end && isBlank(*it)) ++it;
}

// A space in the token matches any run of blanks, even none: "a b" accepts both "ab" and "a  b".
// On a mismatch the iterator stays at the character that failed, which is also the position
// reported.
void needString(TextIt& it, TextIt const& end, char const* token) {
  for (char const* t = token; *t; ++t) {
    if (*t == ' ') {
      skipBlanks(it, end);
    } else if (it != end && *it == *t) {
      ++it;
    } else {
      throwRangeException(String8("expected '") + token + "' " + textPosition(it, end));
    }
  }
}

void sequenceToValue(TextIt& it, TextIt const& end, String8* out) {
  skipBlanks(it, end);
  if (it != end && (*it == '\'' || *it == '"')) {
    *out = unquoted(it, end);
    return;
  }
  TextIt start = it;
  String8 w = word(it, end);
  // Only an unquoted string is refused when empty; an empty one has to be written as a pair of
  // quotes.
  if (w.empty()) refuse("expected a string", start, end);
  *out = std::move(w);
}

void sequenceToValue(TextIt& it, TextIt const& end, long long* out) {
  skipBlanks(it, end);
  TextIt start = it;
  bool negative = false;
  // Steps over either sign but remembers only the minus.
  if (it != end && (*it == '-' || *it == '+')) negative = *it++ == '-';
  unsigned long long m = magnitude(it, end, start);
  // A negative magnitude may reach 2^63, the lowest signed value. Positive ones may use all 64
  // bits, so 18446744073709551615 is stored as -1.
  if (negative && m > (1ULL << 63)) refuse("number out of range of 64 bits", start, end);
  // Conversion to a signed type is modulo 2^64: the number's 64-bit pattern.
  *out = static_cast<long long>(negative ? 0ULL - m : m);
}

void sequenceToValue(TextIt& it, TextIt const& end, unsigned long long* out) {
  skipBlanks(it, end);
  TextIt start = it;
  // Refused here because magnitude() knows no signs and would only report that a number was
  // expected.
  if (it != end && *it == '-') refuse("expected an unsigned number", start, end);
  if (it != end && *it == '+') ++it;
  *out = magnitude(it, end, start);
}

void sequenceToValue(TextIt& it, TextIt const& end, bool* out) {
  skipBlanks(it, end);
  TextIt start = it;
  String8 w = word(it, end);
  if (w == "True" || w == "true") {
    *out = true;
  } else if (w == "False" || w == "false") {
    *out = false;
  } else {
    // Puts the iterator back to the start of the word, so a caller that catches the exception can
    // try another reading.
    it = start;
    refuse("expected True or False", start, end);
  }
}

// ---- text forms ---------------------------------------------------------------------

String8 valueToStrep(unsigned long long v) { return format("%llu", v); }
String8 valueToStrep(String8 const& s) { return quoted(s); }
String8 valueToStrep(Name const& n) { return quoted(n); }
String8 valueToStrep(bool b) { return b ? "True" : "False"; }
String8 valueToStrep(double d) { return format("%.17g", d); }

// ---- attribute readers ----------------------------------------------------------------

void rethrowFromDeserializeAttr(RangeException const& e, String8 const& attrName) {
  // Each enclosing reader that does this adds its own name in front, so the message grows into a
  // path such as "outer: inner: expected a number".
  throw RangeException(attrName + ": " + e.text());
}

void deserializeAttrString(TextIt& it, TextIt const& end, String8* field, String8 const& name) {
  try {
    // The field is assigned only after a complete value was read, so a refused text leaves it
    // unchanged.
    sequenceToValue(it, end, field);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, name);
  }
}

void deserializeAttrBool(TextIt& it, TextIt const& end, bool* field, String8 const& name) {
  try {
    sequenceToValue(it, end, field);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, name);
  }
}

void throwJunkAtColumn(long long column, String8 const& text) {
  // An exception's text ends at a NUL, so a text holding one shows up to it.
  throwRangeException(format("junk at column %lld deserializing %s", column, text.c_str()));
}

// Narrower than isWordChar, as a colon is not allowed.
bool plainNameChar(char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '-'; }

// Accepts digits only, with no blanks, sign or "0x", though leading zeros are fine: "007" gives 7
// with a max of 100. out is written at the end, so a false return leaves it untouched.
bool decimalSettingParse(String8 const& text, unsigned long long max, unsigned long long* out) {
  if (text.empty()) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    unsigned const d = unsigned(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool plainNameValid(String8 const& name) {
  // The ban on a leading dot also rules out "." and "..", and a slash fails the character test
  // below.
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!plainNameChar(c)) return false;
  return true;
}

}  // namespace Zyn
