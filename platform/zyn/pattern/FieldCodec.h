// Field codecs of the builtin field types: the binary record's writer and reader,
// the field's text form and its text reader. The value pattern calls nboWrite,
// nboRead, fieldStrep and fieldParse unqualified; platform types supply the same
// four names in their own namespaces.
#pragma once

#include <concepts>
#include <cstdint>

#include "zyn/core/Nbo.h"
#include "zyn/core/Text.h"

namespace Zyn {

template <class T>
concept PlainUnsigned = std::same_as<T, unsigned char> || std::same_as<T, unsigned short> ||
                        std::same_as<T, unsigned int> || std::same_as<T, unsigned long> ||
                        std::same_as<T, unsigned long long>;

// An unsigned integer in network byte order in its own width.
template <PlainUnsigned T>
void nboWriteUnsigned(NboAttrLog::Out& out, T v) {
  if constexpr (sizeof(T) == 1) out.nextU8Is(v);
  else if constexpr (sizeof(T) == 2) out.nextU16Is(v);
  else if constexpr (sizeof(T) == 4) out.nextU32Is(v);
  else out.nextU64Is(v);
}
template <PlainUnsigned T>
T nboReadUnsigned(NboAttrLog::In& in) {
  if constexpr (sizeof(T) == 1) return in.nextU8();
  else if constexpr (sizeof(T) == 2) return in.nextU16();
  else if constexpr (sizeof(T) == 4) return in.nextU32();
  else return in.nextU64();
}

template <PlainUnsigned T>
void nboWrite(NboAttrLog::Out& out, T const& v) {
  nboWriteUnsigned(out, v);
}
inline void nboWrite(NboAttrLog::Out& out, bool const& v) { out.nextboolIs(v); }
inline void nboWrite(NboAttrLog::Out& out, String8 const& v) { out.nextStringIs(v); }

template <PlainUnsigned T>
void nboRead(NboAttrLog::In& in, T& v) {
  v = nboReadUnsigned<T>(in);
}
// The bool check in line: the reader's own nextbool is a call into the library.
inline void nboRead(NboAttrLog::In& in, bool& v) {
  std::uint8_t b = in.nextU8();
  if (b > 1) throwRangeException(format("bad bool byte %u", unsigned(b)));
  v = b == 1;
}
inline void nboRead(NboAttrLog::In& in, String8& v) { in.nextStringInto(v); }

template <PlainUnsigned T>
String8 fieldStrep(T const& v) {
  return valueToStrep(static_cast<unsigned long long>(v));
}
inline String8 fieldStrep(bool const& v) { return valueToStrep(v); }
inline String8 fieldStrep(String8 const& v) { return valueToStrep(v); }

// A plain unsigned field keeps the low bits of its width without a range check
// (300 in an 8-bit field gives 44); only a text that is no number is refused.
template <PlainUnsigned T>
void fieldParse(TextIt& it, TextIt const& end, T& v, String8 const& name) {
  long long n = 0;
  try {
    sequenceToValue(it, end, &n);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, name);
  }
  v = static_cast<T>(n);
}
inline void fieldParse(TextIt& it, TextIt const& end, bool& v, String8 const& name) {
  deserializeAttr(it, end, &v, name);
}
inline void fieldParse(TextIt& it, TextIt const& end, String8& v, String8 const& name) {
  deserializeAttr(it, end, &v, name);
}

}  // namespace Zyn
