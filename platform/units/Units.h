// The units library: unsigned values of a given bit width, checked on the way in,
// and the plain typedefs of the fixed widths.
#pragma once

#include <concepts>
#include <cstdint>
#include <ostream>
#include <utility>

#include "zyn/pattern/FieldCodec.h"

namespace Units {

// A C++ integer type that can be range-checked (not bool, not a character type).
template <class T>
concept Number = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                 !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                 !std::same_as<T, char32_t>;

// An unsigned value from 0 to Max held in Rep; on the wire it takes the width of
// Rep. D is the concrete type and gives the range texts through
// `static Zyn::String8 rangeText(bool negative)`. Every way in (a number, a text,
// bytes) checks the range, so no value out of range exists.
template <class D, class Rep, Rep Max, bool Implicit = true>
class Bounded {
public:
  using ValueType = Rep;
  static constexpr Rep maxValue = Max;

  constexpr Bounded() = default;
  template <Number N>
  constexpr explicit(!Implicit) Bounded(N n) : v_(checked(n)) {}
  // The text form: a number of either sign, with the same check.
  Bounded(Zyn::TextIt& it, Zyn::TextIt const& end)
      : v_(Zyn::integerFromText(it, end, [](auto n) { return checked(n); })) {}

  constexpr Rep value() const { return v_; }

  template <Number N>
  static constexpr Rep checked(N n) {
    if (std::cmp_less(n, 0) || std::cmp_greater(n, Max)) Zyn::throwRangeException(D::rangeText(std::cmp_less(n, 0)));
    return static_cast<Rep>(n);
  }

  friend constexpr bool operator==(D const& a, D const& b) { return a.value() == b.value(); }
  // A number, never a character, so that a stream in hex mode shows hex.
  friend std::ostream& operator<<(std::ostream& os, D const& v) { return os << +v.value(); }

private:
  Rep v_ = 0;
};

// Text form: the number in decimal.
template <class D, class Rep, Rep Max, bool I>
Zyn::String8 valueToStrep(Bounded<D, Rep, Max, I> const& v) {
  return Zyn::valueToStrep(static_cast<unsigned long long>(v.value()));
}

// Field codecs of the value pattern.
template <class D, class Rep, Rep Max, bool I>
void nboWrite(Zyn::NboAttrLog::Out& out, Bounded<D, Rep, Max, I> const& v) {
  Zyn::nboWriteUnsigned(out, v.value());
}
template <class D, class Rep, Rep Max, bool I>
void nboRead(Zyn::NboAttrLog::In& in, Bounded<D, Rep, Max, I>& v) {
  static_cast<D&>(v) = D(Zyn::nboReadUnsigned<Rep>(in));
}
template <class D, class Rep, Rep Max, bool I>
Zyn::String8 fieldStrep(Bounded<D, Rep, Max, I> const& v) {
  return valueToStrep(v);
}
template <class D, class Rep, Rep Max, bool I>
void fieldParse(Zyn::TextIt& it, Zyn::TextIt const& end, Bounded<D, Rep, Max, I>& v, Zyn::String8 const& name) {
  try {
    static_cast<D&>(v) = D(it, end);
  } catch (Zyn::RangeException const& e) {
    Zyn::rethrowFromDeserializeAttr(e, name);
  }
}

}  // namespace Units

// One bit: on the wire one byte.
class U1 : public Units::Bounded<U1, std::uint8_t, 0x1> {
public:
  using Bounded::Bounded;
  static Zyn::String8 rangeText(bool negative);
};

// Five bits (an MDIO port or device address): on the wire one byte.
class U5 : public Units::Bounded<U5, std::uint8_t, 0x1f> {
public:
  using Bounded::Bounded;
  static Zyn::String8 rangeText(bool negative);
};

// 21 bits (a register address of a bloblet operation): on the wire four bytes.
class U21 : public Units::Bounded<U21, std::uint32_t, 0x001fffff> {
public:
  using Bounded::Bounded;
  static Zyn::String8 rangeText(bool negative);
};

using Units::valueToStrep;

using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
