// Id types of the hardware model: one-byte fields that name accelerators, agents,
// MDIO buses, ports and mux buses. The binary, text and stream forms and the field
// codecs come from Units::Bounded; an id adds ordering and its hash.
#pragma once

#include <cstdint>

#include "units/Units.h"

namespace Hardware {

// "<idName>::value > 0x7f not allowed" for an id above max, "<idName>::value < 0
// not allowed" for a negative number.
Zyn::String8 idRangeText(char const* idName, unsigned max, bool negative);

// An id held in one byte, from 0 to Max, made from a number only explicitly.
// D names itself with `static constexpr char const idName[]`.
template <class D, std::uint8_t Max = 0xff>
class Id8 : public Units::Bounded<D, std::uint8_t, Max, false> {
public:
  using Units::Bounded<D, std::uint8_t, Max, false>::Bounded;
  static Zyn::String8 rangeText(bool negative) { return idRangeText(D::idName, Max, negative); }
  friend constexpr bool operator<(D const& a, D const& b) { return a.value() < b.value(); }
};

// FNV-1a (32 bits) over the value byte: the hash of hashed collections keyed by an id.
template <class D, std::uint8_t Max>
constexpr std::uint32_t rhash(Id8<D, Max> const& id) {
  return (2166136261u ^ id.value()) * 16777619u;
}

using Units::valueToStrep;

// Accelerator id: 7 bits in an 8-bit field.
class QuorlAccelId : public Id8<QuorlAccelId, 0x7f> {
public:
  using Id8::Id8;
  static constexpr char const idName[] = "QuorlAccelId";
};

class QuorlAgentId : public Id8<QuorlAgentId> {
public:
  using Id8::Id8;
  static constexpr char const idName[] = "QuorlAgentId";
};

namespace Mdio {

using Hardware::rhash;
using Hardware::valueToStrep;

class BusId : public Id8<BusId> {
public:
  using Id8::Id8;
  static constexpr char const idName[] = "BusId";
};

// A port address on a bus; the field is 8 bits although addresses use 5.
class PortAddr : public Id8<PortAddr> {
public:
  using Id8::Id8;
  static constexpr char const idName[] = "PortAddr";
};

class MuxBusId : public Id8<MuxBusId> {
public:
  using Id8::Id8;
  static constexpr char const idName[] = "MuxBusId";
};

}  // namespace Mdio
}  // namespace Hardware
