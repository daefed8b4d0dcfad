// Field codecs of the builtin field types: the binary record's writer and reader,
// the field's text form and its text reader. The value pattern calls nboWrite,
// nboRead, fieldStrep and fieldParse unqualified; platform types supply the same
// four names in their own namespaces.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <tuple>
#include <cstring>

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

// Fields whose wire form is known here: unsigned integers in their width,
// enumerations as 32 bits, bool as one byte, strings as a 32-bit length and the
// bytes, and range-limited numbers (value(), ValueType) in their storage width.
// A record made only of those is written in one step into the output.
template <class F>
constexpr bool plainWire = PlainUnsigned<F> || std::is_enum_v<F> || std::is_same_v<F, bool> ||
                           std::is_same_v<F, String8> ||
                           requires(F const& f) {
                             typename F::ValueType;
                             requires PlainUnsigned<typename F::ValueType>;
                             { f.value() } -> std::same_as<typename F::ValueType>;
                           };

template <class F>
std::size_t plainWireSize(F const& f) {
  if constexpr (std::is_same_v<F, String8>)
    return 4 + f.size();
  else if constexpr (std::is_same_v<F, bool>)
    return 1;
  else if constexpr (std::is_enum_v<F>)
    return 4;
  else if constexpr (PlainUnsigned<F>)
    return sizeof(F);
  else
    return sizeof(typename F::ValueType);
}

// An unsigned number of W bytes, big-endian.
template <std::size_t W>
char* putBigEndian(char* p, std::uint64_t v) {
  using Word = std::conditional_t<W == 1, std::uint8_t,
                                  std::conditional_t<W == 2, std::uint16_t,
                                                     std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;
  static_assert(sizeof(Word) == W, "a wire word of 1, 2, 4 or 8 bytes");
  storeBigEndian(p, static_cast<Word>(v));
  return p + W;
}

template <class F>
char* plainWirePut(char* p, F const& f) {
  if constexpr (std::is_same_v<F, String8>) {
    p = putBigEndian<4>(p, f.size());
    std::memcpy(p, f.data(), f.size());
    return p + f.size();
  } else if constexpr (std::is_same_v<F, bool>) {
    return putBigEndian<1>(p, f ? 1 : 0);
  } else if constexpr (std::is_enum_v<F>) {
    return putBigEndian<4>(p, static_cast<std::uint32_t>(f));
  } else if constexpr (PlainUnsigned<F>) {
    return putBigEndian<sizeof(F)>(p, f);
  } else {
    return putBigEndian<sizeof(typename F::ValueType)>(p, f.value());
  }
}

template <class Fields>
struct PlainWireFields;
template <class... D>
struct PlainWireFields<std::tuple<D...>> {
  static constexpr bool value = (plainWire<typename D::Type> && ...);
};
template <class T>
constexpr bool plainWireRecord() {
  return PlainWireFields<decltype(T::zynFields())>::value;
}

// A wire form written in place, in one step, where it is known here: a plain
// field, or a value made only of plain fields.
template <class T>
constexpr bool plainWireForm() {
  if constexpr (plainWire<T>)
    return true;
  else if constexpr (requires { T::zynFields(); })
    return plainWireRecord<T>();
  else
    return false;
}
template <class T>
std::size_t plainFormSize(T const& v) {
  if constexpr (plainWire<T>)
    return plainWireSize(v);
  else
    return std::apply([&](auto const&... f) { return (plainWireSize(v.*(f.member)) + ...); }, T::zynFields());
}
template <class T>
char* plainFormPut(char* p, T const& v) {
  if constexpr (plainWire<T>) {
    return plainWirePut(p, v);
  } else {
    std::apply([&](auto const&... f) { ((p = plainWirePut(p, v.*(f.member))), ...); }, T::zynFields());
    return p;
  }
}

}  // namespace Zyn
